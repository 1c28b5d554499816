// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnserialportreaderssettings.h"

#include <tarncore/tarn.h>

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QUuid>

#include <memory>

class TarnSerialPortReaderPrivate;

// Reads the text lines of the board's card readers from their shared serial port and emits one
// card read per line. Lives in the board controller's thread.
//
// A port that fails to open or dies (device gone, read errors) is closed and opened again
// after 1 s, then after twice the wait each time, at most 30 s apart, until stopListening().
class TarnSerialPortReader : public QObject
{
    Q_OBJECT
public:
    // Bytes kept while waiting for a line feed; a longer line is dropped.
    static constexpr int maxLineSize = 4096;
    static constexpr int firstReopenDelayMs = 1000;
    static constexpr int maxReopenDelayMs = 30000;

    explicit TarnSerialPortReader(QObject *parent = nullptr);
    ~TarnSerialPortReader() override;

    std::shared_ptr<TarnSerialPortReadersSettings> serialPortReadersSettings() const;
    // Shared, not copied; a null pointer is ignored.
    void
    setSerialPortReadersSettings(const std::shared_ptr<TarnSerialPortReadersSettings> &settings);
    bool isDebugMode() const;
    void setIsDebugMode(bool debug);

    void startListening();
    void stopListening();
    bool isListening() const;
    QString errorString() const;

Q_SIGNALS:
    void newCardReaded(const QUuid &readerDeviceId, qint64 uid, Tarn::TarnCardType cardType,
                       const QString &kardName);

private Q_SLOTS:
    void onSerialReadyRead();
    void onSerialPortError(QSerialPort::SerialPortError error);
    void onReopenTimeout();

private:
    void openPort();
    void scheduleReopen();
    void processSerialPortData();
    void reportOverlongLine();
    void processCardDataString(const QString &line);

    std::unique_ptr<TarnSerialPortReaderPrivate> d;
};
