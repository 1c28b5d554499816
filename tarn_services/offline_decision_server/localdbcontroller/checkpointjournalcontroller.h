// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

#include <QSet>

// "check_point_journal": the newest check-point journal records of the local copy with the
// client's and the responsible person's names and photos, the check point's name and the
// passage's camera images that are in the cache folder already (missing ones are queued, never
// waited for); each serving thread reads through one connection of its own that it keeps
// open. Parameters: "id", "check_point_id" (one or an array, bound as one list), "limit" (50;
// negative falls back to 50, above the API settings' max_rows it is refused).
class TARNLOCALDBAPICONTROLLER_EXPORT CheckPointJournalController : public TarnDbApiController
{
    Q_OBJECT
public:
    // The columns that may reach an answer.
    static const QSet<QString> JOURNAL_SAVED_FIELDS;
    static constexpr int defaultLimit = 50;

    CheckPointJournalController(const QUuid &messageId, const QJsonObject &request,
                                TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
    JsonRpcAnswer makeAnswer() override;
    // The journal's joined SELECT, without its conditions, on the local copy or the central
    // database.
    static QString selectText(bool local);
    // The same select over the journal rows that rowIds (a query giving "rid") names.
    static QString selectText(bool local, const QString &rowIds);

private:
    QJsonObject recordObject(const QVariantHash &row) const;
    void addCameraFields(const QVariantHash &row, QJsonObject *record) const;
    int maxRows() const;
};
