// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

// A generated site written into the local database where the loader writes it (the entities'
// own tables, clients into "client"): clients with cards, access groups with rules over check
// points, schedules for today.
struct SiteSize
{
    int clients = 100000;
    int cards = 200000;
    int groups = 2000;
    int checkPoints = 500;
    int roles = 50;
    int schedules = 100;
    int checkPointsPerGroup = 10;
};

class SiteGenerator
{
public:
    explicit SiteGenerator(const SiteSize &size) : m_size(size) {}
    bool write(QString *error);

private:
    SiteSize m_size;
};
