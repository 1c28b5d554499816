// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "simbus.h"

#include <QTest>

// Runs a control panel against simulated peripherals and turns the recorded traffic into numbers
// that tests can check. start() brings up the pseudo-terminals, then the simulator on one end,
// then the panel on the other. The panel's callbacks append events and frames to lists stamped by
// one clock, and the counting methods only scan those lists. Frames are picked by bus address but
// events by pd, the place in the configured list, so address 1 may be pd 0.
void SimBus::addBaudRows()
{
    QTest::addColumn<int>("baud");
    QTest::addRow("9600") << 9600;
    QTest::addRow("115200") << 115200;
}

bool SimBus::start(int baudRate, const QString &simulated, const QList<int> &configured)
{
    // Started before the callbacks exist, since they all stamp with now(); times therefore include
    // the start-up of socat and the simulator.
    m_clock.start();
    m_pty = std::make_unique<PtyPair>();
    if (!m_pty->start()) {
        m_errorString = m_pty->errorString();
        return false;
    }
    m_sim = std::make_unique<SimulatorProcess>();
    if (!m_sim->start(m_pty->firstPath(), baudRate, simulated)) {
        m_errorString = m_sim->errorString();
        return false;
    }
    m_panel = std::make_unique<LinePanel>();
    m_panel->setEventHandler([this](int pd, const osdp_event &event) {
        m_events.append({now(), pd, event});
    });
    m_panel->setSendObserver([this](const uint8_t *bytes, int count) {
        // The decoder keeps an unfinished frame between calls, so a frame gets the time at which
        // its last bytes were seen.
        m_sentDecoder.feed(bytes, static_cast<std::size_t>(count));
        OsdpFrame frame;
        while (m_sentDecoder.next(&frame) == OsdpFrameDecoder::Result::Frame)
            m_sent.append({now(), frame});
    });
    m_panel->setReceiveObserver([this](const uint8_t *bytes, int count) {
        m_receivedDecoder.feed(bytes, static_cast<std::size_t>(count));
        OsdpFrame frame;
        for (;;) {
            const OsdpFrameDecoder::Result result = m_receivedDecoder.next(&frame);
            // Results other than a frame are passed over and reading goes on, so noise does not
            // hide a good frame behind it in the same bytes.
            if (result == OsdpFrameDecoder::Result::NeedMore)
                break;
            if (result == OsdpFrameDecoder::Result::Frame)
                m_received.append({now(), frame});
        }
    });
    if (!m_panel->open(m_pty->secondPath(), baudRate, configured)) {
        m_errorString = m_panel->errorString();
        return false;
    }
    return true;
}

bool SimBus::control(const QString &line)
{
    // Only lines from here on are searched, so the answer to an earlier control line is not taken
    // for this one.
    const int before = static_cast<int>(m_sim->lines().size());
    m_sim->send(line);
    const QRegularExpression answer(QStringLiteral("^(ok|error) "));
    // False stands for both an "error" answer and none within 5 s.
    if (!runUntil([&] { return m_sim->find(answer, before).hasMatch(); }, 5000))
        return false;
    return m_sim->find(answer, before).captured(1) == QLatin1String("ok");
}

bool SimBus::runUntil(const std::function<bool()> &done, int timeoutMs)
{
    return m_panel->runUntil(done, timeoutMs);
}

int SimBus::countEvents(int pd, osdp_event_type type) const
{
    int count = 0;
    for (const Received &r : m_events)
        count += r.pd == pd && r.event.type == type;
    return count;
}

int SimBus::countStatus(int pd, int online) const
{
    return countNotifications(pd, OSDP_EVENT_NOTIFICATION_PD_STATUS,
                              [online](const auto &n) { return n.arg0 == online; });
}

int SimBus::countCommandResults(int pd, int result) const
{
    // arg1 is the result. The command's id in arg0 is not looked at, so results of different
    // commands are counted together.
    return countNotifications(pd, OSDP_EVENT_NOTIFICATION_COMMAND,
                              [result](const auto &n) { return n.arg1 == result; });
}

int SimBus::countNotifications(
    int pd, osdp_event_notification_type type,
    const std::function<bool(const osdp_event_notification &)> &match) const
{
    int count = 0;
    for (const Received &r : m_events) {
        count += r.pd == pd && r.event.type == OSDP_EVENT_NOTIFICATION &&
                 r.event.notif.type == type && match(r.event.notif);
    }
    return count;
}

// Frames to addresses 2, 2, 1, 2, 1, 2, 2, 2 give address 1 runs of 2, 1 and 3, so the result is
// 3. The run still open at the end counts too, which lets a test see a pause while it lasts.
int SimBus::largestGapInFrames(int address, qint64 fromMs, qint64 toMs) const
{
    int most = 0;
    int run = 0;
    for (const Sent &s : m_sent) {
        if (s.ms < fromMs || s.ms > toMs)
            continue;
        if (s.frame.address != address) {
            ++run;
            continue;
        }
        most = std::max(most, run);
        run = 0;
    }
    return std::max(most, run);
}

// Sequences 1, 1, 1, 2, 0, 0 give 2. The first frame from fromMs on is not counted, even when it
// repeats one sent before.
int SimBus::repeatedFrames(int address, qint64 fromMs) const
{
    int repeated = 0;
    int lastSequence = -1;
    for (const Sent &s : m_sent) {
        if (s.frame.address != address || s.ms < fromMs)
            continue;
        repeated += s.frame.sequence != 0 && s.frame.sequence == lastSequence;
        lastSequence = s.frame.sequence;
    }
    return repeated;
}

int SimBus::lostReplies(int address, qint64 fromMs) const
{
    // A reply carries its peripheral's address with the top bit set: 0x81 for address 1.
    const int replyAddress = address | 0x80;
    qsizetype reply = 0;
    // Skips the replies of other peripherals but does not use up the one it finds; only the loop
    // below moves past it.
    const auto nextReply = [&] {
        while (reply < m_received.size() && m_received.at(reply).frame.address != replyAddress)
            ++reply;
        return reply < m_received.size() ? &m_received.at(reply).frame : nullptr;
    };
    int lost = 0;
    for (qsizetype i = 0; i < m_sent.size();) {
        if (m_sent.at(i).frame.address != address) {
            ++i;
            continue;
        }
        // The frame and its retries: the frames to the address up to one with another sequence
        // (a sequence of 0 starts anew each time).
        const Sent &first = m_sent.at(i);
        int frames = 0;
        qsizetype next = i;
        for (; next < m_sent.size(); ++next) {
            const OsdpFrame &frame = m_sent.at(next).frame;
            if (frame.address != address)
                continue;
            // The check on frames lets the first frame in even when its sequence is 0.
            if (frames > 0 && (frame.sequence != first.frame.sequence || frame.sequence == 0))
                break;
            ++frames;
        }
        int replies = 0;
        for (const OsdpFrame *r = nextReply();
             r && r->sequence == first.frame.sequence && replies < frames; r = nextReply()) {
            ++replies;
            ++reply;
        }
        // Without a later frame and a later reply, an answer to this group may still be on its
        // way.
        if (next == m_sent.size() || !nextReply())
            break;
        // Groups before fromMs are walked as well, to keep replies matched with their frames, but
        // do not count.
        if (first.ms >= fromMs)
            lost += frames - replies;
        i = next;
    }
    return lost;
}

int SimBus::framesTo(int address, qint64 fromMs, qint64 toMs) const
{
    int count = 0;
    for (const Sent &s : m_sent)
        count += s.frame.address == address && s.ms >= fromMs && s.ms <= toMs;
    return count;
}

int SimBus::mostFramesToOthers(int address, qint64 fromMs, qint64 toMs) const
{
    int most = 0;
    int run = 0;
    const Sent *own = nullptr;
    for (const Sent &s : m_sent) {
        if (s.ms < fromMs || s.ms > toMs)
            continue;
        if (s.frame.address != address) {
            ++run;
            continue;
        }
        // A retry: the panel counted it among the bad ones for that round.
        if (own && own->frame.sequence != s.frame.sequence)
            most = std::max(most, run);
        run = 0;
        own = &s;
    }
    return most;
}

qsizetype SimBus::firstFrameTo(int address, qsizetype fromMark) const
{
    for (qsizetype i = fromMark; i < m_sent.size(); ++i) {
        if (m_sent.at(i).frame.address == address)
            return i;
    }
    return -1;
}

int SimBus::framesBetween(int address, qsizetype fromMark, qsizetype before) const
{
    int count = 0;
    // A before of -1, which firstFrameTo() gives when it finds nothing, results in 0.
    for (qsizetype i = fromMark; i < before && i < m_sent.size(); ++i)
        count += m_sent.at(i).frame.address == address;
    return count;
}

qsizetype SimBus::lastAnswered(int address, qint64 toMs) const
{
    qsizetype answered = -1;
    qsizetype own = -1;
    // Stopping at the first frame after toMs relies on the list being in order of time.
    for (qsizetype i = 0; i < m_sent.size() && m_sent.at(i).ms <= toMs; ++i) {
        if (m_sent.at(i).frame.address != address)
            continue;
        // A new sequence shows that the panel got its answer to the frame before. Sequences 1, 2,
        // 3, 3, 3 give the index of the frame with 2; the last exchange is left out, as nothing
        // after it shows an answer.
        if (own >= 0 && m_sent.at(own).frame.sequence != m_sent.at(i).frame.sequence)
            answered = own;
        own = i;
    }
    return answered;
}

qint64 SimBus::offlineAt(int pd) const
{
    qint64 at = -1;
    for (const Received &r : m_events) {
        if (r.pd == pd && r.event.type == OSDP_EVENT_NOTIFICATION &&
            r.event.notif.type == OSDP_EVENT_NOTIFICATION_PD_STATUS && r.event.notif.arg0 == 0)
            at = r.ms;
    }
    return at;
}

QString SimBus::offlineTimeoutError(int pd, int address) const
{
    const qint64 offline = offlineAt(pd);
    if (offline < 0)
        return QStringLiteral("not offline");
    // The answer came between the frame and the next one on the bus.
    const qsizetype answered = lastAnswered(address, offline);
    if (answered < 0 || answered + 1 >= m_sent.size())
        return QStringLiteral("never answered");
    const qint64 askedAt = m_sent.at(answered).ms;
    // Counts from the question, which is earlier than the answer, so a full 8 s after the answer
    // always passes.
    if (offline - askedAt < 8000)
        return QStringLiteral("offline %1 ms after its last answer").arg(offline - askedAt);
    // Counts from the next frame on the bus, by which time the answer was in. With the question at
    // 1000 ms and the next frame at 1020, tries from 9020 until offline are late, and one is
    // allowed.
    const int lateTries = framesTo(address, m_sent.at(answered + 1).ms + 8000, offline);
    if (lateTries > 1)
        return QStringLiteral("%1 tries after the time-out").arg(lateTries);
    return {};
}

bool SimBus::isRetry(qsizetype index) const
{
    const OsdpFrame &frame = m_sent.at(index).frame;
    // Only the nearest earlier frame to the same address decides; frames to others in between do
    // not matter.
    for (qsizetype i = index - 1; i >= 0; --i) {
        if (m_sent.at(i).frame.address == frame.address)
            return frame.sequence != 0 && m_sent.at(i).frame.sequence == frame.sequence;
    }
    return false;
}

qsizetype SimBus::firstNewFrameTo(int address, qsizetype fromMark) const
{
    for (qsizetype i = fromMark; i < m_sent.size(); ++i) {
        // isRetry() also looks before the mark, so a retry of an exchange begun earlier is
        // skipped.
        if (m_sent.at(i).frame.address == address && !isRetry(i))
            return i;
    }
    return -1;
}

int SimBus::newFramesTo(int address, qint64 fromMs, qint64 toMs) const
{
    int count = 0;
    for (qsizetype i = 0; i < m_sent.size(); ++i) {
        const Sent &s = m_sent.at(i);
        // isRetry() comes last, so its search backwards runs only for frames that pass the other
        // checks. It sees frames before fromMs, so a retry at the start of the window is not taken
        // for a new frame.
        count += s.frame.address == address && s.ms >= fromMs && s.ms <= toMs && !isRetry(i);
    }
    return count;
}
