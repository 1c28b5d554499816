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

// Central rows the local copy cannot take as they are. A date it cannot hold (infinite, before
// the year 1, after 9999) is brought to the nearest one it holds by the select
// (LoadingEntityInfo::withUnheldValues) and the row is stored; it is said once, with entity, key
// and columns. A row its table refuses (NULL in a NOT NULL column) is set aside instead of
// stopping the load, and the load's bound moves on; it is said once, with entity, key and
// reason, and is not tried again until it changes centrally (its change time moves). Both are
// said again only for a new version of the row. Kept for the process's life; shared by the
// loader's threads.
class TARNLOCALDATABASE_EXPORT LocalSetAsideRows
{
    Q_DECLARE_TR_FUNCTIONS(LocalSetAsideRows)
public:
    // Every row of *rows loses its unheld column (LoadingEntityInfo::unheldColumn); a row whose
    // column names columns is said. Takes out the rows set aside before in the version they
    // have now.
    void takeUnheld(const QString &entity, const QString &pkey, QList<QVariantHash> *rows);
    // Sets one row aside in its version; false when it was already, in that version.
    bool setAside(const QString &entity, const QString &pkey, const QVariantHash &row,
                  const QString &reason);
    // Longest reason quoted in the log: a refused value may be megabytes long.
    static constexpr int maxReasonLength = 300;

private:
    using Versions = QHash<QString, QHash<QString, QString>>; // entity -> key -> change time
    // Records the row's version; false when it was recorded already.
    bool isNewVersion(Versions *versions, const QString &entity, const QString &pkey,
                      const QVariantHash &row);
    bool isSetAside(const QString &entity, const QString &pkey, const QVariantHash &row) const;

    mutable QMutex m_mutex;
    Versions m_versions;
    Versions m_brought; // rows stored with a date brought into the copy's range
};
