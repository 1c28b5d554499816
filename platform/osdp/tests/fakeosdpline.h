// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "osdp.h"
#include "osdpcontrolpanel.h"
#include "osdpframe.h"

#include <QByteArray>
#include <QList>

#include <vector>

// The other end of a control panel's channel, with a clock the test moves by hand: records
// what the panel sends and hands it the bytes the test queues.
class FakeOsdpLine
{
public:
    FakeOsdpLine();

    osdp_channel channel();
    OsdpControlPanel::Clock clock();
    void advance(int ms);

    // Frames the panel sent since the last call.
    std::vector<OsdpFrame> takeSent();
    QByteArray takeSentBytes();
    void queueReply(const OsdpFrame &reply);
    void queueBytes(const QByteArray &bytes);
    void setSendResult(int result) { m_sendResult = result; }
    // An event callback for a panel, which collects into events.
    static int onEvent(void *data, int pd, osdp_event *event);

    QList<osdp_event> events;

private:
    static int send(void *data, uint8_t *buf, int len);
    static int recv(void *data, uint8_t *buf, int maxlen);

    QByteArray m_sent;
    QByteArray m_toPanel;
    int m_sendResult = 1; // 1: accept everything, else returned as is
    OsdpControlPanel::TimePoint m_now;

    friend class PanelFixture;
};

// A panel with one peripheral at address 0x65 on a fake line.
class PanelFixture
{
public:
    explicit PanelFixture(int flags = OSDP_FLAG_ENABLE_NOTIFICATION);

    // Answers ID and CAP so that the peripheral is online; QVERIFY inside.
    void bringOnline();
    // Refreshes, expects exactly one frame out and returns it; QVERIFY inside.
    OsdpFrame expectSent();
    static OsdpFrame replyTo(const OsdpFrame &command, uint8_t code,
                             const QByteArray &dataHex = {});
    // Waits for the next POLL and answers it; QVERIFY inside.
    void answerNextPoll(uint8_t code, const QByteArray &dataHex);
    bool isOnline() const;

    FakeOsdpLine line;
    std::unique_ptr<OsdpControlPanel> panel;
};
