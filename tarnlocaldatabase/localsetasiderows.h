// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariantHash>
#include <QVariantList>

// Central rows the local copy cannot take: a date it cannot hold (infinite, before the year 1,
// after 9999) or a value its table refuses (NULL in a NOT NULL column). Such a row is set
// aside instead of stopping the load, and the load's bound moves on. Each is said once, with
// its entity, key and reason, and is not tried again until it changes centrally (its change
// time moves). Kept for the process's life; shared by the loader's threads.
class TARNLOCALDATABASE_EXPORT LocalSetAsideRows
{
    Q_DECLARE_TR_FUNCTIONS(LocalSetAsideRows)
public:
    // Takes out of *rows those whose unheld column (LoadingEntityInfo::unheldColumn) names a
    // column, and those set aside before in the version they have now; every row loses the
    // unheld column. Returns the keys of the rows set aside now.
    QVariantList takeUnheld(const QString &entity, const QString &pkey, QList<QVariantHash> *rows);
    // Sets one row aside in its version; false when it was already, in that version.
    bool setAside(const QString &entity, const QString &pkey, const QVariantHash &row,
                  const QString &reason);
    // Longest reason quoted in the log: a refused value may be megabytes long.
    static constexpr int maxReasonLength = 300;

private:
    bool isSetAside(const QString &entity, const QString &pkey, const QVariantHash &row) const;

    mutable QMutex m_mutex;
    QHash<QString, QHash<QString, QString>> m_versions; // entity -> key -> change time
};
