// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "trassirsessionwalk.h"

#include <QSet>

#include <algorithm>
#include <limits>

using namespace TrassirLimits;
using namespace TrassirTime;
using PairPtr = std::shared_ptr<TrassirAuthPair>;
using StartPtr = std::shared_ptr<GateStartMoveEvent>;
using StopPtr = std::shared_ptr<GateStopMoveEvent>;

// Assigns gate and plate records to sessions one record at a time. The constructor sorts the whole
// group's keys in advance and gives the records fixed leaves, so add() must be fed from that same
// group: the searches by time stamp or plate cannot find a record without a leaf. add() passes a
// record to the handler of its type, which picks a session, stores the record there and calls
// refresh(), so that the indexes match the session before the next look-up. The chosen session
// becomes m_current, which stops, detections and reads try first.
bool TrassirAuthPair::canBeInOneSession(const PairPtr &other) const
{
    return other && authenticated && other->authenticated &&
           withinDistance(authenticated->timestamp(), other->authenticated->timestamp(),
                          PairLimit) &&
           authenticated->channel() != other->authenticated->channel() &&
           authenticated->plate() == other->authenticated->plate();
}

// The largest value over a range of leaves, each -1 until set.
class TrassirSessionWalk::MaxTree
{
public:
    // A segment tree in one array: node n has the children 2n and 2n+1, and the leaves begin at
    // m_leaves. With 3 leaves they are nodes 3 to 5, node 2 covers 4 and 5, and node 1 covers 2
    // and 3. The leaf count need not be a power of two, since the maximum does not depend on the
    // order of its operands.
    explicit MaxTree(size_t leaves) : m_leaves(leaves), m_nodes(2 * leaves, -1) {}

    void set(size_t leaf, int value)
    {
        size_t node = leaf + m_leaves;
        m_nodes[node] = value;
        // Recomputes the parents up to node 1, so a leaf set back to -1 also lowers the maxima
        // above it.
        for (node /= 2; node >= 1; node /= 2)
            m_nodes[node] = std::max(m_nodes[2 * node], m_nodes[2 * node + 1]);
    }

    // Over the leaves [first, last).
    int max(size_t first, size_t last) const
    {
        int result = -1;
        // Climbs from both ends at once, taking a node whenever its parent would reach outside the
        // range. For [0, 3) of 3 leaves, first = 3 is odd, so node 3 is taken; one level up last =
        // 3 is odd, so node 2 is taken, and the two ends meet. An empty range gives -1.
        for (first += m_leaves, last += m_leaves; first < last; first /= 2, last /= 2) {
            if (first & 1)
                result = std::max(result, m_nodes[first++]);
            if (last & 1)
                result = std::max(result, m_nodes[--last]);
        }
        return result;
    }

private:
    size_t m_leaves;
    std::vector<int> m_nodes;
};

static qint64 lowerEnd(qint64 t, qint64 limit)
{
    // Clamps rather than wraps: a time stamp 5 above the smallest qint64 with a limit of 10 yields
    // the smallest qint64. The comparison adds the limit to the minimum because t - limit could
    // itself overflow.
    return t < std::numeric_limits<qint64>::min() + limit ? std::numeric_limits<qint64>::min()
                                                          : t - limit;
}

static qint64 upperEnd(qint64 t, qint64 limit)
{
    return t > std::numeric_limits<qint64>::max() - limit ? std::numeric_limits<qint64>::max()
                                                          : t + limit;
}

static int newest(const std::set<int> &sessions)
{
    // Sessions are numbered in order of creation, so the largest number is the newest session.
    return sessions.empty() ? -1 : *sessions.rbegin();
}

// Sorts the keys with their records, numbers the records' leaves in that order and returns
// the sorted keys.
template <typename Key, typename Less>
static std::vector<Key> sortedLeaves(std::vector<std::pair<Key, const BaseEvent *>> entries,
                                     const Less &less, QHash<const BaseEvent *, int> *leaves)
{
    // The sort is stable, so records with equal keys keep the order of the group, and each entry
    // still has its own leaf.
    std::stable_sort(entries.begin(), entries.end(),
                     [&less](const auto &a, const auto &b) { return less(a.first, b.first); });
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (const auto &entry : entries) {
        leaves->insert(entry.second, int(keys.size()));
        keys.push_back(entry.first);
    }
    return keys;
}

template <typename Key> static bool pairLess(const Key &a, const Key &b)
{
    // Time comes last, so the records of one plate on one channel within a time window are
    // neighbours, and two binary searches delimit them.
    if (a.plate != b.plate)
        return a.plate < b.plate;
    if (a.channel != b.channel)
        return a.channel < b.channel;
    return a.time < b.time;
}

template <typename Key> static bool channelLess(const Key &a, const Key &b)
{
    return a.channel != b.channel ? a.channel < b.channel : a.time < b.time;
}

TrassirSessionWalk::TrassirSessionWalk(const QList<TrassirEventPtr> &group,
                                       const QMap<QString, AutoTrassirCameraRole> &roleMap,
                                       const QHash<const BaseEvent *, PairPtr> &pairs)
    : m_roleMap(roleMap), m_pairs(pairs)
{
    // The role map and the pairs are held by reference, so both must outlive this object.
    std::vector<std::pair<qint64, const BaseEvent *>> starts;
    std::vector<std::pair<ChannelKey, const BaseEvent *>> detections;
    std::vector<std::pair<PairKey, const BaseEvent *>> plates;
    QSet<QString> channels;
    for (const TrassirEventPtr &record : group) {
        const qint64 t = record->timestamp();
        if (record->eventType() == GateStartMove && t != 0)
            starts.emplace_back(t, record.get());
        if (record->eventType() == PlateDetected && t != 0) {
            const auto *detected = static_cast<const PlateDetectedEvent *>(record.get());
            detections.emplace_back(ChannelKey{detected->channel(), t}, record.get());
        }
        if (record->eventType() == PlateDetected || record->eventType() == PlateAuthenticated) {
            const PairPtr own = pair(record.get());
            // A detection is filed under the plate read of its pair, which may lie later in the
            // group. Pairs without a read get no leaf here, as canBeInOneSession() would refuse
            // them anyway.
            if (own && own->authenticated) {
                const TrassirAuthPtr &auth = own->authenticated;
                plates.emplace_back(PairKey{auth->plate(), auth->channel(), auth->timestamp()},
                                    record.get());
                // newestByPair() searches these channels one by one. Unused ones can be left out
                // because add() drops their records.
                if (m_roleMap.value(auth->channel(), UnusedCameraRole) != UnusedCameraRole)
                    channels.insert(auth->channel());
            }
        }
    }
    m_startKeys = sortedLeaves(std::move(starts), std::less<qint64>(), &m_startLeaves);
    m_channelKeys = sortedLeaves(std::move(detections), channelLess<ChannelKey>, &m_channelLeaves);
    m_pairKeys = sortedLeaves(std::move(plates), pairLess<PairKey>, &m_pairLeaves);
    m_pairChannels = channels.values();
    m_starts = std::make_unique<MaxTree>(m_startKeys.size());
    m_waitingForPlate = std::make_unique<MaxTree>(m_channelKeys.size());
    m_openForSecondDetection = std::make_unique<MaxTree>(m_pairKeys.size());
    m_openForSecondPlate = std::make_unique<MaxTree>(m_pairKeys.size());
    // Needs the four trees above, since append() calls refresh(), which writes to them. Starting
    // with one empty session keeps m_current a valid index at all times.
    m_current = append();
}

// Defaulted here and not in the header because the unique_ptr members need the complete MaxTree to
// destroy it.
TrassirSessionWalk::~TrassirSessionWalk() = default;

PairPtr TrassirSessionWalk::pair(const BaseEvent *record) const
{
    // Gives null for a record that has no pair, so callers test the result before using it.
    return m_pairs.value(record);
}

int TrassirSessionWalk::append()
{
    m_sessions.append(std::make_shared<TrassirRawSession>());
    const int session = int(m_sessions.size()) - 1;
    refresh(session);
    return session;
}

void TrassirSessionWalk::setLeaf(MaxTree &tree, const QHash<const BaseEvent *, int> &leaves,
                                 const BaseEvent *record, int value)
{
    const auto leaf = leaves.constFind(record);
    // An empty slot of a session arrives as null, and a record left out of the keys, such as a
    // start with time stamp 0, has no leaf. Both are skipped.
    if (record && leaf != leaves.cend())
        tree.set(size_t(*leaf), value);
}

static void place(std::set<int> &set, int session, bool member)
{
    if (member)
        set.insert(session);
    else
        set.erase(session);
}

// Puts the session into the indexes its state now calls for. Only the session's own records
// have leaves that name it: a start, a first detection or a first read is never taken back.
void TrassirSessionWalk::refresh(int session)
{
    const TrassirRawSession &s = *m_sessions.at(session);
    const bool secondMovement = s.startMove2 || s.stopMove2;
    const bool firstMovement = s.startMove1 || s.stopMove1;
    place(m_firstMovementOnly, session, firstMovement && !secondMovement);
    // Two bits that index m_withoutMovement: a session with only its second read gives 2, one with
    // both gives 3. The second can be there without the first when a read on another channel joins
    // a session that has just a detection.
    const int reads = (s.authenticated1 ? 1 : 0) | (s.authenticated2 ? 2 : 0);
    for (int i = 0; i < 4; ++i)
        place(m_withoutMovement[i], session, !firstMovement && !secondMovement && i == reads);
    place(m_withoutDetection, session, !s.detected1);
    place(m_withoutPlateOrDetection, session, !s.detected1 && !s.authenticated1);
    // Such a session takes a read whatever the read's own pair is, because addAuthenticated() then
    // compares the pairs of the two detections.
    place(m_withSecondDetection, session,
          s.detected2 && pair(s.detected2.get()) &&
              pair(s.detected2.get())->canBeInOneSession(pair(s.detected1.get())));

    const int stopsOpen = s.stopMove1 && s.stopMove2 ? -1 : session;
    setLeaf(*m_starts, m_startLeaves, s.startMove1.get(), stopsOpen);
    setLeaf(*m_starts, m_startLeaves, s.startMove2.get(), stopsOpen);
    setLeaf(*m_waitingForPlate, m_channelLeaves, s.detected1.get(),
            s.authenticated1 ? -1 : session);
    // Mirrors the test for a second detection in addDetected() and must change with it; otherwise
    // the index offers sessions that refuse the record or hides some that would take it.
    const bool openForDetection =
        s.authenticated1 && !s.detected2 && !s.authenticated2 && !s.startMove2 && !s.stopMove2;
    setLeaf(*m_openForSecondDetection, m_pairLeaves, s.detected1.get(),
            openForDetection ? session : -1);
    const int openForPlate = s.detected2 ? -1 : session;
    // The session is found through the record that addAuthenticated() compares with: the first
    // detection if there is one, else the first read. When a detection joins a session that began
    // with a read, the read's leaf is cleared so that the old key no longer finds it.
    if (s.detected1) {
        setLeaf(*m_openForSecondPlate, m_pairLeaves, s.detected1.get(), openForPlate);
        setLeaf(*m_openForSecondPlate, m_pairLeaves, s.authenticated1.get(), -1);
    } else {
        setLeaf(*m_openForSecondPlate, m_pairLeaves, s.authenticated1.get(), openForPlate);
    }
}

// The session a gate start joins among those without movement: scanning from the newest, the
// first one is taken, then any older one that has a plate read the taken one lacks. That ends
// at the newest session with both reads; else at the newest session of the oldest run of one
// kind of read (first only, second only), sessions without reads not counting.
int TrassirSessionWalk::newestWithoutMovement() const
{
    const std::set<int> &none = m_withoutMovement[0];
    const std::set<int> &first = m_withoutMovement[1];
    const std::set<int> &second = m_withoutMovement[2];
    const std::set<int> &both = m_withoutMovement[3];
    if (!both.empty())
        return newest(both);
    // With no reads anywhere the newest empty-handed session is taken, or -1 results if there is
    // none either.
    if (first.empty() && second.empty())
        return newest(none);
    const bool firstIsOldest =
        second.empty() || (!first.empty() && *first.begin() < *second.begin());
    const std::set<int> &run = firstIsOldest ? first : second;
    const std::set<int> &other = firstIsOldest ? second : first;
    // The run ends where the other kind first appears. With first reads in sessions 2, 5 and 8 and
    // a second read in 7, end is 7, lower_bound finds 8 and the one before it is 5. The run starts
    // below end, so stepping back stays inside the set.
    const int end = other.empty() ? std::numeric_limits<int>::max() : *other.begin();
    return *std::prev(run.lower_bound(end));
}

// The newest session in tree whose key read has auth's plate on another channel, at most the
// pair limit away.
int TrassirSessionWalk::newestByPair(const MaxTree &tree, const TrassirAuthPtr &auth) const
{
    if (!auth)
        return -1;
    int result = -1;
    const qint64 t = auth->timestamp();
    // Channel sorts before time, so a time window is one contiguous range only within a single
    // channel, and each channel needs its own search.
    for (const QString &channel : m_pairChannels) {
        if (channel == auth->channel())
            continue;
        const PairKey low{auth->plate(), channel, lowerEnd(t, PairLimit)};
        const PairKey high{auth->plate(), channel, upperEnd(t, PairLimit)};
        const auto first =
            std::lower_bound(m_pairKeys.cbegin(), m_pairKeys.cend(), low, pairLess<PairKey>);
        const auto last = std::upper_bound(first, m_pairKeys.cend(), high, pairLess<PairKey>);
        result = std::max(result, tree.max(size_t(first - m_pairKeys.cbegin()),
                                           size_t(last - m_pairKeys.cbegin())));
    }
    return result;
}

int TrassirSessionWalk::addStartMove(const StartPtr &start)
{
    // Unlike the other handlers, this one does not try the current session first. The newest
    // session with a first movement and no second takes the start as its second movement.
    int chosen = newest(m_firstMovementOnly);
    if (chosen >= 0) {
        m_sessions.at(chosen)->startMove2 = start;
    } else {
        chosen = newestWithoutMovement();
        if (chosen < 0)
            chosen = append();
        TrassirRawSession &session = *m_sessions.at(chosen);
        // A second detection or read already present makes this the second start, leaving the
        // first movement empty.
        if (session.detected2 || session.authenticated2)
            session.startMove2 = start;
        else
            session.startMove1 = start;
    }
    refresh(chosen);
    return chosen;
}

int TrassirSessionWalk::addStopMove(const StopPtr &stop)
{
    TrassirRawSession &current = *m_sessions.at(m_current);
    // The second start is tried first, so a stop closes the latest open movement of the current
    // session.
    if (current.startMove2 && !current.stopMove2) {
        current.stopMove2 = stop;
    } else if (current.startMove1 && !current.stopMove1) {
        current.stopMove1 = stop;
    } else {
        const qint64 t = stop->timestamp();
        int chosen = -1;
        if (t != 0) {
            // The window reaches to both sides of the stop, so a start stamped somewhat later than
            // its stop is still found. Time stamp 0 is excluded above, as such starts have no
            // leaf.
            const auto first =
                std::lower_bound(m_startKeys.cbegin(), m_startKeys.cend(), lowerEnd(t, Window));
            const auto last = std::upper_bound(first, m_startKeys.cend(), upperEnd(t, Window));
            chosen = m_starts->max(size_t(first - m_startKeys.cbegin()),
                                   size_t(last - m_startKeys.cbegin()));
        }
        if (chosen < 0) {
            // A stop without a start opens a session of its own. It counts as a first movement, so
            // the next start can join it as startMove2.
            chosen = append();
            m_sessions.at(chosen)->stopMove1 = stop;
        } else {
            TrassirRawSession &session = *m_sessions.at(chosen);
            if (session.startMove2 && isNear(session.startMove2->timestamp(), t))
                session.stopMove2 = stop;
            else
                session.stopMove1 = stop;
        }
        refresh(chosen);
        return chosen;
    }
    refresh(m_current);
    return m_current;
}

static bool admits(const QMap<QString, AutoTrassirCameraRole> &roleMap, const QString &channel)
{
    // A channel missing from the map counts as unused.
    return roleMap.value(channel, UnusedCameraRole) != UnusedCameraRole;
}

// The current session if it takes the record, else the newest candidate (which takes it), else
// a new session made by create.
template <typename Accepts, typename Candidate, typename Create>
int TrassirSessionWalk::offer(const Accepts &accepts, const Candidate &newestCandidate,
                              const Create &create)
{
    int chosen = m_current;
    // accepts does more than test: it stores the record when it returns true, so it must be called
    // just once on a session that takes it.
    if (!accepts(*m_sessions.at(chosen))) {
        chosen = newestCandidate();
        if (chosen < 0) {
            chosen = append();
            create(*m_sessions.at(chosen));
        } else {
            // Called outside the assertion because Q_ASSERT drops its expression in release
            // builds, and the record would then not be stored.
            const bool taken = accepts(*m_sessions.at(chosen));
            Q_ASSERT(taken);
            Q_UNUSED(taken);
        }
    }
    refresh(chosen);
    return chosen;
}

int TrassirSessionWalk::addDetected(const TrassirDetectedPtr &detected)
{
    const auto accepts = [&](TrassirRawSession &session) {
        if (!session.detected1) {
            session.detected1 = detected;
            return true;
        }
        if (session.authenticated1 && !session.detected2 && !session.authenticated2 &&
            !session.startMove2 && !session.stopMove2) {
            // The second detection is judged by the plate read of its pair, which the walk may not
            // have reached yet.
            const PairPtr own = pair(detected.get());
            if (own && own->canBeInOneSession(pair(session.detected1.get()))) {
                session.detected2 = detected;
                return true;
            }
        }
        return false;
    };
    return offer(
        accepts,
        [&] {
            const PairPtr own = pair(detected.get());
            // Both indexes yield the newest session of their kind, so the larger number is the
            // newest session that can take the detection.
            return std::max(newest(m_withoutDetection),
                            own ? newestByPair(*m_openForSecondDetection, own->authenticated) : -1);
        },
        [&](TrassirRawSession &session) { session.detected1 = detected; });
}

int TrassirSessionWalk::addAuthenticated(const TrassirAuthPtr &auth)
{
    const auto accepts = [&](TrassirRawSession &session) {
        if (!session.authenticated1 && !session.detected1) {
            session.authenticated1 = auth;
            return true;
        }
        // detected1 is set here, because a session with neither record was taken above. The read
        // must not be older than the detection it completes.
        if (!session.authenticated1 && session.detected1->channel() == auth->channel() &&
            session.detected1->timestamp() <= auth->timestamp() &&
            isNear(session.detected1->timestamp(), auth->timestamp())) {
            session.authenticated1 = auth;
            return true;
        }
        const PairPtr other =
            session.detected1 ? pair(session.detected1.get()) : pair(session.authenticated1.get());
        // Once there is a second detection, its pair stands in for the pair of the read.
        const PairPtr own = session.detected2 ? pair(session.detected2.get()) : pair(auth.get());
        if (own && own->canBeInOneSession(other)) {
            session.authenticated2 = auth;
            return true;
        }
        return false;
    };
    return offer(
        accepts,
        [&] {
            const qint64 t = auth->timestamp();
            int waiting = -1;
            if (t != 0) {
                const ChannelKey low{auth->channel(), lowerEnd(t, Window)};
                // The range ends at the read's own time stamp, since a detection after the read is
                // refused by accepts.
                const ChannelKey high{auth->channel(), t};
                const auto first = std::lower_bound(m_channelKeys.cbegin(), m_channelKeys.cend(),
                                                    low, channelLess<ChannelKey>);
                const auto last =
                    std::upper_bound(first, m_channelKeys.cend(), high, channelLess<ChannelKey>);
                waiting = m_waitingForPlate->max(size_t(first - m_channelKeys.cbegin()),
                                                 size_t(last - m_channelKeys.cbegin()));
            }
            const PairPtr own = pair(auth.get());
            // These candidates match the branches of accepts: an empty session, a detection
            // waiting for its read, and two for the second read, with and without a second
            // detection. A new branch there needs an index here.
            return std::max({newest(m_withoutPlateOrDetection), waiting,
                             newest(m_withSecondDetection),
                             own ? newestByPair(*m_openForSecondPlate, own->authenticated) : -1});
        },
        [&](TrassirRawSession &session) { session.authenticated1 = auth; });
}

void TrassirSessionWalk::add(const TrassirEventPtr &record)
{
    // The casts rely on eventType() matching the record's class. A record that is dropped for its
    // channel, or has another type, leaves the current session as it was.
    switch (record->eventType()) {
    case GateStartMove:
        m_current = addStartMove(std::static_pointer_cast<GateStartMoveEvent>(record));
        break;
    case GateStopMove:
        m_current = addStopMove(std::static_pointer_cast<GateStopMoveEvent>(record));
        break;
    case PlateDetected: {
        const auto detected = std::static_pointer_cast<PlateDetectedEvent>(record);
        if (admits(m_roleMap, detected->channel()))
            m_current = addDetected(detected);
        break;
    }
    case PlateAuthenticated: {
        const auto auth = std::static_pointer_cast<PlateAuthenticatedEvent>(record);
        if (admits(m_roleMap, auth->channel()))
            m_current = addAuthenticated(auth);
        break;
    }
    }
}
