// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localownruns.h"

#include <QHash>
#include <QSet>

// Rows per multi-row upsert: big enough that statement overhead vanishes, small enough for
// SQLite's statement limits.
static constexpr int maxRunRows = 1000;

// One text for a key whether it came as a QUuid, a braced or a plain text.
static QString keyText(const QVariant &value)
{
    if (value.isNull())
        return QString();
    // Rows read back carry their keys as QUuid: no round trip through a braced text.
    if (value.metaType().id() == QMetaType::QUuid) {
        const QUuid id = value.toUuid();
        return id.isNull() ? id.toString() : id.toString(QUuid::WithoutBraces);
    }
    const QString text = value.toString();
    const QUuid id = QUuid::fromString(text);
    return id.isNull() ? text : id.toString(QUuid::WithoutBraces);
}

bool LocalOwnRuns::afterSaveKey(const QList<LocalAfterSaveStatements::Statement> &statements,
                                QString *column)
{
    column->clear();
    for (const LocalAfterSaveStatements::Statement &info : statements) {
        const QStringList params = info.paramNamesList();
        if (info.isRunPerRow() || params.size() != 1 ||
            (!column->isEmpty() && params.constFirst() != *column))
            return false;
        *column = params.constFirst();
    }
    return true;
}

QList<QList<QVariantHash>> LocalOwnRuns::cut(QList<QVariantHash> &&rows, const QString &pkey,
                                             const QString &keyColumn)
{
    QList<QList<QVariantHash>> runs;
    QSet<QString> ids;
    QSet<QString> keys;
    for (QVariantHash &row : rows) {
        const QString id = keyText(row.value(pkey));
        const QString key = keyColumn.isEmpty() ? QString() : keyText(row.value(keyColumn));
        if (runs.isEmpty() || runs.constLast().size() >= maxRunRows ||
            (!id.isEmpty() && ids.contains(id)) || (!key.isEmpty() && keys.contains(key))) {
            runs.append(QList<QVariantHash>());
            ids.clear();
            keys.clear();
        }
        runs.last().append(std::move(row));
        if (!id.isEmpty())
            ids.insert(id);
        if (!key.isEmpty())
            keys.insert(key);
    }
    rows.clear();
    return runs;
}

bool LocalOwnRuns::reorder(const QList<LocalSaveNotices::Notice> &made,
                           const QList<QVariantHash> &rows, const QString &entityName,
                           const QString &pkey, const QString &keyColumn, int limit,
                           QList<LocalSaveNotices::Notice> *ordered)
{
    // The upsert's notice comes first, one row back for every row; then one per after-save
    // statement that changed rows.
    if (made.isEmpty() || made.constFirst().rows.size() != rows.size())
        return false;
    QHash<QString, QVariantHash> stored;
    for (const QVariantHash &row : std::as_const(made.constFirst().rows))
        stored.insert(keyText(row.value(pkey)), row);
    if (stored.size() != rows.size())
        return false;
    // The rows each after-save statement changed, by the key that made it change them.
    QList<QHash<QString, QList<QVariantHash>>> derived(made.size());
    QList<QList<QVariantHash>> unclaimed(made.size());
    for (qsizetype n = 1; n < made.size(); ++n) {
        for (const QVariantHash &row : std::as_const(made.at(n).rows)) {
            const QString key = keyText(row.value(keyColumn));
            if (key.isEmpty())
                unclaimed[n].append(row);
            else
                derived[n][key].append(row);
        }
    }
    ordered->reserve(rows.size() * made.size());
    for (const QVariantHash &row : rows) {
        ordered->append(LocalSaveNotices::Notice{
            entityName, true, {stored.value(keyText(row.value(pkey)))}, false});
        const QString key = keyColumn.isEmpty() ? QString() : keyText(row.value(keyColumn));
        for (qsizetype n = 1; n < made.size() && !key.isEmpty(); ++n) {
            QList<QVariantHash> changed = derived[n].take(key);
            if (changed.isEmpty())
                continue;
            // A single save announces a statement's rows past the limit as one bulk change.
            if (changed.size() > limit)
                changed = {QVariantHash()};
            const LocalSaveNotices::Notice &source = made.at(n);
            ordered->append(LocalSaveNotices::Notice{source.entityName, source.isChanged, changed,
                                                     source.isCentral});
        }
    }
    // Rows that no saved row's key explains (not expected) still go out, after the rest.
    for (qsizetype n = 1; n < made.size(); ++n) {
        QList<QVariantHash> rest = unclaimed.at(n);
        for (const QList<QVariantHash> &left : std::as_const(derived.at(n)))
            rest += left;
        if (!rest.isEmpty())
            ordered->append(LocalSaveNotices::Notice{made.at(n).entityName, made.at(n).isChanged,
                                                     rest, made.at(n).isCentral});
    }
    return true;
}
