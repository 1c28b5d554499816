// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractintdataobject.h"

#include <memory>

// One journal event type (entity "check_point_journal_event_type").
class TARNCORE_EXPORT TarnCheckPointJournalEventType : public TarnAbstractIntDataObject
{
    Q_OBJECT
public:
    explicit TarnCheckPointJournalEventType(qint64 id = 0, QObject *parent = nullptr);
    ~TarnCheckPointJournalEventType() override;

    // Null when the row's "id" is no number.
    static std::shared_ptr<TarnCheckPointJournalEventType> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnCheckPointJournalEventType>(row);
    }
    QString entityName() const override;
};
