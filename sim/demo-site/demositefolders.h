// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QStringList>

// The folders a site's set-up makes. Unless the set-up went through (keep()), they are removed
// again when this object goes: a refused set-up leaves no half-made site behind, and never
// removes a folder that was there before it.
class DemoSiteFolders
{
public:
    DemoSiteFolders() = default;
    ~DemoSiteFolders();
    DemoSiteFolders(const DemoSiteFolders &) = delete;
    DemoSiteFolders &operator=(const DemoSiteFolders &) = delete;

    // Makes the folder and the parents it lacks; false when it cannot.
    bool make(const QString &path);
    void keep() { m_made.clear(); }

private:
    QStringList m_made; // the outermost folder each make() created, in order
};
