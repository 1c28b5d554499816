// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport {

// Writes and reads whole files for tests; writing stops at the first failure and leaves earlier
// files in place, and reading gives the same empty array for an unreadable file as for an empty
// one.
bool writeFiles(const QString &root, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = QDir(root).filePath(it.key());
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        if (file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace TestSupport
