// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "psqlwebplugin.h"

#include "psqlwebdriver.h"
#include "qtsqldriverloader.h"

// Answers only the exact key "PSQLWEB", by wrapping a driver made for "QPSQL"; other keys give
// null.
QSqlDriver *PsqlWebPlugin::create(const QString &key)
{
    if (key != QLatin1String("PSQLWEB"))
        return nullptr;
    return QtSqlDriverLoader::createAround<PsqlWebDriver>(QStringLiteral("QPSQL"));
}

#include "moc_psqlwebplugin.cpp"
