// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "autotrassireventsconverter.h"

#include <QHash>
#include <QList>
#include <QMap>

#include <memory>
#include <set>
#include <vector>

namespace TrassirTime {
// |a - b| <= limit without overflowing on hostile time stamps.
inline bool withinDistance(qint64 a, qint64 b, qint64 limit)
{
    if (a > b)
        std::swap(a, b);
    return quint64(b) - quint64(a) <= quint64(limit);
}

inline bool isNear(qint64 a, qint64 b)
{
    return a != 0 && b != 0 && withinDistance(a, b, TrassirLimits::Window);
}
} // namespace TrassirTime

using TrassirEventPtr = std::shared_ptr<BaseEvent>;
using TrassirDetectedPtr = std::shared_ptr<PlateDetectedEvent>;
using TrassirAuthPtr = std::shared_ptr<PlateAuthenticatedEvent>;

// A plate detection and the plate read that followed it on its channel; either may be missing.
// Every plate record of a batch lies in exactly one pair.
struct TrassirAuthPair
{
    TrassirDetectedPtr detected;
    TrassirAuthPtr authenticated;

    bool canBeInOneSession(const std::shared_ptr<TrassirAuthPair> &other) const;
};

// A vehicle's session at the gate while it is built.
struct TrassirRawSession
{
    TrassirDetectedPtr detected1;
    TrassirDetectedPtr detected2;
    TrassirAuthPtr authenticated1;
    TrassirAuthPtr authenticated2;
    std::shared_ptr<GateStartMoveEvent> startMove1;
    std::shared_ptr<GateStartMoveEvent> startMove2;
    std::shared_ptr<GateStopMoveEvent> stopMove1;
    std::shared_ptr<GateStopMoveEvent> stopMove2;
};

// Builds the sessions of one group of records, fed in order. Each record goes to the current
// session or to the newest session that can take it, else to a new one. The sessions that can
// take a record of each kind are indexed (by state, by time stamp, by plate and channel), so a
// record costs a few look-ups instead of a scan of every session so far.
class TrassirSessionWalk
{
public:
    // pairs holds the plate pairs of the whole batch, group the records that will be added.
    TrassirSessionWalk(const QList<TrassirEventPtr> &group,
                       const QMap<QString, AutoTrassirCameraRole> &roleMap,
                       const QHash<const BaseEvent *, std::shared_ptr<TrassirAuthPair>> &pairs);
    ~TrassirSessionWalk();

    void add(const TrassirEventPtr &record);
    QList<std::shared_ptr<TrassirRawSession>> sessions() const { return m_sessions; }

private:
    class MaxTree;
    struct PairKey
    {
        QString plate;
        QString channel;
        qint64 time;
    };
    struct ChannelKey
    {
        QString channel;
        qint64 time;
    };

    std::shared_ptr<TrassirAuthPair> pair(const BaseEvent *record) const;
    int append();
    void refresh(int session);
    void setLeaf(MaxTree &tree, const QHash<const BaseEvent *, int> &leaves,
                 const BaseEvent *record, int value);
    int newestWithoutMovement() const;
    int newestByPair(const MaxTree &tree, const TrassirAuthPtr &auth) const;
    template <typename Accepts, typename Candidate, typename Create>
    int offer(const Accepts &accepts, const Candidate &newestCandidate, const Create &create);
    int addStartMove(const std::shared_ptr<GateStartMoveEvent> &start);
    int addStopMove(const std::shared_ptr<GateStopMoveEvent> &stop);
    int addDetected(const TrassirDetectedPtr &detected);
    int addAuthenticated(const TrassirAuthPtr &auth);

    const QMap<QString, AutoTrassirCameraRole> &m_roleMap;
    const QHash<const BaseEvent *, std::shared_ptr<TrassirAuthPair>> &m_pairs;
    QList<std::shared_ptr<TrassirRawSession>> m_sessions;
    int m_current = 0;

    // Sessions by state, newest last.
    std::set<int> m_firstMovementOnly;  // a first movement (start or stop), no second
    std::set<int> m_withoutMovement[4]; // no movement; index: plate 1 read | plate 2 read << 1
    std::set<int> m_withoutDetection;
    std::set<int> m_withoutPlateOrDetection;
    std::set<int> m_withSecondDetection;

    // Gate starts by time stamp (0 left out); a leaf holds the session of the start while a
    // stop may still join it, else -1.
    std::vector<qint64> m_startKeys;
    QHash<const BaseEvent *, int> m_startLeaves;
    std::unique_ptr<MaxTree> m_starts;
    // Detections by channel and time stamp (0 left out); a leaf holds the session that has
    // the detection first and waits for its plate.
    std::vector<ChannelKey> m_channelKeys;
    QHash<const BaseEvent *, int> m_channelLeaves;
    std::unique_ptr<MaxTree> m_waitingForPlate;
    // Plate records by the plate read of their pair (plate, channel, time stamp): a detection
    // by its pair's read, a read by itself.
    std::vector<PairKey> m_pairKeys;
    QHash<const BaseEvent *, int> m_pairLeaves;
    QStringList m_pairChannels;
    std::unique_ptr<MaxTree> m_openForSecondDetection; // the session's first detection
    std::unique_ptr<MaxTree> m_openForSecondPlate;     // the first detection, else first read
};
