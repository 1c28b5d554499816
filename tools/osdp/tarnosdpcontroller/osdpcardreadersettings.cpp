// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpcardreadersettings.h"

// Converts the card number settings to and from a JSON object under three fixed keys, which
// reading and writing share so that saved settings load back unchanged.
static const QString moveKey = QStringLiteral("is_need_move");
static const QString reverseKey = QStringLiteral("is_need_reverce");
static const QString trimKey = QStringLiteral("trim_length");

OsdpCardReaderSettings::OsdpCardReaderSettings(const QJsonObject &json)
{
    setCardReaderSettings(json);
}

OsdpCardReaderSettings::OsdpCardReaderSettings(bool isNeedMove, bool isNeedReverce, int trimLength)
    : m_isNeedMove(isNeedMove), m_isNeedReverce(isNeedReverce), m_trimLength(trimLength)
{
}

void OsdpCardReaderSettings::setCardReaderSettings(const QJsonObject &json)
{
    // A value that is missing or not a boolean also counts as true, so an empty object gives true,
    // true and 0, unlike the default constructor.
    m_isNeedMove = json.value(moveKey).toBool(true);
    m_isNeedReverce = json.value(reverseKey).toBool(true);
    m_trimLength = json.value(trimKey).toInt(0);
}

QJsonObject OsdpCardReaderSettings::cardReaderSettings() const
{
    return {{moveKey, m_isNeedMove}, {reverseKey, m_isNeedReverce}, {trimKey, m_trimLength}};
}
