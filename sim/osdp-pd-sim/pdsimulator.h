// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "serialline.h"

#include <osdp/osdpframedecoder.h>
#include <osdp/osdpperipheral.h>

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTextStream>

#include <map>
#include <memory>
#include <random>
#include <set>

// Plays OSDP peripherals on one serial line. Reads control lines from its input and prints
// one line per OUT, LED, BUZ and COMSET received, with the time since start in ms.
class PdSimulator : public QObject
{
    Q_OBJECT

public:
    explicit PdSimulator(QObject *parent = nullptr);

    bool open(const QString &port, int baudRate, const QList<int> &addresses, int inputs,
              int outputs, QString *errorString);
    // Executes one control line and returns the answer printed for it.
    QString execute(const QString &line);

Q_SIGNALS:
    void quitRequested();

private:
    void onSerialReadable();
    void onInputReadable();
    void answer(const OsdpFrame &frame, bool badCheck);
    void record(uint8_t address, const osdp_cmd &cmd);
    void trace(uint8_t address, const OsdpFrame &frame, const std::vector<uint8_t> &reply);
    void print(const QString &line);
    OsdpPeripheral *peripheral(const QString &address);
    QString setSilent(const QString &target, bool silent);
    QString sendGarbage(int count);
    // Writes exactly the given bytes, e.g. a false start of frame.
    QString sendRaw(const QString &hex);

    static constexpr int maxRawBytes = 4096;

    SerialLine m_line;
    OsdpFrameDecoder m_decoder;
    std::map<uint8_t, std::unique_ptr<OsdpPeripheral>> m_peripherals;
    // POLLs each peripheral was sent, for measuring the control panel's poll period; the
    // largest gap between two of them since the last "polls" line.
    struct PollStats
    {
        quint64 count = 0;
        qint64 lastMs = 0;
        qint64 maxGapMs = 0;
    };
    std::map<uint8_t, PollStats> m_polls;
    // Frames to a configured peripheral that it left without an answer (silent ones).
    quint64 m_unanswered = 0;
    // Peripherals whose every frame is printed.
    std::set<uint8_t> m_traced;
    std::unique_ptr<QSocketNotifier> m_serialNotifier;
    std::unique_ptr<QSocketNotifier> m_inputNotifier;
    QByteArray m_pendingInput;
    QElapsedTimer m_clock;
    QTextStream m_out;
    std::mt19937 m_random{20260101};
};
