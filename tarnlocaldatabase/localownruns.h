// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "localaftersavestatements.h"
#include "localsavenotices.h"

#include <QList>
#include <QString>
#include <QVariantHash>

// Many own rows of one entity saved as runs of one multi-row upsert each, with the rows and
// notices single saves would give: the rows are cut into runs in which no key repeats, and the
// notices of a run are put back in the order of single saves.
class LocalOwnRuns
{
public:
    // The one column every after-save statement of the entity takes: the notices of a run can
    // be given back to the row that caused them only then. Empty without statements; false when
    // the statements do not fit (several or per-row parameters).
    static bool afterSaveKey(const QList<LocalAfterSaveStatements::Statement> &statements,
                             QString *column);
    // Consecutive rows cut into runs in which no key and no after-save key repeats: a repeated
    // one sees the rows saved before it, so it needs a run of its own.
    static QList<QList<QVariantHash>> cut(QList<QVariantHash> &&rows, const QString &pkey,
                                          const QString &keyColumn);
    // The notices a run made (the upsert's first, one row back for every row; then one per
    // after-save statement) in the order single saves of its rows give them; false when there
    // is nothing to reorder. A statement's rows past limit become one bulk notice.
    static bool reorder(const QList<LocalSaveNotices::Notice> &made,
                        const QList<QVariantHash> &rows, const QString &entityName,
                        const QString &pkey, const QString &keyColumn, int limit,
                        QList<LocalSaveNotices::Notice> *ordered);
};
