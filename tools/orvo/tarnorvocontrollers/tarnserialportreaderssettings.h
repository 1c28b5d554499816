// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnserialportcardreadersettings.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>

// The board's card readers: the serial connection they share and the list of readers, with
// lookup hashes of the used ones.
class TarnSerialPortReadersSettings
{
public:
    using ReaderPointer = std::shared_ptr<TarnSerialPortCardReaderSettings>;

    TarnSerialPortReadersSettings();
    explicit TarnSerialPortReadersSettings(const QJsonObject &json);

    void loadJson(const QJsonObject &json);
    QJsonObject json() const;
    // One "devices" item per used reader.
    QJsonArray readersSettingsArray() const;

    QString serialPortName() const;
    void setSerialPortName(const QString &name);
    int baudRate() const;
    void setBaudRate(int baudRate);
    QList<ReaderPointer> cardReadersSettingsList() const;
    void setCardReadersSettingsList(const QList<ReaderPointer> &readers);
    // The first reader on the GPIO device; a new unlisted one when there is none.
    ReaderPointer cardReaderSettings(int gpioDeviceNumber) const;

    void updateHashes();
    QHash<int, ReaderPointer> cardReaderNumberHash() const;
    QHash<QUuid, ReaderPointer> cardReaderIdHash() const;
    QHash<QString, ReaderPointer> cardReaderSerialHash() const;

    static QString defaultPortName();
    static QStringList oftenSerialPortNames();

private:
    mutable QMutex m_mutex; // guards every member
    QString m_serialPortName;
    int m_baudRate = 9600;
    QList<ReaderPointer> m_cardReaders;
    QHash<int, ReaderPointer> m_numberHash;
    QHash<QUuid, ReaderPointer> m_idHash;
    QHash<QString, ReaderPointer> m_serialHash;
};
