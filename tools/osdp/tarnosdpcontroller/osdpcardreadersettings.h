// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <QJsonObject>

// How the card number of a read is converted: drop the frame bits, reverse the bytes, keep
// only the leading hexadecimal digits.
class TARNOSDPCONTROLLER_EXPORT OsdpCardReaderSettings
{
public:
    OsdpCardReaderSettings() = default;
    explicit OsdpCardReaderSettings(const QJsonObject &json);
    OsdpCardReaderSettings(bool isNeedMove, bool isNeedReverce, int trimLength);

    // A present object lacking the booleans reads them as true.
    void setCardReaderSettings(const QJsonObject &json);
    QJsonObject cardReaderSettings() const;

    bool isNeedMove() const { return m_isNeedMove; }
    void setIsNeedMove(bool value) { m_isNeedMove = value; }
    bool isNeedReverce() const { return m_isNeedReverce; }
    void setIsNeedReverce(bool value) { m_isNeedReverce = value; }
    int trimLength() const { return m_trimLength; }
    void setTrimLength(int value) { m_trimLength = value; }

private:
    bool m_isNeedMove = false;
    bool m_isNeedReverce = false;
    int m_trimLength = 0;
};
