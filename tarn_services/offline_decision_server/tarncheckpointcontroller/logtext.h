// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QString>
#include <QUuid>

// Every log line of the passage controller and its jobs.
Q_DECLARE_LOGGING_CATEGORY(lcPassage)

// How the passage controller's log lines show an identifier: without braces.
inline QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// How they show a value of a registered enumeration: its key.
template <class Enum> QString enumKey(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(value));
}
