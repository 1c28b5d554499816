// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositefolders.h"

#include <QDir>
#include <QFileInfo>

DemoSiteFolders::~DemoSiteFolders()
{
    for (auto it = m_made.crbegin(); it != m_made.crend(); ++it)
        QDir(*it).removeRecursively();
}

bool DemoSiteFolders::make(const QString &path)
{
    QString outermost;
    for (QString at = QDir::cleanPath(QDir(path).absolutePath()); !QFileInfo::exists(at);
         at = QFileInfo(at).path()) {
        outermost = at;
        if (QFileInfo(at).path() == at)
            break;
    }
    const bool made = QDir().mkpath(path);
    // Only a real folder that this call made, never what a dangling link pointed at.
    const QFileInfo info(outermost);
    if (!outermost.isEmpty() && info.isDir() && !info.isSymLink())
        m_made.append(outermost);
    return made;
}
