// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "programinfo.h"

#include <QLocale>

// __DATE__ is "Mmm dd yyyy" with a blank-padded day, always in English.
QDate ProgramInfo::compileQDate()
{
    const QString text = QString::fromLatin1(__DATE__).simplified();
    return QLocale::c().toDate(text, QStringLiteral("MMM d yyyy"));
}

QTime ProgramInfo::compileQTime()
{
    return QTime::fromString(QString::fromLatin1(__TIME__), QStringLiteral("hh:mm:ss"));
}

QString ProgramInfo::compileDate()
{
    return compileQDate().toString(Qt::ISODate);
}

QString ProgramInfo::compileTime()
{
    return compileQTime().toString(QStringLiteral("hh:mm:ss"));
}
