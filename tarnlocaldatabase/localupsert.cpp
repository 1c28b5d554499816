// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localupsert.h"
#include "tarnlocaldatasaver_p.h"

#include "loadingentityinfo.h"
#include "localsavenotices.h"
#include "localsqlitestatement.h"
#include "localstatementrunner.h"
#include "savingentityinfo.h"
#include "tarnlocaldatabasemanagersettings.h"

#include <krcore/variantops.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtMath>

#include <algorithm>

namespace {

// Bound values and rows of one prepared upsert.
const int maxBoundValues = 2000;
const int maxRowsPerBoundStatement = 500;
// Values bound to one statement of a run of own rows: below SQLite's limit of 32 766.
constexpr int maxOwnRunValues = 32000;

} // namespace

LocalUpsert::Shape LocalUpsert::makeShape(const LoadingEntityInfo &loading,
                                          const SavingEntityInfo &saving, bool isCentral)
{
    const QString sendField = TarnLocalDatabaseManagerSettings::systemSavedFieldName();
    const QString notUpdateField = TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName();
    Shape shape;
    shape.table = loading.localTableName();
    shape.columns = loading.fieldNameList();
    shape.columns.removeAll(sendField);
    shape.columns.removeAll(notUpdateField);
    if (!isCentral)
        shape.columns << sendField << notUpdateField;
    shape.columns.removeDuplicates();
    QStringList updates;
    for (const QString &column : std::as_const(shape.columns))
        updates.append(QStringLiteral("%1 = excluded.%1").arg(column));
    shape.conflict = QStringLiteral("\nON CONFLICT(id) DO UPDATE SET\n%1")
                         .arg(updates.join(QStringLiteral(", ")));
    // An own row still waiting to be sent keeps its local values.
    if (isCentral && !saving.entityName().isEmpty())
        shape.conflict +=
            QStringLiteral("\nWHERE COALESCE(%1.%2, 0) = 0").arg(shape.table, sendField);
    const QHash<QString, kr::ObjectField> notNull = saving.notNullFieldMap();
    for (const QString &column : std::as_const(shape.columns)) {
        shape.isBytes.append(loading.fieldType(column) == kr::FieldTypeByteArray);
        shape.defaults.append(notNull.contains(column) ? notNull.value(column).defaultValue()
                                                       : QString());
    }
    return shape;
}

LocalUpsert::LocalUpsert(LocalStatementRunner &runner, LocalSaveNotices &notices)
    : m_runner(runner), m_notices(notices)
{
}

bool LocalUpsert::prepareStatement(QSqlQuery *query, const QString &statement)
{
    if (query->prepare(statement))
        return true;
    qCWarning(lcLocalSaver).noquote()
        << tr("Ошибка при подготовке запроса: %1 (%2)").arg(statement, query->lastError().text());
    return false;
}

bool LocalUpsert::execStatement(QSqlQuery *query, const QString &statement)
{
    if (query->exec())
        return true;
    warnExecFailed(statement, query->lastError().text());
    return false;
}

void LocalUpsert::warnExecFailed(const QString &statement, const QString &error)
{
    qCWarning(lcLocalSaver).noquote()
        << tr("Ошибка при выполнении подготовленного запроса для сохранения: %1 (%2)")
               .arg(statement, error);
}

std::unique_ptr<LocalSqliteStatement> LocalUpsert::prepareBound(const QString &connectionName,
                                                                const QString &statement)
{
    auto prepared = std::make_unique<LocalSqliteStatement>(
        QSqlDatabase::database(connectionName, true), statement);
    if (prepared->isValid())
        return prepared;
    qCWarning(lcLocalSaver).noquote()
        << tr("Ошибка при подготовке запроса: %1 (%2)").arg(statement, prepared->errorText());
    return nullptr;
}

// Byte-array columns are bound in both statement forms; a value put in their place by the
// saver itself (the photo marker, the password digest) is written like any other text.
bool LocalUpsert::isBoundBytes(const Shape &shape, int column, const QVariant &value)
{
    return shape.isBytes.at(column) && value.metaType().id() == QMetaType::QByteArray;
}

bool LocalUpsert::literals(QSqlQuery *query, const Shape &shape, const QList<QVariantList> &cells)
{
    QStringList rowTexts;
    rowTexts.reserve(cells.size());
    QList<QByteArray> binds;
    for (const QVariantList &values : cells) {
        QStringList texts;
        texts.reserve(values.size());
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &value = values.at(i);
            if (isBoundBytes(shape, i, value)) {
                texts.append(QStringLiteral("?"));
                binds.append(value.toByteArray());
            } else if (value.isNull() && !shape.defaults.at(i).isEmpty()) {
                texts.append(shape.defaults.at(i));
            } else {
                texts.append(kr::variantops::variantToSqliteSql(value, QStringLiteral("NULL")));
            }
        }
        rowTexts.append(QLatin1Char('(') + texts.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    const QString joined = shape.columns.join(QStringLiteral(", "));
    const QString statement =
        QStringLiteral("INSERT INTO %1(%2)\nVALUES\n").arg(shape.table, joined) +
        rowTexts.join(QStringLiteral(", \n")) + shape.conflict +
        QStringLiteral("\nRETURNING %1").arg(joined);
    if (binds.isEmpty())
        return m_runner.executeQuery(query, statement);
    if (!prepareStatement(query, statement))
        return false;
    for (const QByteArray &bytes : std::as_const(binds))
        query->addBindValue(bytes);
    return execStatement(query, statement);
}

QList<bool> LocalUpsert::flaggedColumns(const Shape &shape, const QList<QVariantList> *cells,
                                        qsizetype first, qsizetype count)
{
    QList<bool> flagged(shape.columns.size(), false);
    for (int i = 0; i < shape.columns.size(); ++i) {
        if (shape.isBytes.at(i) || shape.defaults.at(i).isEmpty())
            continue;
        flagged[i] = !cells;
        for (qsizetype row = first; cells && row < first + count && !flagged.at(i); ++row)
            flagged[i] = cells->at(row).at(i).isNull();
    }
    return flagged;
}

// A flagged column takes its default where the literal form would have written the default's
// text: a flag chooses between the default and the value.
QString LocalUpsert::boundRowText(const Shape &shape, const QList<bool> &flagged, int *valuesPerRow)
{
    QStringList placeholders;
    *valuesPerRow = 0;
    for (int i = 0; i < shape.columns.size(); ++i) {
        placeholders.append(
            flagged.at(i)
                ? QStringLiteral("CASE WHEN ? THEN %1 ELSE ? END").arg(shape.defaults.at(i))
                : QStringLiteral("?"));
        *valuesPerRow += flagged.at(i) ? 2 : 1;
    }
    return QLatin1Char('(') + placeholders.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void LocalUpsert::appendBoundValues(const Shape &shape, const QList<bool> &flagged,
                                    const QVariantList &values, QVariantList *bound)
{
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        if (flagged.at(i))
            bound->append(value.isNull() ? 1 : 0);
        bound->append(isBoundBytes(shape, i, value) ? value
                                                    : kr::variantops::variantToSqliteValue(value));
    }
}

// Straight on SQLite: Qt would name every "?" for SQLite, which looks each name up in a list
// when it prepares the statement and again when it binds.
bool LocalUpsert::bound(const QString &connectionName, const Shape &shape,
                        const QList<QVariantList> &cells, const PreparedFor &prepared)
{
    const QList<bool> flagged = flaggedColumns(shape, nullptr);
    int perRow = 0;
    const QString rowText = boundRowText(shape, flagged, &perRow);
    const QString head = QStringLiteral("INSERT INTO %1(%2)\nVALUES\n")
                             .arg(shape.table, shape.columns.join(QStringLiteral(", ")));
    // Several rows per statement: a statement per row would pay SQLite's statement journal
    // inside the batch's savepoint once per row.
    const int rowsPerStatement =
        std::clamp(maxBoundValues / std::max(1, perRow), 1, maxRowsPerBoundStatement);
    int preparedRows = 0;
    QString statement;
    std::unique_ptr<LocalSqliteStatement> own;
    LocalSqliteStatement *query = nullptr;
    for (qsizetype first = 0, count = 0; first < cells.size(); first += count) {
        // Full statements, then the rest in powers of two: kept statements serve every batch
        // size with a few shapes.
        count = std::min<qsizetype>(rowsPerStatement, cells.size() - first);
        if (count < rowsPerStatement)
            count = qNextPowerOfTwo(quint32(count)) >> 1;
        if (count != preparedRows) {
            QStringList rowTexts;
            rowTexts.fill(rowText, count);
            statement = head + rowTexts.join(QStringLiteral(", \n")) + shape.conflict;
            // A bulk load prepares each statement once for all its portions.
            if (prepared) {
                query = prepared(statement);
            } else {
                own = prepareBound(connectionName, statement);
                query = own.get();
            }
            if (!query)
                return false;
            preparedRows = int(count);
        }
        QVariantList bound;
        bound.reserve(count * perRow);
        for (qsizetype row = first; row < first + count; ++row)
            appendBoundValues(shape, flagged, cells.at(row), &bound);
        bool ok = true;
        for (int position = 0; position < bound.size() && ok; ++position)
            ok = query->bind(position, bound.at(position));
        ok = ok && query->exec();
        const QString error = ok ? QString() : query->errorText();
        query->reset();
        if (!ok) {
            warnExecFailed(statement, error);
            return false;
        }
    }
    return true;
}

bool LocalUpsert::ownRun(const Shape &shape, const QList<QVariantList> &cells,
                         const LoadingEntityInfo &entity, const QString &connectionName,
                         RunStatements *statements)
{
    RunStatements local;
    RunStatements &prepared = statements ? *statements : local;
    const QString columns = shape.columns.join(QStringLiteral(", "));
    const QString head = QStringLiteral("INSERT INTO %1(%2)\nVALUES\n").arg(shape.table, columns);
    const QString tail = shape.conflict + QStringLiteral("\nRETURNING ") + columns;
    int perRow = 0;
    boundRowText(shape, flaggedColumns(shape, nullptr), &perRow);
    const int rowsPerStatement = std::max(1, maxOwnRunValues / std::max(1, perRow));
    LocalSaveNotices::Rows read;
    for (qsizetype first = 0; first < cells.size(); first += rowsPerStatement) {
        const int count = int(std::min<qsizetype>(rowsPerStatement, cells.size() - first));
        // Only the columns some row leaves null choose their default in SQL: SQLite compares
        // each constant default with all the others of the statement when it prepares it.
        const QList<bool> flagged = flaggedColumns(shape, &cells, first, count);
        const QString rowText = boundRowText(shape, flagged, &perRow);
        // Runs of the same size share the statement: the key is its shape, not its text.
        const QString key = head + rowText + QString::number(count);
        std::shared_ptr<LocalSqliteStatement> &statement = prepared[key];
        if (!statement) {
            QStringList rowTexts;
            rowTexts.fill(rowText, count);
            statement = std::make_shared<LocalSqliteStatement>(
                QSqlDatabase::database(connectionName, true),
                head + rowTexts.join(QStringLiteral(", \n")) + tail);
        }
        // A run that fails is saved again row by row, which logs the failing row.
        if (!statement->isValid())
            return false;
        QVariantList bound;
        bound.reserve(count * perRow);
        for (qsizetype row = first; row < first + count; ++row)
            appendBoundValues(shape, flagged, cells.at(row), &bound);
        bool ok = true;
        for (int i = 0; i < bound.size() && ok; ++i)
            ok = statement->bind(i, bound.at(i));
        ok = ok && statement->exec();
        if (ok)
            m_notices.readStatement(statement.get(), entity, false, &read);
        statement->reset();
        if (!ok)
            return false;
    }
    m_notices.finish(entity, true, false, &read);
    return true;
}
