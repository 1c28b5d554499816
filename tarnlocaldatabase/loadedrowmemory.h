// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantHash>

#include <utility>

// The rows a loader read in its last load of each entity, as fingerprints of their values by
// key. A normal load re-reads a window before its bound, and at a busy centre nearly all of a
// pass's rows are the last pass's again: a row unchanged since this loader wrote it is not
// written, announced or derived from again. Bounded by the rows of one load.
class TARNLOCALDATABASE_EXPORT LoadedRowMemory
{
public:
    // Begins a load of entity, whose rows carry fields (in that order) and key pkey.
    void begin(const QString &entity, const QStringList &fields, const QString &pkey);
    // The rows of a portion of the load that the last load did not read as they are now.
    // All of them are remembered for the next load once this one ends well.
    QList<QVariantHash> changed(const QList<QVariantHash> &rows);
    // Ends the load: when it failed, nothing of the entity is taken as written.
    void end(bool saved);
    // Ends a load that wrote nothing: the last load's rows stay remembered.
    void abandon();
    // Forgets every entity: another connection, or a local database that may have changed.
    void clear();

    // Rows remembered of one load at most; past it, the rest is written again next time.
    static constexpr int maxRows = 50000;

private:
    using Fingerprint = std::pair<size_t, size_t>;
    Fingerprint fingerprint(const QVariantHash &row) const;

    QHash<QString, QHash<QString, Fingerprint>> m_last; // by entity, then key
    QString m_entity;
    QStringList m_fields;
    QString m_pkey;
    QHash<QString, Fingerprint> m_reading; // the running load's rows
};
