// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace TestSupport {

namespace {

// Resolves paths below the build folder, which is the parent of the running program's folder, and
// below the source tree.
QString below(const QString &root, const char *relative)
{
    // From /b/bin, "data" becomes /b/bin/../data and then /b/data.
    return QDir::cleanPath(root + QLatin1Char('/') + QLatin1String(relative));
}

} // namespace

QString buildPath(const char *relative)
{
    return below(QCoreApplication::applicationDirPath() + QLatin1String("/.."), relative);
}

QString sourcePath(const char *relative)
{
    // Read once per process; an unreadable file ends the program.
    static const QString root = [] {
        QFile file(buildPath("source-root"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("%s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
        return QString::fromUtf8(file.readAll().trimmed());
    }();
    return below(root, relative);
}

} // namespace TestSupport
