// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "localupsert.h"
#include "tarnlocaldatabase_export.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantHash>
#include <QVariantList>

class TarnLocalSavedCache;

// The rows of a save made into the values its upsert writes. Own rows are stamped for sending:
// the send mark, the not-update flag (set by default on journal rows), the change time, the
// entity and the operator. Central rows lose any such mark, and a central row the saved cache
// protects is left out (logged). A "users" row never keeps a usable central digest, a central
// photo row never its image; the photos missing from the photo folder are fetched in tasks of
// 100 rows.
class TARNLOCALDATABASE_EXPORT LocalRowStamping
{
    Q_DECLARE_TR_FUNCTIONS(TarnLocalDataSaver)
public:
    struct Save
    {
        QString entityName;
        bool isCentral = true;
        QString pkey;         // finds the central rows the saved cache protects
        QUuid operatorId;     // stamped on own rows
        QDateTime changeTime; // of own rows; the current time when not valid
        QString photoPath;
        const TarnLocalSavedCache *savedCache = nullptr;
    };

    // One value per column of the shape for every row that is written, in order.
    static QList<QVariantList> cells(const Save &save, const LocalUpsert::Shape &shape,
                                     const QList<QVariantHash> &rows);

private:
    static QString passwordDigest(const QVariantHash &row);
    // Starts the fetch of the photos collected so far once there are enough of them (force:
    // whatever there is).
    static void schedulePhotos(const QString &path, QList<QUuid> *ids, bool source, bool force);
};
