// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisionstatereport.h"

#include <tarnlocaldatabase/tarnlocaldatasaver.h>

#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarncontrollers.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QMap>
#include <QSet>

// Turns lists handed in by the caller, a folder tree and the parked rows of a local database into
// plain JSON values and a byte count. The public functions do not call each other and keep nothing
// between calls, so they can be used in any order. The journal statistic sends each recent record
// through a Counters object that lives for one call, then splits the result by key prefix into a
// finger and a card part. The folder walk passes one set of visited folders down its recursion.
QJsonObject TarnDecisionStateReport::controllerStateObject(const QList<ControllerState> &states)
{
    QJsonArray controllers;
    QStringList errors;
    int online = 0;
    int offline = 0;
    for (const ControllerState &state : states) {
        const std::shared_ptr<TarnControllers> &record = std::get<0>(state);
        // A null record is left out of the list and of the totals, so it cannot turn "success" to
        // 0.
        if (!record)
            continue;
        const bool active = std::get<1>(state);
        const QString &error = std::get<2>(state);
        QJsonObject element{{QStringLiteral("id"), record->id().toString(QUuid::WithoutBraces)},
                            {QStringLiteral("name"), record->name()},
                            {QStringLiteral("is_active"), active}};
        // Runs of white space and line breaks become single spaces; a text of white space alone
        // counts as no error.
        const QString simplified = error.simplified();
        if (!simplified.isEmpty()) {
            element.insert(QStringLiteral("last_error"), simplified);
            // The joined list keeps the text as it came, so duplicates are found by exact
            // comparison.
            errors.append(error);
        }
        controllers.append(element);
        // Both operands are int variables, so the conditional yields the variable itself and the
        // increment reaches the chosen counter.
        ++(active ? online : offline);
    }
    // Taken from the counters, not from the size of the input. Three entries with one null, one
    // active and one inactive give total 2, online 1 and success 0.
    const int total = online + offline;
    QJsonObject object{{QStringLiteral("controllers_total"), total},
                       {QStringLiteral("controllers_online"), online},
                       {QStringLiteral("controllers_offline"), offline},
                       {QStringLiteral("controllers"), controllers}};
    errors.removeDuplicates();
    if (!errors.isEmpty())
        object.insert(QStringLiteral("controllers_error"), errors.join(QLatin1Char('\n')));
    object.insert(QStringLiteral("success"), total == online ? 1 : 0);
    return object;
}

namespace {

// The counters of one report; a key not yet counted reads as 0.
class Counters
{
public:
    // Each average is worked out from the stored sum and count, so both must be raised before it.
    // Waits of 100 and 201 give event_count 2, wait_summary 301 and avg_wait 150.
    void count(const QString &prefix, qint64 wait, qint64 estimate, bool found)
    {
        add(prefix, QStringLiteral("event_count"), 1);
        raise(prefix, QStringLiteral("max_wait"), wait);
        add(prefix, QStringLiteral("wait_summary"), wait);
        average(prefix, QStringLiteral("avg_wait"), QStringLiteral("wait_summary"),
                QStringLiteral("event_count"));
        raise(prefix, QStringLiteral("max_estimate"), estimate);
        add(prefix, QStringLiteral("estimate_summary"), estimate);
        average(prefix, QStringLiteral("avg_estimate"), QStringLiteral("estimate_summary"),
                QStringLiteral("event_count"));
        // The kind becomes part of the key, as in found_event_count, wait_found_summary and
        // avg_wait_found. Estimates are not split this way.
        const QString kind = found ? QStringLiteral("found") : QStringLiteral("not_found");
        add(prefix, kind + QStringLiteral("_event_count"), 1);
        add(prefix, QStringLiteral("wait_%1_summary").arg(kind), wait);
        average(prefix, QStringLiteral("avg_wait_") + kind,
                QStringLiteral("wait_%1_summary").arg(kind), kind + QStringLiteral("_event_count"));
        raise(prefix, QStringLiteral("max_wait_") + kind, wait);
    }

    // The keys keep their prefix inside the object. A prefix with no events gives an empty object,
    // not a set of zeros.
    QJsonObject withPrefix(const QString &prefix) const
    {
        QJsonObject object;
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
            if (it.key().startsWith(prefix))
                object.insert(it.key(), it.value());
        }
        return object;
    }

private:
    void add(const QString &prefix, const QString &name, qint64 value)
    {
        m_values[prefix + name] += value;
    }
    // A new key starts at 0, so a maximum never falls below 0: a single wait of -5 leaves it at 0.
    void raise(const QString &prefix, const QString &name, qint64 value)
    {
        qint64 &stored = m_values[prefix + name];
        if (value >= stored)
            stored = value;
    }
    void average(const QString &prefix, const QString &name, const QString &sum,
                 const QString &count)
    {
        // The test for n below 1 avoids a division by zero. The division drops the fraction.
        const qint64 n = m_values.value(prefix + count);
        m_values[prefix + name] = n < 1 ? 0 : m_values.value(prefix + sum) / n;
    }

    QMap<QString, qint64> m_values;
};

// A missing or non-numeric value gives 0 and a fraction is cut off, 12.9 to 12. The event is still
// counted, so such a 0 lowers the average.
qint64 integerOf(const QJsonObject &data, const QString &key)
{
    const QJsonValue value = data.value(key);
    return value.isDouble() ? qint64(value.toDouble()) : 0;
}

qint64 folderSize(const QString &path, const QStringList &nameFilters, QSet<QString> *visited)
{
    // The canonical path has its links resolved, so one folder reached by two routes has one key.
    // It is empty for a path that does not exist, which then adds 0 bytes.
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty() || visited->contains(real))
        return 0;
    // Marked before the descent, so a link back to a parent folder finds it already visited.
    visited->insert(real);
    const QDir dir(path);
    qint64 size = 0;
    const QFileInfoList files = dir.entryInfoList(nameFilters, QDir::Files);
    for (const QFileInfo &file : files)
        size += file.size();
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : folders)
        size += folderSize(folder.filePath(), {}, visited);
    return size;
}

} // namespace

QJsonObject TarnDecisionStateReport::journalEventStatistic(const JournalList &records,
                                                           const QDateTime &now)
{
    const QString finger = QStringLiteral("finger_minute_");
    const QString card = QStringLiteral("card_minute_");
    // The limit itself is included: with now at 12:00:00 an event of 11:59:00 counts and one of
    // 11:58:59 does not.
    const QDateTime limit = now.addSecs(-60);
    Counters counters;
    for (const std::shared_ptr<TarnCheckPointJournal> &record : records) {
        if (!record || record->eventDate() < limit)
            continue;
        QString prefix;
        if (record->identityTypeId() == Tarn::FingerprintIdentity)
            prefix = finger;
        else if (record->identityTypeId() == Tarn::CardIdentity)
            prefix = card;
        else
            continue;
        const QJsonObject data = record->additionData();
        // A record with a client id counts as found, one with a null id as not found.
        counters.count(prefix, integerOf(data, QStringLiteral("wait_estimate")),
                       integerOf(data, QStringLiteral("estimate")), !record->clientId().isNull());
    }
    // Both parts are present even when no event fell into the minute; they are then empty objects.
    return {{QStringLiteral("minute"),
             QJsonObject{{QStringLiteral("finger"), counters.withPrefix(finger)},
                         {QStringLiteral("card"), counters.withPrefix(card)}}}};
}

qint64 TarnDecisionStateReport::storageSizeRecursive(const QString &path,
                                                     const QStringList &nameFilters)
{
    QSet<QString> visited;
    return folderSize(path, nameFilters, &visited);
}

QJsonObject TarnDecisionStateReport::parkedOwnRows(const QString &localConnectionName)
{
    int total = 0;
    // Without a connection name no query is made, and the result is a count of 0 with no groups.
    // Otherwise the call fills total itself; it is not summed from the groups.
    const QList<TarnLocalDataSaver::ParkedRows> groups =
        localConnectionName.isEmpty() ? QList<TarnLocalDataSaver::ParkedRows>()
                                      : TarnLocalDataSaver::parkedRows(localConnectionName, &total);
    QJsonArray list;
    for (const TarnLocalDataSaver::ParkedRows &group : groups) {
        list.append(QJsonObject{{QStringLiteral("entity_name"), group.entityName},
                                {QStringLiteral("error"), group.error},
                                {QStringLiteral("count"), group.count}});
    }
    return QJsonObject{{QStringLiteral("count"), total}, {QStringLiteral("groups"), list}};
}
