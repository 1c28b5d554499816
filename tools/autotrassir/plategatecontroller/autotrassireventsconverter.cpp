// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "autotrassireventsconverter.h"
#include "trassirsessionwalk.h"

#include <tarncore/tarn.h>

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <map>
#include <set>

using namespace TrassirLimits;
using namespace TrassirTime;

using EventPtr = TrassirEventPtr;
using AuthPtr = TrassirAuthPtr;
using DetectedPtr = TrassirDetectedPtr;
using Group = std::shared_ptr<QList<EventPtr>>;
using RoleMap = QMap<QString, AutoTrassirCameraRole>;
using PairPtr = std::shared_ptr<TrassirAuthPair>;
using Pairs = QHash<const BaseEvent *, PairPtr>;

// later - earlier <= limit, signed: a later that lies before earlier always qualifies.
static bool notLaterThan(qint64 earlier, qint64 later, qint64 limit)
{
    // Testing the order first means withinDistance is asked only about pairs where earlier really
    // lies before later.
    return later <= earlier || withinDistance(earlier, later, limit);
}

// Records whose timestamps chain together within the window. A record joins the current group
// when it is near one of its records, else the oldest group it is near, else a new group. The
// time stamps are indexed, so a batch is grouped without scanning every group per record.
class Grouping
{
public:
    Grouping()
    {
        // One empty group exists from the start, so m_current is a valid index before the first
        // record. m_groups and m_stamps grow together and share their indexes.
        m_groups.append(std::make_shared<QList<EventPtr>>());
        m_stamps.emplace_back();
    }

    void add(const EventPtr &record)
    {
        const qint64 t = record->timestamp();
        // The current group is preferred even when an older one is near as well. Groups are not
        // merged later, so a record near two of them joins just one.
        if (!isWithin(t, m_current)) {
            const int oldest = oldestNear(t);
            if (oldest >= 0) {
                m_current = oldest;
            } else {
                m_current = int(m_groups.size());
                m_groups.append(std::make_shared<QList<EventPtr>>());
                m_stamps.emplace_back();
            }
        }
        m_groups[m_current]->append(record);
        // A zero time stamp is not indexed, so it attracts no other record. Such a record ends up
        // alone in its group: it matches no filled group, and later records find no stamp there.
        if (t != 0) {
            m_stamps[size_t(m_current)].insert(t);
            m_index.emplace(t, m_current);
        }
    }

    QList<Group> groups() const { return m_groups; }

private:
    static qint64 lowerBound(qint64 t)
    {
        // Subtracting Window from a very small t would overflow, so the bound stops at the
        // smallest qint64.
        return t < std::numeric_limits<qint64>::min() + Window ? std::numeric_limits<qint64>::min()
                                                               : t - Window;
    }

    bool isWithin(qint64 t, int group) const
    {
        // The empty first group accepts any record, even one with time 0.
        if (m_groups[group]->isEmpty())
            return true;
        if (t == 0)
            return false;
        const std::multiset<qint64> &stamps = m_stamps[size_t(group)];
        // The smallest stamp not below t - Window decides alone: if it already lies too far after
        // t, the stamps behind it lie further still.
        const auto found = stamps.lower_bound(lowerBound(t));
        return found != stamps.end() && isNear(*found, t);
    }

    // The first group in creation order near t; -1 when there is none. Only the first group
    // can be empty, and only before the first record, which then joins it as the current one.
    int oldestNear(qint64 t) const
    {
        if (t == 0)
            return -1;
        int oldest = -1;
        // The index is sorted by time, so the loop visits just the stamps around t and stops at
        // the first one too late. Group numbers follow creation order, so the smallest number is
        // the oldest group.
        for (auto it = m_index.lower_bound(lowerBound(t));
             it != m_index.end() && isNear(it->first, t); ++it) {
            if (oldest < 0 || it->second < oldest)
                oldest = it->second;
        }
        return oldest;
    }

    QList<Group> m_groups;
    std::vector<std::multiset<qint64>> m_stamps; // the non-zero time stamps of each group
    std::multimap<qint64, int> m_index;          // time stamp -> group
    // Index of the group that took the latest record.
    int m_current = 0;
};

// Each plate record of the batch to its pair: a detection and the plate read that followed
// it on its channel within the attach limit.
static Pairs authPairs(const QList<EventPtr> &events)
{
    // Keyed by raw record pointers, so the map is meaningful only while the batch keeps its
    // records alive. byChannel holds the latest pair of each channel.
    Pairs byRecord;
    QHash<QString, PairPtr> byChannel;
    for (const EventPtr &record : events) {
        if (record->eventType() == PlateDetected) {
            const auto detected = std::static_pointer_cast<PlateDetectedEvent>(record);
            const auto pair = std::make_shared<TrassirAuthPair>(TrassirAuthPair{detected, nullptr});
            byRecord.insert(record.get(), pair);
            byChannel.insert(detected->channel(), pair);
        } else if (record->eventType() == PlateAuthenticated) {
            const auto auth = std::static_pointer_cast<PlateAuthenticatedEvent>(record);
            PairPtr pair = byChannel.value(auth->channel());
            // A pair without a detection is created with its plate read set, so the second test
            // also keeps the third from dereferencing a null detection. For a detection followed
            // by two reads on one channel, the first read in time completes the pair and the
            // second opens a pair of its own.
            if (pair && !pair->authenticated &&
                notLaterThan(pair->detected->timestamp(), auth->timestamp(), AttachLimit)) {
                pair->authenticated = auth;
            } else {
                pair = std::make_shared<TrassirAuthPair>(TrassirAuthPair{nullptr, auth});
                byChannel.insert(auth->channel(), pair);
            }
            // Both records of a completed pair lead to the same object, so the detection's entry
            // shows the read that was attached later.
            byRecord.insert(record.get(), pair);
        }
    }
    return byRecord;
}

namespace {

// A raw session put in order: the plate read that asks for entry, the one that confirms the
// passage, and up to two gate movements. A time of 0 means the start or stop is absent.
struct LoginSession
{
    DetectedPtr detected;
    qint64 move1Start = 0;
    qint64 move1Stop = 0;
    AuthPtr requestAuth;
    AuthPtr confirmAuth;
    qint64 move2Start = 0;
    qint64 move2Stop = 0;

    bool hasCompleteMove() const
    {
        // Start and stop must belong to the same movement; a start in the first and a stop in the
        // second do not make a complete one.
        return (move1Start != 0 && move1Stop != 0) || (move2Start != 0 && move2Stop != 0);
    }
};

} // namespace

template <typename Record> static bool isNearRecord(qint64 t, const std::shared_ptr<Record> &record)
{
    // An absent record is near nothing.
    return record && isNear(t, record->timestamp());
}

static bool isNearOrBefore(qint64 t, const std::shared_ptr<GateStartMoveEvent> &start,
                           const std::shared_ptr<GateStopMoveEvent> &stop)
{
    // Lying before the movement qualifies at any distance; lying after it qualifies only when
    // near.
    const auto qualifies = [t](qint64 u) { return isNear(t, u) || t <= u; };
    return (start && qualifies(start->timestamp())) || (stop && qualifies(stop->timestamp()));
}

static void assignAuthentications(const TrassirRawSession &raw, LoginSession *session)
{
    const AuthPtr &a1 = raw.authenticated1;
    const AuthPtr &a2 = raw.authenticated2;
    if (a1 && a2) {
        // The earlier read is the request. With equal times the comparison is false and
        // authenticated2 becomes the request.
        const bool firstEarlier = a1->timestamp() < a2->timestamp();
        session->requestAuth = firstEarlier ? a1 : a2;
        session->confirmAuth = firstEarlier ? a2 : a1;
    } else if (a1) {
        // A lone first read is judged by the first movement if there is one: near or before it
        // means request, clearly after it means confirmation. Without a first movement it is a
        // request unless it lies near the second.
        const qint64 t = a1->timestamp();
        bool isRequest = true;
        if (raw.startMove1 || raw.stopMove1)
            isRequest = isNearOrBefore(t, raw.startMove1, raw.stopMove1);
        else
            isRequest = !(isNearRecord(t, raw.startMove2) || isNearRecord(t, raw.stopMove2));
        (isRequest ? session->requestAuth : session->confirmAuth) = a1;
    } else if (a2) {
        // A lone second read is a confirmation when near the second movement, and a request when
        // that movement exists but is not near. Without a second movement it needs the first one
        // nearby to be a request, so with no movement at all it is a confirmation.
        const qint64 t = a2->timestamp();
        bool isRequest = true;
        if (raw.startMove2 || raw.stopMove2)
            isRequest = !(isNearRecord(t, raw.startMove2) || isNearRecord(t, raw.stopMove2));
        else
            isRequest = isNearRecord(t, raw.startMove1) || isNearRecord(t, raw.stopMove1);
        (isRequest ? session->requestAuth : session->confirmAuth) = a2;
    }
}

static void assignMovements(const TrassirRawSession &raw, LoginSession *session)
{
    const qint64 tr = session->requestAuth ? session->requestAuth->timestamp() : 0;
    // Two starts are ordered by time, whichever raw field they came from; two stops are treated
    // the same way below.
    if (raw.startMove1 && raw.startMove2) {
        session->move1Start = std::min(raw.startMove1->timestamp(), raw.startMove2->timestamp());
        session->move2Start = std::max(raw.startMove1->timestamp(), raw.startMove2->timestamp());
    } else if (raw.startMove1) {
        // A single start belongs to the first movement when it came before the request or near it.
        // A start well after the request, or without any request, goes to the second.
        const qint64 ts = raw.startMove1->timestamp();
        if (session->requestAuth && (tr > ts || isNear(tr, ts)))
            session->move1Start = ts;
        else
            session->move2Start = ts;
    }
    if (raw.stopMove1 && raw.stopMove2) {
        session->move1Stop = std::min(raw.stopMove1->timestamp(), raw.stopMove2->timestamp());
        session->move2Stop = std::max(raw.stopMove1->timestamp(), raw.stopMove2->timestamp());
    } else if (raw.stopMove1) {
        // With both reads known, the confirmation is the border: for a request at 1000 and a
        // confirmation at 9000, a stop at 8000 closes the first movement and one at 9500 the
        // second. With only a request, the stop must be near it to count as first; with only a
        // confirmation, it must lie before it. With neither, it counts as first.
        const qint64 tp = raw.stopMove1->timestamp();
        bool first = true;
        if (session->requestAuth && session->confirmAuth)
            first = session->confirmAuth->timestamp() >= tp;
        else if (session->requestAuth)
            first = isNear(tr, tp);
        else if (session->confirmAuth)
            first = tp < session->confirmAuth->timestamp();
        (first ? session->move1Stop : session->move2Stop) = tp;
    }
}

static LoginSession toLoginSession(const TrassirRawSession &raw)
{
    LoginSession session;
    session.detected = raw.detected1;
    // The reads must be assigned before the movements, which are placed relative to requestAuth
    // and confirmAuth.
    assignAuthentications(raw, &session);
    assignMovements(raw, &session);
    return session;
}

// A reader whose thread is asked to end (its owner is being destroyed) stops converting:
// nobody waits for the result.
static bool stopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

static QList<LoginSession> fromEvents(const Group &group, const RoleMap &roleMap,
                                      const Pairs &pairs)
{
    TrassirSessionWalk walk(*group, roleMap, pairs);
    constexpr int checkEvery = 256;
    int sinceCheck = 0;
    for (const EventPtr &record : *group) {
        // The interruption flag is checked once per 256 records, so a large group can be left
        // midway without a check for each record.
        if (++sinceCheck == checkEvery) {
            sinceCheck = 0;
            if (stopRequested())
                return {};
        }
        walk.add(record);
    }
    // The sessions are collected after the whole group has been fed to the walk in its order.
    const QList<std::shared_ptr<TrassirRawSession>> raw = walk.sessions();
    QList<LoginSession> result;
    result.reserve(raw.size());
    for (const std::shared_ptr<TrassirRawSession> &session : raw)
        result.append(toLoginSession(*session));
    return result;
}

QList<TarnAutonomousControllerEvent>
toAutonomousEvents(const QUuid &deviceId, const QMap<QString, AutoTrassirCameraRole> &roleMap,
                   const QList<std::shared_ptr<BaseEvent>> &events)
{
    Grouping grouping;
    for (const EventPtr &record : events)
        grouping.add(record);
    // Pairs are built over the whole batch, not per group, so a detection and its read stay paired
    // even if grouping separated them.
    const Pairs pairs = authPairs(events);
    QList<LoginSession> sessions;
    const QList<Group> groups = grouping.groups();
    for (const Group &group : groups) {
        sessions.append(fromEvents(group, roleMap, pairs));
        // An interrupted fromEvents returns an empty list that looks like a group without
        // sessions. Checking the flag again here keeps a partial result from being passed on.
        if (stopRequested())
            return {};
    }

    // The millisecond time is kept beside each event as the sort key.
    QList<std::pair<qint64, TarnAutonomousControllerEvent>> stamped;
    const auto add = [&](qint64 t, Tarn::CheckPointEventType type, const QString &text) {
        stamped.append({t, TarnAutonomousControllerEvent(
                               deviceId, int(type), QDateTime::fromMSecsSinceEpoch(t), 0, text)});
    };
    // Each session yields events according to the parts it has. For example, a detection at 1000,
    // a request at 2000, a complete movement and a confirmation at 9000 give
    // IdentificationInProgress, AllowedWaitingPass and Passed at those three times.
    for (const LoginSession &session : std::as_const(sessions)) {
        const bool moved = session.hasCompleteMove();
        const AuthPtr &request = session.requestAuth;
        if (session.detected) {
            add(session.detected->timestamp(), Tarn::IdentificationInProgressEvent, QString());
            // A detection without a request is reported as started and failed at the same time
            // stamp.
            if (!request)
                add(session.detected->timestamp(), Tarn::IdentificationFailedEvent, QString());
        }
        // A request that led to neither a complete movement nor a confirmation counts as denied.
        if (request && !moved && !session.confirmAuth)
            add(request->timestamp(), Tarn::AccessDeniedEvent, request->plate());
        // A complete movement shows that the gate let the request through. Without a confirmation,
        // PassageNotMade follows, stamped with the request's time because no later read exists.
        if (request && moved) {
            add(request->timestamp(), Tarn::AllowedWaitingPassEvent, request->plate());
            if (!session.confirmAuth)
                add(request->timestamp(), Tarn::PassageNotMadeEvent, request->plate());
        }
        // A confirmation is enough for Passed, even without a request or a complete movement.
        if (session.confirmAuth)
            add(session.confirmAuth->timestamp(), Tarn::PassedEvent, session.confirmAuth->plate());
    }
    // The sort must be stable: events of one session can share a time, and
    // IdentificationInProgress has to stay ahead of IdentificationFailed, as AllowedWaitingPass
    // ahead of PassageNotMade.
    std::stable_sort(stamped.begin(), stamped.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<TarnAutonomousControllerEvent> result;
    result.reserve(stamped.size());
    for (const auto &entry : std::as_const(stamped))
        result.append(entry.second);
    return result;
}
