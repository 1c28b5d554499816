// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>
#include <QUuid>

namespace LocalDbTest {
class CentralTestDatabase;
}

struct CentralSiteSize
{
    int clients = 100000;
    int cards = 200000;
    int journalRows = 1000000;
};

// A generated central site written straight into PostgreSQL with set-based statements: one
// building with its zones, check points and devices, clients with cards, and a week of
// check-point journal in that building. Rows look as if written over past days, so that the
// loader's re-read window after a load holds only what changes later.
class CentralSite
{
public:
    CentralSite(const LocalDbTest::CentralTestDatabase &central, const CentralSiteSize &size)
        : m_central(central), m_size(size)
    {
    }

    bool generate(QString *error);
    // Changes `count` rows the usual way (triggers on): a share of clients and cards updated,
    // the rest new journal records of now.
    bool change(int count, QString *error);

    QUuid building() const { return m_building; }
    const CentralSiteSize &size() const { return m_size; }

private:
    bool run(const QString &sql, QString *error) const;

    const LocalDbTest::CentralTestDatabase &m_central;
    CentralSiteSize m_size;
    QUuid m_building = QUuid::createUuid();
};
