// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "autotrassireventsconverter.h"

#include <tarncore/tarn.h>

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <map>
#include <set>

using namespace TrassirLimits;

using EventPtr = std::shared_ptr<BaseEvent>;
using DetectedPtr = std::shared_ptr<PlateDetectedEvent>;
using AuthPtr = std::shared_ptr<PlateAuthenticatedEvent>;
using StartPtr = std::shared_ptr<GateStartMoveEvent>;
using StopPtr = std::shared_ptr<GateStopMoveEvent>;
using Group = std::shared_ptr<QList<EventPtr>>;
using RoleMap = QMap<QString, AutoTrassirCameraRole>;

// |a - b| <= limit without overflowing on hostile time stamps.
static bool withinDistance(qint64 a, qint64 b, qint64 limit)
{
    if (a > b)
        std::swap(a, b);
    return quint64(b) - quint64(a) <= quint64(limit);
}

static bool isNear(qint64 a, qint64 b)
{
    return a != 0 && b != 0 && withinDistance(a, b, Window);
}

// later - earlier <= limit, signed: a later that lies before earlier always qualifies.
static bool notLaterThan(qint64 earlier, qint64 later, qint64 limit)
{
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
        m_groups.append(std::make_shared<QList<EventPtr>>());
        m_stamps.emplace_back();
    }

    void add(const EventPtr &record)
    {
        const qint64 t = record->timestamp();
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
        if (t != 0) {
            m_stamps[size_t(m_current)].insert(t);
            m_index.emplace(t, m_current);
        }
    }

    QList<Group> groups() const { return m_groups; }

private:
    static qint64 lowerBound(qint64 t)
    {
        return t < std::numeric_limits<qint64>::min() + Window ? std::numeric_limits<qint64>::min()
                                                               : t - Window;
    }

    bool isWithin(qint64 t, int group) const
    {
        if (m_groups[group]->isEmpty())
            return true;
        if (t == 0)
            return false;
        const std::multiset<qint64> &stamps = m_stamps[size_t(group)];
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
    int m_current = 0;
};

namespace {

// A plate detection and the authentication that followed it on its channel; either may be
// missing. Every plate record of a batch lies in exactly one pair.
class AuthPairs
{
public:
    struct AuthPair
    {
        DetectedPtr detected;
        AuthPtr authenticated;

        bool canBeInOneSession(const std::shared_ptr<AuthPair> &other) const
        {
            return other && authenticated && other->authenticated &&
                   withinDistance(authenticated->timestamp(), other->authenticated->timestamp(),
                                  PairLimit) &&
                   authenticated->channel() != other->authenticated->channel() &&
                   authenticated->plate() == other->authenticated->plate();
        }
    };
    using PairPtr = std::shared_ptr<AuthPair>;

    explicit AuthPairs(const QList<EventPtr> &events)
    {
        QHash<QString, PairPtr> byChannel;
        for (const EventPtr &record : events) {
            if (record->eventType() == PlateDetected) {
                const auto detected = std::static_pointer_cast<PlateDetectedEvent>(record);
                const auto pair = std::make_shared<AuthPair>(AuthPair{detected, nullptr});
                m_pairs.append(pair);
                m_byRecord.insert(record.get(), pair);
                byChannel.insert(detected->channel(), pair);
            } else if (record->eventType() == PlateAuthenticated) {
                const auto auth = std::static_pointer_cast<PlateAuthenticatedEvent>(record);
                PairPtr pair = byChannel.value(auth->channel());
                if (pair && !pair->authenticated &&
                    notLaterThan(pair->detected->timestamp(), auth->timestamp(), AttachLimit)) {
                    pair->authenticated = auth;
                } else {
                    pair = std::make_shared<AuthPair>(AuthPair{nullptr, auth});
                    m_pairs.append(pair);
                    byChannel.insert(auth->channel(), pair);
                }
                m_byRecord.insert(record.get(), pair);
            }
        }
    }

    PairPtr find(const DetectedPtr &record) const { return m_byRecord.value(record.get()); }
    PairPtr find(const AuthPtr &record) const { return m_byRecord.value(record.get()); }

private:
    QList<PairPtr> m_pairs;
    QHash<const BaseEvent *, PairPtr> m_byRecord;
};

// A session while it is built.
struct LoginSessionRaw
{
    DetectedPtr detected1;
    DetectedPtr detected2;
    AuthPtr authenticated1;
    AuthPtr authenticated2;
    StartPtr startMove1;
    StartPtr startMove2;
    StopPtr stopMove1;
    StopPtr stopMove2;
};
using LoginSessionRawPtr = std::shared_ptr<LoginSessionRaw>;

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
        return (move1Start != 0 && move1Stop != 0) || (move2Start != 0 && move2Stop != 0);
    }
};

} // namespace

using Sessions = QList<LoginSessionRawPtr>;

static LoginSessionRawPtr appendSession(Sessions *sessions)
{
    sessions->append(std::make_shared<LoginSessionRaw>());
    return sessions->constLast();
}

static LoginSessionRawPtr handleStartMove(const EventPtr &record, LoginSessionRawPtr &current,
                                          Sessions *sessions)
{
    if (!record || record->eventType() != GateStartMove) {
        qWarning() << "event is not GateStartMoveEvent";
        return current;
    }
    const auto start = std::static_pointer_cast<GateStartMoveEvent>(record);
    LoginSessionRawPtr chosen;
    for (auto it = sessions->crbegin(); it != sessions->crend(); ++it) {
        const LoginSessionRawPtr &session = *it;
        if (session->startMove2 || session->stopMove2)
            continue;
        if (session->startMove1 || session->stopMove1) {
            session->startMove2 = start;
            return session;
        }
        if (!chosen || (!chosen->authenticated1 && session->authenticated1) ||
            (!chosen->authenticated2 && session->authenticated2))
            chosen = session;
    }
    if (!chosen) {
        chosen = appendSession(sessions);
        chosen->startMove1 = start;
    } else if (chosen->detected2 || chosen->authenticated2) {
        chosen->startMove2 = start;
    } else {
        chosen->startMove1 = start;
    }
    return chosen;
}

static LoginSessionRawPtr handleStopMove(const EventPtr &record, LoginSessionRawPtr &current,
                                         Sessions *sessions)
{
    if (!record || record->eventType() != GateStopMove) {
        qWarning() << "event is not GateStopMoveEvent";
        return current;
    }
    const auto stop = std::static_pointer_cast<GateStopMoveEvent>(record);
    const qint64 t = stop->timestamp();
    if (current->startMove2 && !current->stopMove2) {
        current->stopMove2 = stop;
        return current;
    }
    if (current->startMove1 && !current->stopMove1) {
        current->stopMove1 = stop;
        return current;
    }
    for (auto it = sessions->crbegin(); it != sessions->crend(); ++it) {
        const LoginSessionRawPtr &session = *it;
        if (session->stopMove1 && session->stopMove2)
            continue;
        if (session->startMove2 && isNear(session->startMove2->timestamp(), t)) {
            session->stopMove2 = stop;
            return session;
        }
        if (session->startMove1 && isNear(session->startMove1->timestamp(), t)) {
            session->stopMove1 = stop;
            return session;
        }
    }
    LoginSessionRawPtr session = appendSession(sessions);
    session->stopMove1 = stop;
    return session;
}

static bool admits(const RoleMap &roleMap, const QString &channel)
{
    return roleMap.value(channel, UnusedCameraRole) != UnusedCameraRole;
}

// Offers the record to the current session, then to the sessions from the newest on; the
// first that takes it becomes current, else a new session made by create.
template <typename Accepts, typename Create>
static LoginSessionRawPtr offer(LoginSessionRawPtr &current, Sessions *sessions,
                                const Accepts &accepts, const Create &create)
{
    if (accepts(*current))
        return current;
    for (auto it = sessions->crbegin(); it != sessions->crend(); ++it) {
        if (accepts(**it))
            return *it;
    }
    LoginSessionRawPtr session = appendSession(sessions);
    create(*session);
    return session;
}

static LoginSessionRawPtr handleDetected(const EventPtr &record, LoginSessionRawPtr &current,
                                         const RoleMap &roleMap, const AuthPairs &pairs,
                                         Sessions *sessions)
{
    if (!record || record->eventType() != PlateDetected) {
        qWarning() << "event is not PlateDetectedEvent";
        return current;
    }
    const auto detected = std::static_pointer_cast<PlateDetectedEvent>(record);
    if (!admits(roleMap, detected->channel()))
        return current;
    const auto accepts = [&](LoginSessionRaw &session) {
        if (!session.detected1) {
            session.detected1 = detected;
            return true;
        }
        if (session.authenticated1 && !session.detected2 && !session.authenticated2 &&
            !session.startMove2 && !session.stopMove2) {
            const AuthPairs::PairPtr own = pairs.find(detected);
            const AuthPairs::PairPtr first = pairs.find(session.detected1);
            if (own && first && own->canBeInOneSession(first)) {
                session.detected2 = detected;
                return true;
            }
        }
        return false;
    };
    return offer(current, sessions, accepts,
                 [&](LoginSessionRaw &session) { session.detected1 = detected; });
}

static LoginSessionRawPtr handleAuth(const EventPtr &record, LoginSessionRawPtr &current,
                                     const RoleMap &roleMap, const AuthPairs &pairs,
                                     Sessions *sessions)
{
    if (!record || record->eventType() != PlateAuthenticated) {
        qWarning() << "event is not PlateAuthenticatedEvent";
        return current;
    }
    const auto auth = std::static_pointer_cast<PlateAuthenticatedEvent>(record);
    if (!admits(roleMap, auth->channel()))
        return current;
    const auto accepts = [&](LoginSessionRaw &session) {
        if (!session.authenticated1 && !session.detected1) {
            session.authenticated1 = auth;
            return true;
        }
        if (!session.authenticated1 && session.detected1->channel() == auth->channel() &&
            session.detected1->timestamp() <= auth->timestamp() &&
            isNear(session.detected1->timestamp(), auth->timestamp())) {
            session.authenticated1 = auth;
            return true;
        }
        const AuthPairs::PairPtr other =
            session.detected1 ? pairs.find(session.detected1) : pairs.find(session.authenticated1);
        const AuthPairs::PairPtr own =
            session.detected2 ? pairs.find(session.detected2) : pairs.find(auth);
        if (own && own->canBeInOneSession(other)) {
            session.authenticated2 = auth;
            return true;
        }
        return false;
    };
    return offer(current, sessions, accepts,
                 [&](LoginSessionRaw &session) { session.authenticated1 = auth; });
}

template <typename Record> static bool isNearRecord(qint64 t, const std::shared_ptr<Record> &record)
{
    return record && isNear(t, record->timestamp());
}

static bool isNearOrBefore(qint64 t, const std::shared_ptr<GateStartMoveEvent> &start,
                           const std::shared_ptr<GateStopMoveEvent> &stop)
{
    const auto qualifies = [t](qint64 u) { return isNear(t, u) || t <= u; };
    return (start && qualifies(start->timestamp())) || (stop && qualifies(stop->timestamp()));
}

static void assignAuthentications(const LoginSessionRaw &raw, LoginSession *session)
{
    const AuthPtr &a1 = raw.authenticated1;
    const AuthPtr &a2 = raw.authenticated2;
    if (a1 && a2) {
        const bool firstEarlier = a1->timestamp() < a2->timestamp();
        session->requestAuth = firstEarlier ? a1 : a2;
        session->confirmAuth = firstEarlier ? a2 : a1;
    } else if (a1) {
        const qint64 t = a1->timestamp();
        bool isRequest = true;
        if (raw.startMove1 || raw.stopMove1)
            isRequest = isNearOrBefore(t, raw.startMove1, raw.stopMove1);
        else
            isRequest = !(isNearRecord(t, raw.startMove2) || isNearRecord(t, raw.stopMove2));
        (isRequest ? session->requestAuth : session->confirmAuth) = a1;
    } else if (a2) {
        const qint64 t = a2->timestamp();
        bool isRequest = true;
        if (raw.startMove2 || raw.stopMove2)
            isRequest = !(isNearRecord(t, raw.startMove2) || isNearRecord(t, raw.stopMove2));
        else
            isRequest = isNearRecord(t, raw.startMove1) || isNearRecord(t, raw.stopMove1);
        (isRequest ? session->requestAuth : session->confirmAuth) = a2;
    }
}

static void assignMovements(const LoginSessionRaw &raw, LoginSession *session)
{
    const qint64 tr = session->requestAuth ? session->requestAuth->timestamp() : 0;
    if (raw.startMove1 && raw.startMove2) {
        session->move1Start = std::min(raw.startMove1->timestamp(), raw.startMove2->timestamp());
        session->move2Start = std::max(raw.startMove1->timestamp(), raw.startMove2->timestamp());
    } else if (raw.startMove1) {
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

static LoginSession toLoginSession(const LoginSessionRaw &raw)
{
    LoginSession session;
    session.detected = raw.detected1;
    assignAuthentications(raw, &session);
    assignMovements(raw, &session);
    return session;
}

// A reader whose thread is asked to end (its owner is being destroyed) stops converting: the
// session walk grows with the square of a window's records, and nobody waits for the result.
static bool stopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

static QList<LoginSession> fromEvents(const Group &group, const RoleMap &roleMap,
                                      const AuthPairs &pairs)
{
    Sessions sessions;
    LoginSessionRawPtr current = appendSession(&sessions);
    constexpr int checkEvery = 256;
    int sinceCheck = 0;
    for (const EventPtr &record : *group) {
        if (++sinceCheck == checkEvery) {
            sinceCheck = 0;
            if (stopRequested())
                return {};
        }
        switch (record->eventType()) {
        case GateStartMove:
            current = handleStartMove(record, current, &sessions);
            break;
        case GateStopMove:
            current = handleStopMove(record, current, &sessions);
            break;
        case PlateDetected:
            current = handleDetected(record, current, roleMap, pairs, &sessions);
            break;
        case PlateAuthenticated:
            current = handleAuth(record, current, roleMap, pairs, &sessions);
            break;
        }
    }
    QList<LoginSession> result;
    result.reserve(sessions.size());
    for (const LoginSessionRawPtr &session : std::as_const(sessions))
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
    const AuthPairs pairs(events);
    QList<LoginSession> sessions;
    const QList<Group> groups = grouping.groups();
    for (const Group &group : groups) {
        sessions.append(fromEvents(group, roleMap, pairs));
        if (stopRequested())
            return {};
    }

    QList<std::pair<qint64, TarnAutonomousControllerEvent>> stamped;
    const auto add = [&](qint64 t, Tarn::CheckPointEventType type, const QString &text) {
        stamped.append({t, TarnAutonomousControllerEvent(
                               deviceId, int(type), QDateTime::fromMSecsSinceEpoch(t), 0, text)});
    };
    for (const LoginSession &session : std::as_const(sessions)) {
        const bool moved = session.hasCompleteMove();
        const AuthPtr &request = session.requestAuth;
        if (session.detected) {
            add(session.detected->timestamp(), Tarn::IdentificationInProgressEvent, QString());
            if (!request)
                add(session.detected->timestamp(), Tarn::IdentificationFailedEvent, QString());
        }
        if (request && !moved && !session.confirmAuth)
            add(request->timestamp(), Tarn::AccessDeniedEvent, request->plate());
        if (request && moved) {
            add(request->timestamp(), Tarn::AllowedWaitingPassEvent, request->plate());
            if (!session.confirmAuth)
                add(request->timestamp(), Tarn::PassageNotMadeEvent, request->plate());
        }
        if (session.confirmAuth)
            add(session.confirmAuth->timestamp(), Tarn::PassedEvent, session.confirmAuth->plate());
    }
    std::stable_sort(stamped.begin(), stamped.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<TarnAutonomousControllerEvent> result;
    result.reserve(stamped.size());
    for (const auto &entry : std::as_const(stamped))
        result.append(entry.second);
    return result;
}
