// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "fakeosdpline.h"

#include "osdpframedecoder.h"

#include <QTest>

// Stands in for the wire and the clock under a control panel, so tests run without waiting. The
// panel's sends collect in m_sent and its receives drain m_toPanel, while time moves only through
// advance. PanelFixture plays exchanges on top: refresh, take the frame sent, queue a reply, and
// refresh again, because a queued reply is read only by a later refresh. Channel and clock point
// back to the line, so it must stay in place and outlive the panel.
FakeOsdpLine::FakeOsdpLine()
    : m_now(std::chrono::steady_clock::time_point() + std::chrono::hours(1))
{
}

osdp_channel FakeOsdpLine::channel()
{
    osdp_channel c{};
    c.data = this;
    c.id = 1;
    c.send = &FakeOsdpLine::send;
    c.recv = &FakeOsdpLine::recv;
    return c;
}

OsdpControlPanel::Clock FakeOsdpLine::clock()
{
    // Captures the line, not the time, so the panel sees every later advance.
    return [this] { return m_now; };
}

void FakeOsdpLine::advance(int ms)
{
    m_now += std::chrono::milliseconds(ms);
}

std::vector<OsdpFrame> FakeOsdpLine::takeSent()
{
    // A new decoder for each call, and m_sent is emptied first: bytes that form no complete frame
    // are not carried over to the next call.
    OsdpFrameDecoder decoder;
    decoder.feed(reinterpret_cast<const uint8_t *>(m_sent.constData()),
                 static_cast<std::size_t>(m_sent.size()));
    m_sent.clear();
    std::vector<OsdpFrame> frames;
    OsdpFrame frame;
    while (decoder.next(&frame) == OsdpFrameDecoder::Result::Frame)
        frames.push_back(frame);
    return frames;
}

QByteArray FakeOsdpLine::takeSentBytes()
{
    QByteArray bytes = m_sent;
    m_sent.clear();
    return bytes;
}

void FakeOsdpLine::queueReply(const OsdpFrame &reply)
{
    const std::vector<uint8_t> bytes = reply.encode();
    m_toPanel.append(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
}

void FakeOsdpLine::queueBytes(const QByteArray &bytes)
{
    m_toPanel.append(bytes);
}

int FakeOsdpLine::send(void *data, uint8_t *buf, int len)
{
    auto *line = static_cast<FakeOsdpLine *>(data);
    // Any result but 1 is returned without recording the bytes, so tests can play a failing
    // channel with -1 or 0.
    if (line->m_sendResult != 1)
        return line->m_sendResult;
    line->m_sent.append(reinterpret_cast<const char *>(buf), len);
    return len;
}

int FakeOsdpLine::recv(void *data, uint8_t *buf, int maxlen)
{
    auto *line = static_cast<FakeOsdpLine *>(data);
    // Hands over at most maxlen bytes and keeps the rest for the next call; 0 when nothing is
    // queued.
    const int n = std::min(maxlen, static_cast<int>(line->m_toPanel.size()));
    std::copy(line->m_toPanel.constData(), line->m_toPanel.constData() + n, buf);
    line->m_toPanel.remove(0, n);
    return n;
}

int FakeOsdpLine::onEvent(void *data, int, osdp_event *event)
{
    static_cast<FakeOsdpLine *>(data)->events.append(*event);
    return 0;
}

PanelFixture::PanelFixture(int flags)
{
    osdp_pd_info_t info{};
    info.name = "reader";
    info.baud_rate = 9600;
    info.address = 0x65;
    info.flags = flags;
    info.channel = line.channel();
    panel = OsdpControlPanel::create(1, &info, line.clock());
    if (panel)
        panel->setEventCallback(&FakeOsdpLine::onEvent, &line);
}

OsdpFrame PanelFixture::expectSent()
{
    panel->refresh();
    const std::vector<OsdpFrame> sent = line.takeSent();
    // QCOMPARE returns without a value on failure, which this function cannot do, so it sits in a
    // lambda. After a failure the code goes on, with an empty frame if nothing was sent.
    [&] { QCOMPARE(sent.size(), std::size_t(1)); }();
    return sent.empty() ? OsdpFrame() : sent.front();
}

OsdpFrame PanelFixture::replyTo(const OsdpFrame &command, uint8_t code, const QByteArray &dataHex)
{
    OsdpFrame reply;
    // The high bit marks a reply: 0x65 becomes 0xE5.
    reply.address = static_cast<uint8_t>(command.address | 0x80);
    reply.sequence = command.sequence;
    reply.useCrc = command.useCrc;
    reply.hasMark = false;
    reply.code = code;
    // fromHex skips the spaces that group the test data.
    const QByteArray data = QByteArray::fromHex(dataHex);
    reply.data.assign(data.begin(), data.end());
    return reply;
}

void PanelFixture::answerNextPoll(uint8_t code, const QByteArray &dataHex)
{
    // The poll interval; before it has passed the panel would send no POLL and expectSent would
    // fail.
    line.advance(50);
    const OsdpFrame poll = expectSent();
    QCOMPARE(int(poll.code), 0x60);
    line.queueReply(replyTo(poll, code, dataHex));
    panel->refresh();
}

bool PanelFixture::isOnline() const
{
    uint8_t mask = 0;
    panel->statusMask(&mask);
    return mask & 1;
}

void PanelFixture::bringOnline()
{
    QVERIFY(panel);
    const OsdpFrame id = expectSent();
    QCOMPARE(int(id.code), 0x61);
    line.queueReply(replyTo(id, 0x45, "4e5254 01 01 65100000 010000"));
    // This refresh does two things: it reads the queued ID reply and sends the CAP request that
    // follows from it.
    const OsdpFrame cap = expectSent();
    QCOMPARE(int(cap.code), 0x62);
    line.queueReply(replyTo(cap, 0x46, "010108 020104"));
    panel->refresh();
    QVERIFY(isOnline());
    // Drops the events of coming online, so tests count only their own.
    line.events.clear();
}
