// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpcontrolpanel.h"

#include "osdpcommandcodec.h"
#include "osdpconstants.h"
#include "osdplogger.h"
#include "osdpreplycodec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

using namespace OsdpConstants;
using std::chrono::milliseconds;

// Set by tests only, read by the bus threads.
static std::atomic<milliseconds::rep> cardReadHoldForTesting{0};

static milliseconds cardReadHold()
{
    const milliseconds::rep hold = cardReadHoldForTesting.load(std::memory_order_relaxed);
    return hold > 0 ? milliseconds(hold) : maxCardReadHold;
}

static uint8_t followingSequence(uint8_t sequence)
{
    return sequence >= 3 ? 1 : static_cast<uint8_t>(sequence + 1);
}

static std::string refusedCardRead(const std::vector<uint8_t> &data)
{
    if (data.size() < 4)
        return std::to_string(data.size()) + " data bytes, too short for the header";
    const std::size_t bits = data[2] | (static_cast<std::size_t>(data[3]) << 8);
    return std::to_string(bits) + " bits (at most " +
           std::to_string(OSDP_EVENT_CARDREAD_MAX_DATALEN * 8) + ") in " +
           std::to_string(data.size() - 4) + " card data bytes (" + std::to_string((bits + 7) / 8) +
           " expected)";
}

static bool validRecord(int index, const osdp_pd_info_t &info)
{
    const std::string pd = "PD " + std::to_string(index);
    if (info.scbk || (info.flags & OSDP_FLAG_ENFORCE_SECURE)) {
        OSDP_LOG(OSDP_LOG_ERROR, pd + ": a secure channel was requested, but this control panel"
                                      " speaks plain text only; set-up refused");
        return false;
    }
    if (info.address < 0 || info.address >= broadcastAddress) {
        OSDP_LOG(OSDP_LOG_ERROR, pd + ": invalid address " + std::to_string(info.address));
        return false;
    }
    if (info.baud_rate <= 0) {
        OSDP_LOG(OSDP_LOG_ERROR, pd + ": invalid baud rate " + std::to_string(info.baud_rate));
        return false;
    }
    if (!info.channel.send || !info.channel.recv) {
        OSDP_LOG(OSDP_LOG_ERROR, pd + ": channel without send or receive function");
        return false;
    }
    return true;
}

OsdpControlPanel::OsdpControlPanel(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_firstProbeDelay(defaultFirstProbeDelay), m_maxProbeDelay(defaultMaxProbeDelay)
{
}

std::unique_ptr<OsdpControlPanel> OsdpControlPanel::create(int count, const osdp_pd_info_t *info,
                                                           Clock clock)
{
    if (count <= 0 || count >= broadcastAddress || !info) {
        OSDP_LOG(OSDP_LOG_ERROR, "invalid number of peripherals " + std::to_string(count));
        return nullptr;
    }
    std::unique_ptr<OsdpControlPanel> cp(new OsdpControlPanel(std::move(clock)));
    const TimePoint now = cp->m_clock();
    for (int i = 0; i < count; ++i) {
        const osdp_pd_info_t &record = info[i];
        if (!validRecord(i, record))
            return nullptr;
        auto bus = std::find_if(cp->m_buses.begin(), cp->m_buses.end(),
                                [&](const Bus &b) { return b.channel.id == record.channel.id; });
        if (bus == cp->m_buses.end()) {
            cp->m_buses.emplace_back();
            bus = cp->m_buses.end() - 1;
            bus->channel = record.channel;
        }
        for (int member : bus->members) {
            if (cp->m_peripherals[static_cast<std::size_t>(member)].address == record.address) {
                OSDP_LOG(OSDP_LOG_ERROR,
                         "PD " + std::to_string(i) + ": address " + std::to_string(record.address) +
                             " is used twice on channel " + std::to_string(record.channel.id));
                return nullptr;
            }
        }
        bus->members.push_back(i);
        Peripheral p;
        p.name = record.name ? record.name : "pd";
        p.address = record.address;
        p.baudRate = record.baud_rate;
        p.flags = record.flags;
        p.bus = static_cast<std::size_t>(bus - cp->m_buses.begin());
        p.backoff = cp->m_firstProbeDelay;
        p.lastExchange = p.lastReply = now;
        cp->m_peripherals.push_back(std::move(p));
    }
    return cp;
}

void OsdpControlPanel::setEventCallback(cp_event_callback_t callback, void *arg)
{
    m_callback = callback;
    m_callbackArg = arg;
}

void OsdpControlPanel::setProbeBackoff(milliseconds first, milliseconds max)
{
    m_firstProbeDelay = std::max(first, milliseconds(1));
    m_maxProbeDelay = std::max(max, m_firstProbeDelay);
    for (Peripheral &p : m_peripherals)
        p.backoff = m_firstProbeDelay;
}

int OsdpControlPanel::submit(int pd, const osdp_cmd &cmd)
{
    if (pd < 0 || pd >= peripheralCount()) {
        OSDP_LOG(OSDP_LOG_ERROR, "command for unknown PD " + std::to_string(pd));
        return -1;
    }
    Peripheral &p = m_peripherals[static_cast<std::size_t>(pd)];
    if (p.phase != Phase::Online) {
        OSDP_LOG(OSDP_LOG_INFO,
                 label(pd) + " is not online; command " + std::to_string(cmd.id) + " refused");
        return -1;
    }
    if (p.queue.size() >= maxQueuedCommands) {
        OSDP_LOG(OSDP_LOG_WARNING, label(pd) + ": command queue full");
        return -1;
    }
    uint8_t code = 0;
    std::vector<uint8_t> data;
    if (!OsdpCommandCodec::encode(cmd, &code, &data))
        return -1;
    noteDecision(p, cmd);
    if (cmd.flags & OSDP_CMD_FLAG_AHEAD) {
        const auto behind =
            std::find_if(p.queue.begin(), p.queue.end(), [](const osdp_cmd &queued) {
                return (queued.flags & OSDP_CMD_FLAG_AHEAD) == 0;
            });
        p.queue.insert(behind, cmd);
    } else {
        p.queue.push_back(cmd);
    }
    return 0;
}

int OsdpControlPanel::flush(int pd)
{
    if (pd < 0 || pd >= peripheralCount())
        return -1;
    Peripheral &p = m_peripherals[static_cast<std::size_t>(pd)];
    int count = static_cast<int>(p.queue.size());
    p.queue.clear();
    // A command waiting for its retry is queued work too. The next exchange keeps its
    // sequence number, so a peripheral that did take it answers that one with its last reply.
    if (p.retry.active && p.retry.fromQueue) {
        p.retry = Exchange();
        ++count;
    }
    return count;
}

void OsdpControlPanel::statusMask(uint8_t *mask) const
{
    std::memset(mask, 0, (m_peripherals.size() + 7) / 8);
    for (std::size_t i = 0; i < m_peripherals.size(); ++i) {
        if (m_peripherals[i].phase == Phase::Online)
            mask[i / 8] = static_cast<uint8_t>(mask[i / 8] | (1u << (i % 8)));
    }
}

bool OsdpControlPanel::pdId(int pd, osdp_pd_id *id) const
{
    if (pd < 0 || pd >= peripheralCount() || !id)
        return false;
    *id = m_peripherals[static_cast<std::size_t>(pd)].id;
    return true;
}

bool OsdpControlPanel::capability(int pd, osdp_pd_cap *cap) const
{
    if (pd < 0 || pd >= peripheralCount() || !cap)
        return false;
    for (const osdp_pd_cap &known : m_peripherals[static_cast<std::size_t>(pd)].caps) {
        if (known.function_code == cap->function_code) {
            *cap = known;
            return true;
        }
    }
    return false;
}

void OsdpControlPanel::refresh()
{
    for (Bus &bus : m_buses) {
        // Every peripheral may get one exchange per refresh, so one call stays bounded.
        // A card read ends it: the passage command decided on it is submitted before the next
        // refresh and goes ahead of what the reader already had queued.
        bus.cardReadHandedOn = false;
        for (std::size_t step = 0; step <= bus.members.size(); ++step) {
            if (!bus.exchange.active && !startNext(bus))
                break;
            if (!advance(bus) || bus.cardReadHandedOn)
                break;
        }
    }
}

// A peripheral gives up a card read with its reply, so a reply already asked for is still read
// when the panel stops; what is not on the wire yet stays where a later refresh would find it.
int OsdpControlPanel::finishExchanges()
{
    int waiting = 0;
    for (Bus &bus : m_buses) {
        Exchange &ex = bus.exchange;
        if (ex.active && ex.sent < ex.bytes.size())
            retryLater(bus, ex.sendAt);
        if (ex.active)
            advance(bus);
        if (ex.active)
            ++waiting;
    }
    return waiting;
}

// Peripherals take turns in slot order; a turn with nothing due passes. Of the peripherals
// that have not answered, one per round is tried, in turn among them, so that absent or silent
// ones cost the live ones at most one reply time-out per round, however many they are.
bool OsdpControlPanel::startNext(Bus &bus)
{
    const TimePoint now = m_clock();
    if (startPollAfterCommand(bus, now))
        return true;
    const TimePoint heldUntil = probesHeldUntil(bus, now);
    if (heldUntil == TimePoint::min())
        bus.probeHeldSince = TimePoint::max();
    else if (bus.probeHeldSince == TimePoint::max())
        bus.probeHeldSince = now;
    const bool triesHeld = now < heldUntil;
    const bool cardHold = now < cardReadHeldUntil(bus, now);
    const std::size_t n = bus.members.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t slot = bus.next;
        bus.next = (slot + 1) % n;
        const bool probed = bus.probedThisRound;
        if (bus.next == 0)
            bus.probedThisRound = false; // the round ends with this slot
        const int pd = bus.members[slot];
        Peripheral &p = m_peripherals[static_cast<std::size_t>(pd)];
        if (cardHold && !carriesPassageCommand(p))
            continue;
        const bool probe = isProbe(p);
        if (probe && (probed || slot != probeChoice(bus, now, triesHeld)))
            continue;
        Exchange ex;
        if (!prepare(p, now, &ex))
            continue;
        if (probe) {
            bus.nextProbe = (slot + 1) % n;
            bus.probedThisRound = bus.next != 0;
        }
        if (waitsForPassages(p))
            bus.probeHeldSince = TimePoint::max(); // the next one may be held again
        start(bus, pd, std::move(ex), now);
        return true;
    }
    return false;
}

// Only a POLL fetches a card read, and the turns of the others may be long (a silent
// neighbour's costs a reply time-out): the peripheral whose command was just answered gets
// its POLL at once when one is due, so commands never cost it a POLL.
bool OsdpControlPanel::startPollAfterCommand(Bus &bus, TimePoint now)
{
    const int pd = bus.pollAfterCommand;
    bus.pollAfterCommand = -1;
    if (pd < 0)
        return false;
    Peripheral &p = m_peripherals[static_cast<std::size_t>(pd)];
    if (p.phase != Phase::Online || p.retry.active || now < p.lastPoll + pollInterval ||
        now < cardReadHeldUntil(bus, now))
        return false;
    Exchange ex;
    ex.frame.code = Command::poll;
    start(bus, pd, std::move(ex), now);
    return true;
}

void OsdpControlPanel::start(Bus &bus, int pd, Exchange ex, TimePoint now)
{
    Peripheral &p = m_peripherals[static_cast<std::size_t>(pd)];
    if (ex.frame.code == Command::poll)
        p.lastPoll = now;
    ex.active = true;
    ex.pd = pd;
    rebuild(ex, p);
    resend(ex, now);
    bus.exchange = std::move(ex);
}

bool OsdpControlPanel::isProbe(const Peripheral &p)
{
    return p.phase == Phase::Offline || p.phase == Phase::Identify || p.unanswered;
}

bool OsdpControlPanel::carriesPassageCommand(const Peripheral &p)
{
    const auto ahead = [](const osdp_cmd &cmd) { return (cmd.flags & OSDP_CMD_FLAG_AHEAD) != 0; };
    if (p.retry.active && p.retry.fromQueue && ahead(p.retry.cmd))
        return true;
    return std::any_of(p.queue.begin(), p.queue.end(), ahead);
}

// Not answering: offline, not yet answering its ID, or online but silent at its last try. A
// try costs the bus a reply time-out, so it waits for the bus's passage commands, unless it
// carries one itself.
bool OsdpControlPanel::waitsForPassages(const Peripheral &p)
{
    return isProbe(p) && !carriesPassageCommand(p);
}

bool OsdpControlPanel::passageCommandWaiting(const Bus &bus) const
{
    const Exchange &ex = bus.exchange;
    if (ex.active && ex.fromQueue && (ex.cmd.flags & OSDP_CMD_FLAG_AHEAD))
        return true;
    return std::any_of(bus.members.begin(), bus.members.end(), [this](int pd) {
        return carriesPassageCommand(m_peripherals[static_cast<std::size_t>(pd)]);
    });
}

// Until when the peripherals that do not answer wait for the passage commands on this bus;
// TimePoint::min() when nothing holds them. A try that has waited maxProbeHold goes, so they
// still come back.
OsdpControlPanel::TimePoint OsdpControlPanel::probesHeldUntil(const Bus &bus, TimePoint now) const
{
    const bool waiting = passageCommandWaiting(bus);
    const bool cardRead = bus.cardsAwaitingCommand > 0 && now < bus.holdUntil;
    if (!waiting && !cardRead)
        return TimePoint::min();
    const TimePoint since = bus.probeHeldSince == TimePoint::max() ? now : bus.probeHeldSince;
    const TimePoint bound = since + maxProbeHold;
    return waiting ? bound : std::min(bound, bus.holdUntil);
}

// Until when a card read holds every exchange of the bus but passage commands; TimePoint::min()
// when none does. The passage command decided on the card is then the bus's next frame, and
// the reader's: a neighbour tried in between, falling silent just then, would cost it a reply
// time-out. The card's fate ends the hold as soon as it is known; one that nothing answers holds
// the bus for maxCardReadHold at most.
OsdpControlPanel::TimePoint OsdpControlPanel::cardReadHeldUntil(const Bus &bus, TimePoint now)
{
    return bus.cardsAwaitingCommand > 0 && now < bus.holdUntil ? bus.holdUntil : TimePoint::min();
}

// The slot of the first peripheral from the probe cursor on that is due to be tried.
std::size_t OsdpControlPanel::probeChoice(const Bus &bus, TimePoint now, bool triesHeld) const
{
    const std::size_t n = bus.members.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t slot = (bus.nextProbe + k) % n;
        const Peripheral &p = m_peripherals[static_cast<std::size_t>(bus.members[slot])];
        if (!isProbe(p) || (triesHeld && waitsForPassages(p)))
            continue;
        if (now >= dueAt(p))
            return slot;
    }
    return n;
}

// The exchange due for p now, if any.
bool OsdpControlPanel::prepare(Peripheral &p, TimePoint now, Exchange *ex)
{
    if (now < dueAt(p))
        return false;
    if (p.retry.active) {
        *ex = std::move(p.retry);
        p.retry = Exchange();
        return true;
    }
    ex->frame.code = 0;
    switch (p.phase) {
    case Phase::Offline:
        p.phase = Phase::Identify;
        p.nextSequence = 0;
        ex->frame.code = Command::id;
        ex->frame.data = {0};
        return true;
    case Phase::Identify:
        ex->frame.code = Command::id;
        ex->frame.data = {0};
        return true;
    case Phase::Capabilities:
        ex->frame.code = Command::cap;
        ex->frame.data = {0};
        return true;
    case Phase::Online:
        if (!p.queue.empty()) {
            ex->fromQueue = true;
            ex->cmd = p.queue.front();
            p.queue.pop_front();
            OsdpCommandCodec::encode(ex->cmd, &ex->frame.code, &ex->frame.data);
            return true;
        }
        ex->frame.code = Command::poll;
        return true;
    }
    return false;
}

// When p's next exchange may start; TimePoint::min() when at once.
OsdpControlPanel::TimePoint OsdpControlPanel::dueAt(const Peripheral &p)
{
    if (p.retry.active)
        return p.retry.notBefore;
    switch (p.phase) {
    case Phase::Offline:
        return p.probeAt;
    case Phase::Identify:
    case Phase::Capabilities:
        return TimePoint::min();
    case Phase::Online:
        return p.queue.empty() ? p.lastExchange + pollInterval : TimePoint::min();
    }
    return TimePoint::min();
}

// When a refresh next has work on this bus. Of the absent peripherals only one is tried per
// round, so one that is due may wait for the next refresh; that costs one refresh, not a spin.
OsdpControlPanel::TimePoint OsdpControlPanel::nextStart(const Bus &bus) const
{
    const Exchange &ex = bus.exchange;
    if (ex.active)
        return ex.sent < ex.bytes.size() ? ex.sendAt : ex.deadline;
    const TimePoint now = m_clock();
    const TimePoint heldUntil = probesHeldUntil(bus, now);
    const TimePoint cardHeldUntil = cardReadHeldUntil(bus, now);
    TimePoint earliest = TimePoint::max();
    for (int pd : bus.members) {
        const Peripheral &p = m_peripherals[static_cast<std::size_t>(pd)];
        TimePoint due = dueAt(p);
        if (waitsForPassages(p))
            due = std::max(due, heldUntil);
        if (!carriesPassageCommand(p))
            due = std::max(due, cardHeldUntil);
        earliest = std::min(earliest, due);
    }
    if (bus.pollAfterCommand >= 0) {
        const Peripheral &p = m_peripherals[static_cast<std::size_t>(bus.pollAfterCommand)];
        earliest = std::min(earliest, std::max(p.lastPoll + pollInterval, cardHeldUntil));
    }
    return earliest;
}

int OsdpControlPanel::millisecondsToNextRefresh() const
{
    const TimePoint now = m_clock();
    TimePoint earliest = TimePoint::max();
    for (const Bus &bus : m_buses)
        earliest = std::min(earliest, nextStart(bus));
    if (earliest <= now)
        return 0;
    const auto wait = std::chrono::ceil<milliseconds>(earliest - now).count();
    return static_cast<int>(std::min<decltype(wait)>(wait, std::numeric_limits<int>::max()));
}

void OsdpControlPanel::rebuild(Exchange &ex, const Peripheral &p)
{
    ex.frame.address = static_cast<uint8_t>(p.address);
    ex.frame.sequence = p.nextSequence;
    ex.frame.useCrc = p.useCrc;
    ex.frame.hasMark = true;
    ex.bytes = ex.frame.encode();
    ex.sent = 0;
}

void OsdpControlPanel::resend(Exchange &ex, TimePoint when)
{
    ex.sent = 0;
    ex.sendAt = when;
    // A channel that keeps saying "retry later" must not hold the bus for ever.
    ex.deadline = when + replyTimeout;
}

// Returns true when the bus is ready for the next step within this refresh.
bool OsdpControlPanel::advance(Bus &bus)
{
    Exchange &ex = bus.exchange;
    if (ex.sent < ex.bytes.size())
        return transmit(bus);
    if (consumeFrames(bus))
        return true;
    uint8_t buffer[256];
    for (;;) {
        const int n = bus.channel.recv(bus.channel.data, buffer, static_cast<int>(sizeof buffer));
        if (n <= 0)
            break;
        bus.decoder.feed(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer));
        if (consumeFrames(bus))
            return true;
        if (m_clock() >= ex.deadline)
            break;
    }
    if (m_clock() < ex.deadline)
        return false;
    handleSilence(bus);
    return true;
}

bool OsdpControlPanel::transmit(Bus &bus)
{
    Exchange &ex = bus.exchange;
    const TimePoint now = m_clock();
    if (now < ex.sendAt)
        return false;
    if (ex.sent == 0)
        bus.decoder.clear(); // what is left of earlier answers or noise cannot answer this
    const int remaining = static_cast<int>(ex.bytes.size() - ex.sent);
    const int n = bus.channel.send(bus.channel.data, ex.bytes.data() + ex.sent, remaining);
    if (n == 0) {
        if (now < ex.deadline)
            return false;
        handleSilence(bus);
        return true;
    }
    if (n < 0) {
        // The reply deadline then passes like a silence, which retries or takes the PD offline.
        if (!bus.sendFailing)
            OSDP_LOG(OSDP_LOG_WARNING, label(ex.pd) + ": channel send failed");
        bus.sendFailing = true;
        ex.sent = ex.bytes.size();
    } else {
        bus.sendFailing = false;
        ex.sent += static_cast<std::size_t>(std::min(n, remaining));
        if (ex.sent < ex.bytes.size())
            return false;
    }
    const Peripheral &p = m_peripherals[static_cast<std::size_t>(ex.pd)];
    ex.deadline = m_clock() + replyTimeout +
                  std::chrono::microseconds(OsdpCheck::wireTimeMicros(ex.bytes.size(), p.baudRate));
    return true;
}

// Returns true when a frame answered the exchange in flight.
bool OsdpControlPanel::consumeFrames(Bus &bus)
{
    Exchange &ex = bus.exchange;
    const Peripheral &p = m_peripherals[static_cast<std::size_t>(ex.pd)];
    OsdpFrame frame;
    for (;;) {
        const OsdpFrameDecoder::Result result = bus.decoder.next(&frame);
        if (result == OsdpFrameDecoder::Result::NeedMore)
            return false;
        if (result == OsdpFrameDecoder::Result::BadCheck) {
            OSDP_LOG(OSDP_LOG_DEBUG, label(ex.pd) + ": frame with a bad check dropped");
            continue;
        }
        if (!frame.isReply())
            continue; // an echo of our own command or another panel's
        if (frame.peripheralAddress() != p.address) {
            OSDP_LOG(OSDP_LOG_DEBUG, label(ex.pd) + ": reply from address " +
                                         std::to_string(frame.peripheralAddress()) + " ignored");
            continue;
        }
        if (frame.hasSecurityBlock) {
            OSDP_LOG(OSDP_LOG_WARNING, label(ex.pd) + ": secure channel reply ignored");
            continue;
        }
        if (frame.code == Reply::busy) {
            handleBusy(bus);
            return true;
        }
        if (frame.sequence != ex.frame.sequence)
            continue; // a late reply to an earlier attempt
        handleReply(bus, frame);
        return true;
    }
}

void OsdpControlPanel::handleReply(Bus &bus, const OsdpFrame &reply)
{
    Exchange &ex = bus.exchange;
    Peripheral &p = m_peripherals[static_cast<std::size_t>(ex.pd)];
    p.lastReply = m_clock();
    p.unanswered = false;
    if (reply.code == Reply::nak) {
        handleNak(bus, reply.data.empty() ? 0 : reply.data[0]);
        return;
    }
    // Only an accepted CRC command proves CRC; until then a NAK 1 means "no CRC here".
    if (p.useCrc)
        p.crcConfirmed = true;
    p.nextSequence = followingSequence(ex.frame.sequence);
    const int pd = ex.pd;
    switch (p.phase) {
    case Phase::Identify:
        if (reply.code != Reply::pdId || !OsdpReplyCodec::decodePdId(reply.data, &p.id))
            OSDP_LOG(OSDP_LOG_WARNING, label(pd) + ": unexpected reply to ID");
        p.phase = Phase::Capabilities;
        finish(bus);
        return;
    case Phase::Capabilities:
        if (reply.code != Reply::pdCap || !OsdpReplyCodec::decodePdCap(reply.data, &p.caps))
            OSDP_LOG(OSDP_LOG_WARNING, label(pd) + ": unexpected reply to CAP");
        finish(bus);
        goOnline(pd);
        return;
    case Phase::Online:
    case Phase::Offline:
        break;
    }
    const Exchange done = ex;
    finish(bus);
    if (done.fromQueue) {
        bus.pollAfterCommand = pd;
        passageCommandGone(bus, done);
    }
    osdp_event event;
    if (OsdpReplyCodec::toEvent(reply, &event)) {
        if (event.type == OSDP_EVENT_CARDREAD)
            holdProbesForCardRead(bus, p);
        dispatch(pd, event);
    } else if (reply.code == Reply::raw)
        OSDP_LOG(OSDP_LOG_WARNING,
                 label(pd) + ": card read refused: " + refusedCardRead(reply.data));
    else if (reply.code != Reply::ack && reply.code != Reply::com)
        OSDP_LOG(OSDP_LOG_WARNING, label(pd) + ": unexpected reply code " +
                                       std::to_string(reply.code) + " to command " +
                                       std::to_string(done.frame.code));
    if (done.fromQueue)
        completeCommand(p, done, reply);
}

void OsdpControlPanel::handleNak(Bus &bus, uint8_t code)
{
    Exchange &ex = bus.exchange;
    Peripheral &p = m_peripherals[static_cast<std::size_t>(ex.pd)];
    ++ex.attempts;
    if (code == Nak::checkCharacter && p.useCrc && !p.crcConfirmed) {
        OSDP_LOG(OSDP_LOG_WARNING, label(ex.pd) + " refuses CRC; falling back to the checksum");
        p.useCrc = false;
        rebuild(ex, p);
        return;
    }
    if (code == Nak::sequence && ex.frame.sequence != 0) {
        OSDP_LOG(OSDP_LOG_WARNING, label(ex.pd) + " lost the sequence; starting again from 0");
        p.nextSequence = 0;
        rebuild(ex, p);
        return;
    }
    if (code == Nak::checkCharacter && ex.attempts < probeAttempts) {
        resend(ex, m_clock()); // the command was damaged on the way
        return;
    }
    p.nextSequence = followingSequence(ex.frame.sequence);
    OSDP_LOG(OSDP_LOG_WARNING, label(ex.pd) + ": command " + std::to_string(ex.frame.code) +
                                   " refused with NAK " + std::to_string(code));
    const Exchange done = ex;
    finish(bus);
    if (p.phase == Phase::Identify) {
        p.phase = Phase::Capabilities; // it answers, so it is there
    } else if (p.phase == Phase::Capabilities) {
        goOnline(done.pd);
    } else if (done.fromQueue) {
        bus.pollAfterCommand = done.pd;
        passageCommandGone(bus, done);
        if (p.flags & OSDP_FLAG_ENABLE_NOTIFICATION)
            notify(done.pd, OSDP_EVENT_NOTIFICATION_COMMAND, done.cmd.id, -1);
    }
}

void OsdpControlPanel::setCardReadHoldForTesting(milliseconds hold)
{
    cardReadHoldForTesting.store(hold.count(), std::memory_order_relaxed);
}

// Set before the card read is handed on, so that its passage command finds the probes held.
void OsdpControlPanel::holdProbesForCardRead(Bus &bus, Peripheral &reader)
{
    const TimePoint now = m_clock();
    if (now >= bus.holdUntil)
        bus.cardsAwaitingCommand = 0; // those that got no passage command
    ++bus.cardsAwaitingCommand;
    bus.holdUntil = now + cardReadHold();
    reader.decisionDueUntil = bus.holdUntil;
    bus.cardReadHandedOn = true;
}

// The first passage command or indication for a reader after its card read is the decision on
// it. An indication with no passage command (a refusal's) answers the card read: nothing is
// left to hold the bus for. A passage command answers it once it has been answered itself.
// Status requests say nothing of the decision.
void OsdpControlPanel::noteDecision(Peripheral &p, const osdp_cmd &cmd)
{
    if (cmd.flags & OSDP_CMD_FLAG_AHEAD) {
        p.decisionDueUntil = TimePoint{};
        return;
    }
    if (cmd.id == OSDP_CMD_LED || cmd.id == OSDP_CMD_BUZZER)
        endCardHold(p);
}

int OsdpControlPanel::cardDecided(int pd)
{
    if (pd < 0 || pd >= peripheralCount())
        return -1;
    endCardHold(m_peripherals[static_cast<std::size_t>(pd)]);
    return 0;
}

// The reader's card read waits for nothing more, unless its passage command is still to answer.
void OsdpControlPanel::endCardHold(Peripheral &p)
{
    if (m_clock() >= p.decisionDueUntil || carriesPassageCommand(p))
        return;
    p.decisionDueUntil = TimePoint{};
    Bus &bus = m_buses[p.bus];
    if (bus.cardsAwaitingCommand > 0)
        --bus.cardsAwaitingCommand;
}

// A passage command answered (or refused) answers the oldest card read waiting for one.
void OsdpControlPanel::passageCommandGone(Bus &bus, const Exchange &ex)
{
    if ((ex.cmd.flags & OSDP_CMD_FLAG_AHEAD) && bus.cardsAwaitingCommand > 0)
        --bus.cardsAwaitingCommand;
}

void OsdpControlPanel::completeCommand(Peripheral &p, const Exchange &ex, const OsdpFrame &reply)
{
    if (ex.cmd.id == OSDP_CMD_COMSET && reply.code == Reply::com && reply.data.size() == 5) {
        osdp_cmd_comset comset{};
        OsdpCommandCodec::decodeComset(reply.data, &comset);
        OSDP_LOG(OSDP_LOG_INFO, label(ex.pd) + " moves to address " +
                                    std::to_string(comset.address) + " at " +
                                    std::to_string(comset.baud_rate) + " baud");
        p.address = comset.address;
        p.baudRate = static_cast<int>(comset.baud_rate);
    }
    if (p.flags & OSDP_FLAG_ENABLE_NOTIFICATION)
        notify(ex.pd, OSDP_EVENT_NOTIFICATION_COMMAND, ex.cmd.id, 0);
}

void OsdpControlPanel::handleSilence(Bus &bus)
{
    Exchange &ex = bus.exchange;
    Peripheral &p = m_peripherals[static_cast<std::size_t>(ex.pd)];
    const TimePoint now = m_clock();
    ++ex.attempts;
    ex.busyReplies = 0;
    OSDP_LOG(OSDP_LOG_DEBUG,
             label(ex.pd) + ": no reply to command " + std::to_string(ex.frame.code));
    const int attempts = p.phase == Phase::Identify && p.missedProbe ? 1 : probeAttempts;
    const bool givingUp =
        p.phase == Phase::Online ? now - p.lastReply >= offlineTimeout : ex.attempts >= attempts;
    if (!givingUp) {
        p.unanswered = true;  // until it answers, it waits for the one try per round
        retryLater(bus, now); // same sequence number: the PD repeats its reply if it had one
        return;
    }
    const int pd = ex.pd;
    if (ex.fromQueue)
        p.queue.push_front(ex.cmd); // dropped and reported with the rest of the queue
    finish(bus);
    goOffline(pd);
}

// A busy peripheral is asked again a little later, and its attempt counts as unanswered
// after a few BUSY replies, so that one answering BUSY for ever still goes offline.
void OsdpControlPanel::handleBusy(Bus &bus)
{
    Exchange &ex = bus.exchange;
    m_peripherals[static_cast<std::size_t>(ex.pd)].unanswered = false;
    if (++ex.busyReplies >= maxBusyReplies) {
        OSDP_LOG(OSDP_LOG_DEBUG,
                 label(ex.pd) + ": still busy after " + std::to_string(ex.busyReplies) + " tries");
        handleSilence(bus);
        return;
    }
    retryLater(bus, m_clock() + busyRetryDelay);
}

// Frees the bus for the other peripherals; the exchange is sent again at this one's next turn.
void OsdpControlPanel::retryLater(Bus &bus, TimePoint notBefore)
{
    Exchange &ex = bus.exchange;
    Peripheral &p = m_peripherals[static_cast<std::size_t>(ex.pd)];
    p.retry = ex;
    p.retry.notBefore = notBefore;
    finish(bus);
}

void OsdpControlPanel::finish(Bus &bus)
{
    Exchange &ex = bus.exchange;
    if (ex.pd >= 0)
        m_peripherals[static_cast<std::size_t>(ex.pd)].lastExchange = m_clock();
    ex.active = false;
}

void OsdpControlPanel::goOnline(int pd)
{
    Peripheral &p = m_peripherals[static_cast<std::size_t>(pd)];
    p.phase = Phase::Online;
    p.backoff = m_firstProbeDelay;
    p.missedProbe = false;
    p.lastReply = m_clock();
    OSDP_LOG(OSDP_LOG_INFO, label(pd) + " is online");
    if (p.flags & OSDP_FLAG_ENABLE_NOTIFICATION)
        notify(pd, OSDP_EVENT_NOTIFICATION_PD_STATUS, 1, 0);
}

void OsdpControlPanel::goOffline(int pd)
{
    Peripheral &p = m_peripherals[static_cast<std::size_t>(pd)];
    const bool wasOnline = p.phase == Phase::Online;
    p.phase = Phase::Offline;
    p.missedProbe = true;
    p.unanswered = false;
    p.nextSequence = 0;
    p.useCrc = true;
    p.crcConfirmed = false;
    p.probeAt = m_clock() + p.backoff;
    p.backoff = std::min(p.backoff * 2, m_maxProbeDelay);
    if (p.retry.active && p.retry.fromQueue)
        p.queue.push_front(p.retry.cmd);
    p.retry = Exchange();
    std::deque<osdp_cmd> dropped;
    dropped.swap(p.queue);
    if (!dropped.empty()) {
        OSDP_LOG(OSDP_LOG_WARNING,
                 label(pd) + ": " + std::to_string(dropped.size()) + " queued commands dropped");
    }
    const bool notifying = (p.flags & OSDP_FLAG_ENABLE_NOTIFICATION) != 0;
    if (wasOnline) {
        OSDP_LOG(OSDP_LOG_WARNING, label(pd) + " is offline");
        if (notifying)
            notify(pd, OSDP_EVENT_NOTIFICATION_PD_STATUS, 0, 0);
    }
    if (notifying) {
        for (const osdp_cmd &cmd : dropped)
            notify(pd, OSDP_EVENT_NOTIFICATION_COMMAND, cmd.id, -1);
    }
}

void OsdpControlPanel::dispatch(int pd, osdp_event &event)
{
    if (m_callback)
        m_callback(m_callbackArg, pd, &event);
}

void OsdpControlPanel::notify(int pd, osdp_event_notification_type type, int arg0, int arg1)
{
    osdp_event event;
    std::memset(&event, 0, sizeof event);
    event.type = OSDP_EVENT_NOTIFICATION;
    event.notif.type = type;
    event.notif.arg0 = arg0;
    event.notif.arg1 = arg1;
    dispatch(pd, event);
}

std::string OsdpControlPanel::label(int pd) const
{
    const Peripheral &p = m_peripherals[static_cast<std::size_t>(pd)];
    return "PD " + std::to_string(pd) + " (" + p.name + ", address " + std::to_string(p.address) +
           ")";
}
