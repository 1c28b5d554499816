// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QUuid>

// One text card reader on the board's serial line: the number that prefixes its lines, its
// device id, and the GPIO device whose indicators serve it.
class TarnSerialPortCardReaderSettings
{
public:
    TarnSerialPortCardReaderSettings();
    explicit TarnSerialPortCardReaderSettings(const QJsonObject &json);

    QUuid deviceId() const { return m_deviceId; }
    void setDeviceId(const QUuid &id);
    bool isUsed() const { return m_isUsed; }
    void setIsUsed(bool used);
    int readerNumber() const { return m_readerNumber; }
    void setReaderNumber(int number);
    QString name() const { return m_name; }
    void setName(const QString &name);
    bool isUsedGpioIndication() const { return m_isUsedGpioIndication; }
    void setIsUsedGpioIndication(bool used);
    int gpioDeviceNumber() const { return m_gpioDeviceNumber; }
    void setGpioDeviceNumber(int number);
    QString deviceSerial() const { return m_deviceSerial; }
    void setDeviceSerial(const QString &serial);
    bool isNeedReverceUid() const { return m_isNeedReverceUid; }
    void setIsNeedReverceUid(bool reverse);

    void loadJson(const QJsonObject &json);
    QJsonObject json() const;

private:
    mutable QMutex m_mutex; // taken by loadJson, json and the setters
    QUuid m_deviceId;
    bool m_isUsed = false;
    int m_readerNumber = -1;
    QString m_name;
    bool m_isUsedGpioIndication = true;
    int m_gpioDeviceNumber = -1;
    QString m_deviceSerial;
    bool m_isNeedReverceUid = true;
};
