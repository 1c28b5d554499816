// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "osdp.h"
#include "osdpframe.h"
#include "osdpframedecoder.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The control-panel side of OSDP behind the C interface: polls the peripherals of each
// channel one exchange at a time, keeps their sequence numbers, retries, takes them offline
// after a silence and probes them back, and turns replies into events.
// One bad peripheral never stalls a bus: the peripherals take turns, an unanswered exchange
// is retried at its peripheral's next turn, and of the peripherals that are not online or did
// not answer their last exchange only one is tried per round. A queued command does not use
// up its peripheral's turn: when the peripheral's POLL is due, it follows the command at once.
// A command flagged OSDP_CMD_FLAG_AHEAD goes before the peripheral's other queued commands.
// Openings go before housekeeping: while such a command waits, peripherals that are not there
// are not probed, for at most maxProbeHold at a time; the online ones keep their turns. After a
// card read, until a flagged command has answered it, only flagged commands are sent on its
// bus: the opening is the bus's next frame. An indication for the reader while it has no
// flagged command, or cardDecided(), says the card gets no opening: the bus goes on at once.
// A card read that nothing answers holds the bus for maxCardReadHold.
class OsdpControlPanel
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // Null (and a log line) when a record is invalid or asks for a secure channel.
    static std::unique_ptr<OsdpControlPanel> create(int count, const osdp_pd_info_t *info,
                                                    Clock clock = Clock());

    void refresh();
    // See osdp_cp_finish_exchanges().
    int finishExchanges();
    // Rounded up, 0 when a refresh has work now; see osdp_cp_next_refresh_ms().
    int millisecondsToNextRefresh() const;
    void setEventCallback(cp_event_callback_t callback, void *arg);
    int submit(int pd, const osdp_cmd &cmd);
    int flush(int pd);
    // See osdp_cp_card_decided().
    int cardDecided(int pd);
    void statusMask(uint8_t *mask) const;
    bool pdId(int pd, osdp_pd_id *id) const;
    bool capability(int pd, osdp_pd_cap *cap) const;
    void setProbeBackoff(std::chrono::milliseconds first, std::chrono::milliseconds max);
    // Every panel's card read hold from the next card read on; 0 or less: maxCardReadHold.
    static void setCardReadHoldForTesting(std::chrono::milliseconds hold);
    int peripheralCount() const { return static_cast<int>(m_peripherals.size()); }

private:
    enum class Phase { Offline, Identify, Capabilities, Online };

    struct Exchange
    {
        bool active = false;
        int pd = -1;
        OsdpFrame frame;
        std::vector<uint8_t> bytes;
        std::size_t sent = 0;
        int attempts = 0;
        int busyReplies = 0;
        bool fromQueue = false;
        osdp_cmd cmd{};
        TimePoint sendAt{};
        TimePoint deadline{};
        TimePoint notBefore{}; // of a retry
    };

    struct Peripheral
    {
        std::string name;
        int address = 0;
        int baudRate = 9600;
        int flags = 0;
        std::size_t bus = 0;
        Phase phase = Phase::Identify;
        uint8_t nextSequence = 0;
        bool useCrc = true;
        bool crcConfirmed = false;
        TimePoint lastExchange{};
        TimePoint lastReply{};
        TimePoint lastPoll{};
        TimePoint probeAt{};
        std::chrono::milliseconds backoff{0};
        std::deque<osdp_cmd> queue;
        // An unanswered exchange, sent again at the peripheral's next turn (active when set).
        Exchange retry;
        bool unanswered = false;      // its last exchange went without a reply
        bool missedProbe = false;     // went offline, and has not answered since
        TimePoint decisionDueUntil{}; // its card read waits for a command until then
        osdp_pd_id id{};
        std::vector<osdp_pd_cap> caps;
    };

    struct Bus
    {
        osdp_channel channel{};
        OsdpFrameDecoder decoder;
        std::vector<int> members;
        std::size_t next = 0;
        // A peripheral that has not answered yet was tried in the round that slot next is in.
        bool probedThisRound = false;
        std::size_t nextProbe = 0;
        Exchange exchange;
        bool sendFailing = false;     // logged once until a send succeeds again
        int pollAfterCommand = -1;    // the peripheral whose command was just answered
        int cardsAwaitingCommand = 0; // card reads fetched since, until holdUntil
        TimePoint holdUntil{};
        TimePoint probeHeldSince = TimePoint::max(); // max when no probe is held
        bool cardReadHandedOn = false;               // in this refresh
    };

    explicit OsdpControlPanel(Clock clock);

    bool startNext(Bus &bus);
    bool startPollAfterCommand(Bus &bus, TimePoint now);
    void start(Bus &bus, int pd, Exchange ex, TimePoint now);
    bool prepare(Peripheral &p, TimePoint now, Exchange *ex);
    static bool isProbe(const Peripheral &p);
    static bool carriesPassageCommand(const Peripheral &p);
    static bool waitsForPassages(const Peripheral &p);
    bool passageCommandWaiting(const Bus &bus) const;
    TimePoint probesHeldUntil(const Bus &bus, TimePoint now) const;
    static TimePoint cardReadHeldUntil(const Bus &bus, TimePoint now);
    TimePoint nextStart(const Bus &bus) const;
    static TimePoint dueAt(const Peripheral &p);
    std::size_t probeChoice(const Bus &bus, TimePoint now, bool triesHeld) const;
    bool advance(Bus &bus);
    bool transmit(Bus &bus);
    bool consumeFrames(Bus &bus);
    void handleReply(Bus &bus, const OsdpFrame &reply);
    void handleNak(Bus &bus, uint8_t code);
    void handleSilence(Bus &bus);
    void handleBusy(Bus &bus);
    void retryLater(Bus &bus, TimePoint notBefore);
    void holdProbesForCardRead(Bus &bus, Peripheral &reader);
    void noteDecision(Peripheral &p, const osdp_cmd &cmd);
    void endCardHold(Peripheral &p);
    static void passageCommandGone(Bus &bus, const Exchange &ex);
    void completeCommand(Peripheral &p, const Exchange &ex, const OsdpFrame &reply);
    void finish(Bus &bus);
    void resend(Exchange &ex, TimePoint when);
    void rebuild(Exchange &ex, const Peripheral &p);
    void goOnline(int pd);
    void goOffline(int pd);
    void dispatch(int pd, osdp_event &event);
    void notify(int pd, osdp_event_notification_type type, int arg0, int arg1);
    std::string label(int pd) const;

    Clock m_clock;
    std::vector<Peripheral> m_peripherals;
    std::vector<Bus> m_buses;
    cp_event_callback_t m_callback = nullptr;
    void *m_callbackArg = nullptr;
    std::chrono::milliseconds m_firstProbeDelay;
    std::chrono::milliseconds m_maxProbeDelay;
};
