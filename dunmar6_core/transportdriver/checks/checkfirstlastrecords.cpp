// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkfirstlastrecords.h"
#include "checkconstants.h"
#include "multygroupentities.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>
#include <krcore/dataquery.h>
#include <krcore/dataqueryexecutor.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace {

// Recounts row_number, is_first_row and is_last_row for rows grouped under a parent. checkDatabase
// offers a recount for the collected entities without looking at their rows; resolveConflicts
// decodes the finding and chooses the way by driver. On PostgreSQL recountSetBased does it in one
// UPDATE, elsewhere recountObjects reads the rows, compares them and saves the wrong ones singly.
// Both number a group from 1 by the entity's primary date, with the id or key deciding between
// equal dates. These three names serve the object way; the UPDATE spells the same columns out in
// its own text.
constexpr char rowNumber[] = "row_number";
constexpr char firstRow[] = "is_first_row";
constexpr char lastRow[] = "is_last_row";

} // namespace

CheckFirstLastRecords::CheckFirstLastRecords(kr::SqlBase *driver, QObject *parent)
    : IConflictFunction(parent), m_driver(driver)
{
}

QString CheckFirstLastRecords::functionName()
{
    return QObject::tr("Пересчет первых и последних записей");
}

QString CheckFirstLastRecords::functionDescription()
{
    return QObject::tr("Пересчет первых и последних записей в группах с множественным вхождением");
}

void CheckFirstLastRecords::checkDatabase(const QStringList &entities)
{
    const MultyGroupEntities::Table table = MultyGroupEntities::collect(entities);
    const int total = int(table.size());
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(it.key());
        // An entity without a description is skipped silently: it gives no finding and no progress
        // step.
        if (!entity)
            continue;
        // Interruption is honoured between entities. Findings already emitted stand, and the
        // progress is still closed after the loop.
        if (QThread::currentThread()->isInterruptionRequested())
            break;
        // The finding says that a recount is possible, not that a row is wrong. Its data hold the
        // entity name and the two values collected with it, in the form readFindingData takes
        // apart in resolveConflicts.
        Q_EMIT newProblemFound(Problem(
            0, functionName(),
            QObject::tr("Пересчитать первые последние записи по задаче %1")
                .arg(entity->shortName()),
            QObject::tr("Пересчитать записи"), 0,
            MultyGroupEntities::findingData(it.key(), it->first, it->second), true, QString()));
        Q_EMIT progress(QLatin1String(CheckConstants::multyProgress), 0, total,
                        tr("Группы с множественным вхождением"));
    }
    Q_EMIT closeProgress(QLatin1String(CheckConstants::multyProgress));
}

bool CheckFirstLastRecords::resolveConflicts(Problem problem)
{
    QString entityName;
    QString mainEntity;
    QString linkField;
    // Data that cannot be decoded end the repair before any row is touched.
    if (!MultyGroupEntities::readFindingData(problem.data, &entityName, &mainEntity, &linkField)) {
        Q_EMIT error(tr("Не корректная информация об ошибке %1").arg(problem.data.toString()));
        return false;
    }
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity) {
        Q_EMIT error(tr("Задача %1 не найдена").arg(entityName));
        return false;
    }
    // QPSQL is Qt's name for its PostgreSQL driver. The set-based statement relies on that
    // server's UPDATE ... FROM syntax, so other drivers take the object way.
    if (m_driver->connection().driverName() == QLatin1String("QPSQL"))
        return recountSetBased(*entity, linkField);
    return recountObjects(*entity, linkField);
}

bool CheckFirstLastRecords::recountSetBased(const kr::KoDbStruct &entity, const QString &linkField)
{
    // Schema and table are quoted because PostgreSQL folds unquoted names to lower case.
    const QString table =
        QStringLiteral("\"%1\".\"%2\"").arg(entity.schemaName(), entity.tableName());
    // The subquery numbers each group from both ends: three rows dated January, February and March
    // get rn 1, 2, 3 and rn1 3, 2, 1, so January is first and March last. A lone row has 1 in both
    // and is first and last at once. The id breaks ties in both directions, which keeps rn1 the
    // exact reverse of rn. IS DISTINCT FROM leaves correct rows unwritten yet still catches stored
    // NULLs, which a plain <> would pass over.
    const QString statement =
        QStringList{
            QStringLiteral(
                "UPDATE %1 p SET is_first_row = CASE WHEN f.rn = 1 THEN true ELSE false END,"),
            QStringLiteral("is_last_row = CASE WHEN f.rn1 = 1 THEN true ELSE false END,"),
            QStringLiteral("row_number = f.rn"),
            QStringLiteral("FROM"),
            QStringLiteral("(SELECT p.id, row_number() OVER (PARTITION BY p.%3 ORDER BY p.%2 ASC, "
                           "p.id ) as rn,"),
            QStringLiteral(
                "row_number() OVER (PARTITION BY p.%3 ORDER BY p.%2 DESC, p.id DESC ) as rn1"),
            QStringLiteral("FROM %1 p) as f"),
            QStringLiteral("WHERE f.id = p.id AND "),
            QStringLiteral(
                "ROW(CASE WHEN f.rn = 1 THEN true ELSE false END, CASE WHEN f.rn1 = 1 THEN true "
                "ELSE false END, f.rn)"),
            QStringLiteral("IS DISTINCT FROM "),
            QStringLiteral("ROW(is_first_row, is_last_row, row_number)")}
            .join(QLatin1Char('\n'))
            .arg(table, entity.primaryDateName(), linkField);
    QSqlQuery query(m_driver->connection());
    // PostgreSQL runs a single UPDATE as a whole, so after an error no row has been changed by it.
    if (!query.exec(statement)) {
        Q_EMIT error(tr("Ошибка выполнения запроса %1").arg(query.lastError().databaseText()));
        return false;
    }
    return true;
}

bool CheckFirstLastRecords::recountObjects(const kr::KoDbStruct &entity, const QString &linkField)
{
    // Through the checked driver itself: a copy of the default connection may well be another
    // database.
    kr::DataConnection connection = kr::DataConnection::database(m_driver, true);
    // An entity outside the multiple-entry groups has nothing to recount, which counts as success.
    if (!entity.isFromMultyGroup())
        return true;
    const QString entityName = entity.entityName();
    const QString alias = QStringLiteral("a");
    const kr::ObjectField key(entity.pKeyField(), alias);
    const kr::ObjectField parent(linkField, alias);
    kr::DataQuery query(entityName, alias);
    query.setDistinct(false);
    // The order of these fields fixes the record indexes read below: 0 key, 1 parent, 2
    // row_number, 3 is_first_row, 4 is_last_row. Change both places together.
    for (const kr::ObjectField &field :
         {key, parent, kr::ObjectField(QLatin1String(rowNumber), alias),
          kr::ObjectField(QLatin1String(firstRow), alias),
          kr::ObjectField(QLatin1String(lastRow), alias)})
        query.addField(field, QString());
    // The positions written later come straight from this order. The key comes last so that rows
    // with equal dates are numbered the same way on every run.
    for (const kr::ObjectField &field :
         {parent, kr::ObjectField(entity.primaryDateName(), alias), key})
        query.addOrderBy(kr::DataOrderBy(field, Qt::AscendingOrder));
    kr::DataQueryExecutor executor(connection);
    if (!executor.exec(query)) {
        Q_EMIT error(
            tr("Ошибка выполнения запрос при пересчете полей с множественным вхождением (%1)")
                .arg(executor.lastError().text()));
        return false;
    }
    // Rows with a null parent make a group of their own, as the set-based statement's
    // partition does; the others are grouped by their parent's text, written in its order.
    QMap<QString, QList<kr::DataObject>> groups;
    const int total = executor.size();
    int row = 1;
    while (executor.next()) {
        const kr::DataRecord record = executor.record();
        const QVariant parentId = record.value(1);
        // Holds just the five queried fields, enough to compare and to find the row again by its
        // key; it is never saved itself.
        kr::DataObject object(entityName);
        object.setFieldData(QLatin1String(rowNumber), record.value(2), false, false);
        object.setFieldData(QLatin1String(firstRow), record.value(3), false, false);
        object.setFieldData(QLatin1String(lastRow), record.value(4), false, false);
        object.setFieldData(entity.pKeyField(), record.value(0), false, false);
        object.setFieldData(linkField, parentId, false, false);
        // Appending keeps the query's date order inside a group; the map affects only the order in
        // which groups are handled.
        groups[parentId.isNull() ? QString() : parentId.toString()].append(object);
        Q_EMIT progress(QLatin1String(CheckConstants::fieldProgress), row++, total,
                        tr("Проверка записи для %1").arg(entityName));
    }
    bool allWritten = true;
    int groupIndex = 0;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it, ++groupIndex) {
        const QList<kr::DataObject> &rows = it.value();
        const int size = int(rows.size());
        // Positions count from 1 while the list counts from 0. In a group of three, position 1 is
        // first, 3 is last and 2 is neither; in a group of one, the row is both.
        for (int position = 1; position <= size; ++position) {
            const kr::DataObject &stored = rows.at(position - 1);
            const bool first = position == 1;
            const bool last = position == size;
            // Rows that are already right are neither loaded nor saved. A NULL row_number reads as
            // 0, which matches no position, so such a row is always rewritten; a NULL flag reads
            // as false.
            if (stored.fieldData(QLatin1String(rowNumber)).toInt() == position &&
                stored.fieldData(QLatin1String(firstRow)).toBool() == first &&
                stored.fieldData(QLatin1String(lastRow)).toBool() == last)
                continue;
            // The whole object is loaded afresh, since the compared one carries only a few fields
            // and the save should work on the complete record.
            kr::DataObject object(entityName);
            QString loadError;
            if (!object.load(stored.idValue(), &loadError, connection)) {
                // One failed row does not stop the recount: the others are still written, and the
                // method answers false at the end.
                allWritten = false;
                Q_EMIT error(tr("Ошибка при загрузке объекта (%1)").arg(loadError));
                continue;
            }
            object.setFieldData(QLatin1String(rowNumber), position, false, false);
            object.setFieldData(QLatin1String(firstRow), first, false, false);
            object.setFieldData(QLatin1String(lastRow), last, false, false);
            // Written back as loaded: no exchange matching, the stored row is the one.
            if (!m_driver->saveObject(&object, false, true, nullptr, true, false, nullptr)) {
                allWritten = false;
                Q_EMIT error(
                    tr("Ошибка при сохранении объекта (%1)").arg(m_driver->lastError().text()));
            }
        }
        // Reported once for each group, after its rows, including groups where nothing had to be
        // written.
        Q_EMIT progress(QLatin1String(CheckConstants::fieldProgress), groupIndex,
                        int(groups.size()), tr("Запись в БД для %1").arg(entityName));
    }
    return allWritten;
}

#include "moc_checkfirstlastrecords.cpp"
