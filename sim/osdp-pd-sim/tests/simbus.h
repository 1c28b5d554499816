// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "../linepanel.h"
#include "../ptypair.h"
#include "../simulatorprocess.h"

#include <osdp/osdpframe.h>
#include <osdp/osdpframedecoder.h>

#include <QElapsedTimer>
#include <QList>

#include <memory>

// One bus for the tests: socat, the simulator playing some addresses and a control panel
// configured for possibly more. Keeps every event and every frame the panel sent, with the
// time since start in ms.
class SimBus
{
public:
    struct Received
    {
        qint64 ms;
        int pd;
        osdp_event event;
    };
    struct Sent
    {
        qint64 ms;
        OsdpFrame frame;
    };

    // The baud rate column of a test's data: 9600 and 115200.
    static void addBaudRows();

    // False with errorString() set when a part does not start.
    bool start(int baudRate, const QString &simulated, const QList<int> &configured);
    // Sends a control line and waits for the simulator's "ok" answer to it.
    bool control(const QString &line);
    bool runUntil(const std::function<bool()> &done, int timeoutMs);
    void runFor(int ms)
    {
        runUntil([] { return false; }, ms);
    }
    qint64 now() const { return m_clock.elapsed(); }

    int countEvents(int pd, osdp_event_type type) const;
    // PD status notifications (online 1, offline 0).
    int countStatus(int pd, int online) const;
    // Command notifications of a peripheral with the given result (0 done, -1 failed).
    int countCommandResults(int pd, int result) const;
    // Largest gap between frames sent to the address within [fromMs, toMs], and from fromMs to
    // its first one and from its last one to toMs, in frames sent to the others meanwhile.
    int largestGapInFrames(int address, qint64 fromMs, qint64 toMs) const;
    // Frames sent to the address within [fromMs, toMs].
    int framesTo(int address, qint64 fromMs, qint64 toMs) const;
    // Most frames sent in a row to other addresses within [fromMs, toMs] after a frame the
    // address answered (the next one to it has a new sequence): how many exchanges a live
    // peripheral waits for between two of its own, however fast the machine is.
    int mostFramesToOthers(int address, qint64 fromMs, qint64 toMs) const;
    // A mark in the frames sent so far. Frames from the mark on went out after this call; a
    // time in ms cannot say that of a frame sent within the same ms.
    qsizetype sentMark() const { return m_sent.size(); }
    const Sent &sent(qsizetype index) const { return m_sent.at(index); }
    // Index of the first frame sent to the address from the mark on; -1 when there is none.
    qsizetype firstFrameTo(int address, qsizetype fromMark) const;
    // The same for frames that are not retries (a retry fetches the reply already given).
    qsizetype firstNewFrameTo(int address, qsizetype fromMark) const;
    // Frames sent to the address from the mark on, before the frame at index `before`.
    int framesBetween(int address, qsizetype fromMark, qsizetype before) const;
    int newFramesTo(int address, qint64 fromMs, qint64 toMs) const;
    // When the peripheral last went offline; -1 when it did not.
    qint64 offlineAt(int pd) const;
    // Empty when the peripheral went offline 8 s after its last answer, at its first try once
    // they had passed; else what is wrong. In exchanges: a busy machine fires timers late.
    QString offlineTimeoutError(int pd, int address) const;
    // Frames sent again to an address with the same non-zero sequence: retries.
    int repeatedFrames(int address, qint64 fromMs) const;
    // Replies of the address's peripheral lost on the line to frames sent from fromMs on: the
    // retries that noise causes. A retry after a late reply is not one (the peripheral answered
    // the first frame after the panel had given up on it, and the retry again), which is what a
    // busy machine causes. The peripheral answers each frame once and in order, so a frame's
    // replies are those with its sequence before the first one to a later frame; frames whose
    // later frame was not answered yet are not judged.
    int lostReplies(int address, qint64 fromMs) const;

    QString errorString() const { return m_errorString; }
    LinePanel &panel() { return *m_panel; }
    SimulatorProcess &simulator() { return *m_sim; }
    const QList<Received> &events() const { return m_events; }
    void clearEvents() { m_events.clear(); }

private:
    bool isRetry(qsizetype index) const;
    // Index of the last frame to the address sent by toMs that it answered; -1 when none.
    qsizetype lastAnswered(int address, qint64 toMs) const;
    int countNotifications(int pd, osdp_event_notification_type type,
                           const std::function<bool(const osdp_event_notification &)> &match) const;

    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SimulatorProcess> m_sim;
    std::unique_ptr<LinePanel> m_panel;
    OsdpFrameDecoder m_sentDecoder;
    QList<Received> m_events;
    QList<Sent> m_sent;
    OsdpFrameDecoder m_receivedDecoder;
    QList<Sent> m_received;
    QElapsedTimer m_clock;
    QString m_errorString;
};
