// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcontroller_export.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QUuid>

#include <memory>

class CheckPointModel;
class TarnCheckPointJournal;

// The open client searches of the passage controller: the journal record each query id
// answers to, until the answer comes or the record grows too old. No lock of its own.
class TARNCHECKPOINTCONTROLLER_EXPORT ClientQueries
{
public:
    static constexpr qint64 maxAge = 300000; // ms

    explicit ClientQueries(const CheckPointModel &model);

    void add(const QUuid &queryId, const std::shared_ptr<TarnCheckPointJournal> &record);
    bool contains(const QUuid &queryId) const { return m_records.contains(queryId); }
    std::shared_ptr<TarnCheckPointJournal> record(const QUuid &queryId) const;
    void remove(const QUuid &queryId) { m_records.remove(queryId); }
    QUuid queryIdByJournalId(const QUuid &journalId) const;
    // Copies with the fields a state report reads (id, identity type, client, event date,
    // addition data): the live records change meanwhile.
    QList<std::shared_ptr<TarnCheckPointJournal>> snapshots() const;

    // Every query whose record was last changed more than the age limit ago, an invalid time
    // counting as older.
    void removeOld();
    // The same for the queries filed as old only: the cheap tail of every decision.
    void removeExpired();

private:
    const CheckPointModel &m_model;
    QHash<QUuid, std::shared_ptr<TarnCheckPointJournal>> m_records;
    // The queries by their records' change time as last seen, oldest first, so that a
    // decision drops the old ones without walking them all; a record sent again since is
    // filed again under its new time when it comes up.
    QMultiMap<QDateTime, QUuid> m_ages;
};
