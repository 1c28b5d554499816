// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "clientqueries.h"

#include "checkpointmodel.h"

#include <tarncore/tarncheckpointjournal.h>

// Keeps the journal records of open searches by query id, next to a second table of the same
// queries ordered by change time. The first table decides what is open; the second is only a hint,
// since a record can change or its query be removed without it being updated. The clean-up
// therefore checks a hint against the record before it drops anything.
ClientQueries::ClientQueries(const CheckPointModel &model) : m_model(model) {}

void ClientQueries::add(const QUuid &queryId, const std::shared_ptr<TarnCheckPointJournal> &record)
{
    m_records.insert(queryId, record);
    // The record must not be null, as its change time is read here.
    m_ages.insert(record->dateTimeMod(), queryId);
}

std::shared_ptr<TarnCheckPointJournal> ClientQueries::record(const QUuid &queryId) const
{
    return m_records.value(queryId);
}

QUuid ClientQueries::queryIdByJournalId(const QUuid &journalId) const
{
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it) {
        if (it.value() && it.value()->id() == journalId)
            return it.key();
    }
    return {};
}

QList<std::shared_ptr<TarnCheckPointJournal>> ClientQueries::snapshots() const
{
    QList<std::shared_ptr<TarnCheckPointJournal>> list;
    list.reserve(m_records.size());
    for (const auto &record : m_records) {
        if (!record)
            continue;
        auto copy = std::make_shared<TarnCheckPointJournal>(record->id());
        copy->setIdentityTypeId(record->identityTypeId());
        copy->setClientId(record->clientId());
        copy->setEventDate(record->eventDate());
        copy->setAdditionData(record->additionData());
        list.append(copy);
    }
    return list;
}

void ClientQueries::removeOld()
{
    const QDateTime limit = m_model.now().addMSecs(-maxAge);
    for (auto it = m_records.begin(); it != m_records.end();) {
        const QDateTime changed = it.value() ? it.value()->dateTimeMod() : QDateTime();
        if (!changed.isValid() || changed < limit)
            it = m_records.erase(it);
        else
            ++it;
    }
    removeExpired();
}

void ClientQueries::removeExpired()
{
    const QDateTime limit = m_model.now().addMSecs(-maxAge);
    // With a maxAge of 300000 ms and now at 12:10:00 the limit is 12:05:00. An entry filed under
    // 12:04:00 whose record changed at 12:08:00 is filed again under 12:08:00; new keys are never
    // below the limit, so the loop ends.
    while (!m_ages.isEmpty() && m_ages.firstKey() < limit) {
        const QUuid queryId = m_ages.first();
        m_ages.erase(m_ages.begin());
        const auto it = m_records.find(queryId);
        if (it == m_records.end())
            continue;
        const QDateTime changed = it.value() ? it.value()->dateTimeMod() : QDateTime();
        if (!changed.isValid() || changed < limit)
            m_records.erase(it);
        else
            m_ages.insert(changed, queryId);
    }
}
