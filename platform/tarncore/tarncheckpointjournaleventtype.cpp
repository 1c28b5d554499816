// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointjournaleventtype.h"

// Ties an integer-keyed record to its entity name; it adds no columns, so row reading and writing
// stay with the base class.
TarnCheckPointJournalEventType::TarnCheckPointJournalEventType(qint64 id, QObject *parent)
    : TarnAbstractIntDataObject(id, parent)
{
}

TarnCheckPointJournalEventType::~TarnCheckPointJournalEventType() = default;

QString TarnCheckPointJournalEventType::entityName() const
{
    return QStringLiteral("check_point_journal_event_type");
}

#include "moc_tarncheckpointjournaleventtype.cpp"
