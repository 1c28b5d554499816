// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's recoding of enumeration values into branch-dependent codifiers.
#include "codifierrecoding.h"
#include "pgstatementrunner.h"
#include "sqltransportsql.h"

#include <krcore/configinfo.h>
#include <krcore/dbstructcollection.h>
#include <krcore/enumentity.h>
#include <krcore/fielddata.h>
#include <krcore/kodbstruct.h>

#include <QDateTime>
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

using SqlTransportSql::driverTr;
using SqlTransportSql::ident;
using SqlTransportSql::qualifiedName;
using SqlTransportSql::valueLiteral;

// Replaces stored enumeration ids with ids of codifier records in a PostgreSQL database, one
// codifier at a time. run() settles which branch the local configuration stands for and hands each
// branch-dependent codifier with an integer key to recode(). There, links to the codifier lead to
// its enumeration table, the ids in use are gathered, and records still missing are copied with
// their former id in the marker column named here. The updates that follow join through this
// column to find the new id. The enumeration table is renamed last, so a later run no longer finds
// it.
static const char markerColumn[] = "old_id";
static const char enumSchema[] = "enum_codifiers";
static constexpr int configurationError = 4;

namespace {

// A field that links to the codifier, and the table that holds it.
struct CodifierReference
{
    // Schema-qualified already: it goes into the SQL as it stands and is also shown in the
    // progress messages.
    QString table;
    kr::ObjectField field;
};

} // namespace

// The codifier's new records take their ids from its key's sequence; the enumeration ids they
// replace are integers too.
static bool hasIntegerKey(const kr::KoDbStruct &entity)
{
    const kr::FieldType type = entity.field(entity.pKeyField()).type();
    return type == FieldTypeInteger || type == FieldTypeBigInt || type == FieldTypeSmallInt;
}

static QString nullableLiteral(const QVariant &value)
{
    return valueLiteral(value, QStringLiteral("NULL"));
}

// The runner is kept by reference and must outlive this object.
CodifierRecoding::CodifierRecoding(PgStatementRunner &runner, Hooks hooks)
    : m_runner(runner), m_hooks(std::move(hooks))
{
}

bool CodifierRecoding::run()
{
    kr::config::ConfigInfo config;
    QString loadError;
    if (!config.load(&loadError)) {
        m_runner.setLastError(
            kr::TransportError(driverTr("Ошибка при загрузки конфигурации из файла"), loadError,
                               QString(), configurationError));
        return false;
    }
    const QUuid branch = config.configGuid();
    if (branch.isNull()) {
        m_runner.setLastError(kr::TransportError(driverTr("Ошибка конфигурации"),
                                                 driverTr("Незаполнен идентификатор конфигурации"),
                                                 QString(), configurationError));
        return false;
    }
    // New records are stamped with this id, so one that is not among the branches ends the run
    // before a codifier is touched.
    if (!m_hooks.branches().contains(branch)) {
        m_runner.setLastError(
            kr::TransportError(driverTr("Ошибка конфигурации"),
                               driverTr("Идентификатор конфигурации (%1) не является филиалом!")
                                   .arg(branch.toString()),
                               QString(), configurationError));
        return false;
    }
    bool ok = true;
    const QList<kr::KoDbStruct *> entities =
        kr::DbStructCollection::completeEntitiesInstances(false);
    for (const kr::KoDbStruct *entity : entities) {
        if (!entity->isCodifierEntity() || !entity->isBranchDependent() || !hasIntegerKey(*entity))
            continue;
        bool stop = false;
        // The &= calls recode() whatever ok holds: a failed codifier makes the result false but
        // does not keep later ones from their turn. Only stop ends the loop early.
        ok &= recode(*entity, branch, &stop);
        if (stop)
            return false;
    }
    return ok;
}

bool CodifierRecoding::recode(const kr::KoDbStruct &codifier, const QUuid &branch, bool *stop)
{
    QSqlQuery query(m_runner.connection());
    // The marker column decides whether a codifier takes part, as former ids could be neither
    // stored nor looked up without it. Its absence counts as success, while a failure to read the
    // catalogue ends the whole run.
    if (!m_runner.execQuery(&query,
                            QStringLiteral("SELECT true FROM information_schema.columns c WHERE "
                                           "c.table_schema = %1 AND c.table_name = %2 AND "
                                           "c.column_name = %3;")
                                .arg(nullableLiteral(codifier.schemaName()),
                                     nullableLiteral(codifier.tableName()),
                                     nullableLiteral(QLatin1String(markerColumn))),
                            true)) {
        *stop = true;
        return false;
    }
    if (!query.next())
        return true;

    // Every stored link to the codifier; the enumeration table is found through a field that
    // an entity declares itself. Views have no rows of their own.
    QString enumTable;
    QList<CodifierReference> references;
    const QList<kr::KoDbStruct *> entities =
        kr::DbStructCollection::completeEntitiesInstances(false);
    for (const kr::KoDbStruct *entity : entities) {
        if (entity->entityName() == codifier.entityName() || entity->isView())
            continue;
        const QStringList names = entity->fieldNames();
        for (const QString &name : names) {
            const kr::FieldData description = entity->completeFieldDescription(name);
            const kr::ObjectField field = description.field();
            if (!field.isLink() || field.linkClassName() != codifier.entityName())
                continue;
            // A field that comes from another entity is not used to find the enumeration table,
            // but it still joins the references below and is recoded with them. The first existing
            // table found is kept.
            if (enumTable.isEmpty() && !description.isFromOtherEntity()) {
                const QString candidate =
                    kr::xml::EnumEntity::formEnumEntityName(entity->entityName(), field.name());
                if (m_hooks.tableExists(QLatin1String(enumSchema), candidate))
                    enumTable = candidate;
            }
            references.append({qualifiedName(entity->schemaName(), entity->tableName()), field});
        }
    }
    // Also the normal outcome after an earlier run has renamed the table, so run() can be
    // repeated.
    if (enumTable.isEmpty())
        return true;

    const QString codifierTable = qualifiedName(codifier.schemaName(), codifier.tableName());
    const QString branchField = codifier.branchDependField();
    const bool branchList = codifier.field(branchField).isAgg();
    // Written for a codifier table under the alias b, which each query using it must supply. A
    // record with an empty branch field counts for every branch; in a list field the branch has to
    // be one of the elements.
    const QString branchCondition =
        (branchList ? QStringLiteral("b.%1 IS NOT NULL AND (%3 = ANY(b.%2) OR b.%2 IS NULL)")
                    : QStringLiteral("b.%1 IS NOT NULL AND (b.%2 = %3 OR b.%2 IS NULL)"))
            .arg(ident(QLatin1String(markerColumn)), ident(branchField), nullableLiteral(branch));
    if (!m_runner.execQuery(
            &query,
            QStringLiteral("SELECT DISTINCT b.%1 FROM %2 b WHERE %3")
                .arg(ident(QLatin1String(markerColumn)), codifierTable, branchCondition),
            true)) {
        *stop = true;
        return false;
    }
    if (query.size() < 1)
        return true;
    // Former ids that already have a record for this branch. The insert leaves them out, so they
    // do not get a second one.
    QVariantList markers;
    while (query.next())
        markers.append(query.value(0));

    bool ok = true;
    QVariantList used;
    for (const CodifierReference &reference : std::as_const(references)) {
        const QString sql =
            reference.field.isArray()
                ? QStringLiteral("SELECT DISTINCT unnest(%1) FROM %2 WHERE %1 IS NOT NULL")
                : QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %1 IS NOT NULL");
        if (!m_runner.execQuery(&query, sql.arg(ident(reference.field.name()), reference.table),
                                true)) {
            // The remaining references are still read, but the codifier is given up before the
            // transaction starts. As *stop stays false, run() goes on with the next codifier.
            ok = false;
            continue;
        }
        while (query.next()) {
            // DISTINCT covers one table only; an id used in several tables is reduced to one entry
            // here.
            if (!used.contains(query.value(0)))
                used.append(query.value(0));
        }
    }
    // Without every value in use, a reference could be left pointing at a retired table.
    if (!ok)
        return false;

    // Copy, re-pointing and retirement stand or fall together, and nothing is re-run inside
    // the transaction.
    QSqlDatabase db = m_runner.connection();
    if (!db.transaction()) {
        m_runner.setLastError(kr::TransportError(db.lastError()));
        return false;
    }
    const QString enumTableText = qualifiedName(QLatin1String(enumSchema), enumTable);
    // With no value in use there is nothing to copy or re-point, and the enumeration table is only
    // retired.
    if (!used.isEmpty()) {
        // A list field takes the branch as an array of one element.
        const QVariant branchValue =
            branchList ? QVariant(QVariantList{QVariant(branch)}) : QVariant(branch);
        // The key is left out of the column list so that the sequence supplies it, and the
        // enumeration id goes into the marker column. With 3 and 5 in use and 3 already marked,
        // only row 5 is copied; if its new id is 41, references holding 5 become 41 below.
        ok = m_runner.execQuery(
            &query,
            QStringLiteral("INSERT INTO %1(name, code, sort, date_begin, date_end, %2, "
                           "branch_id) \n SELECT name, code, sort, date_begin, "
                           "date_end, id, %3 FROM %4 WHERE id = ANY(%5) AND "
                           "NOT(id = ANY(%6))")
                .arg(codifierTable, ident(QLatin1String(markerColumn)),
                     nullableLiteral(branchValue), enumTableText, nullableLiteral(used),
                     nullableLiteral(markers)),
            false);
        // Runs after the insert because the joins need the new records. The first failure ends the
        // loop and leads to the rollback.
        for (int i = 0; ok && i < references.size(); ++i) {
            const CodifierReference &reference = references.at(i);
            const QString displayName = reference.field.displayName();
            m_hooks.message(driverTr("Перекодируем значения в %1.%2, справочник %3")
                                .arg(reference.table, displayName, codifier.shortName()));
            const QString field = ident(reference.field.name());
            // Yields the new value f2 for each row id. An array is unnested, joined element by
            // element and gathered again per row: if 3 maps to 40 and 5 to 41, {5,5,3} becomes an
            // array of 40 and 41, without the repeat and with no promise of the old order.
            // Elements without a matching record fall out of the join, and a row with no match at
            // all is not updated.
            const QString mapping =
                reference.field.isArray()
                    ? QStringLiteral(
                          "SELECT f.id, array_agg(DISTINCT b.id) as f2 FROM (SELECT e.id, "
                          "unnest(e.%3) as f1 FROM %1 e) as f JOIN %4 b ON b.%2 = f.f1 "
                          "AND %5 GROUP BY 1")
                    : QStringLiteral(
                          "SELECT e.id, b.id as f2 FROM %1 e JOIN %4 b ON b.%2 = e.%3 AND %5");
            // ONLY: rows of inheriting tables are recoded through their own entity, and a value
            // recoded twice could land on another record.
            ok = m_runner.execQuery(
                &query,
                QStringLiteral("UPDATE ONLY %1 e SET %2 = f.f2\nFROM\n(\n\t%3\n) as f\n"
                               "WHERE f.id = e.id AND e.%2 IS NOT NULL AND "
                               "e.%2 != f.f2;\n")
                    .arg(reference.table, field,
                         mapping.arg(reference.table, ident(QLatin1String(markerColumn)), field,
                                     codifierTable, branchCondition)),
                false);
            if (ok)
                qInfo().noquote() << driverTr("Перекодированы значения в %1.%2, справочник %3")
                                         .arg(reference.table, displayName, codifier.shortName());
        }
    }
    // RENAME TO takes a bare name, so the table stays in its schema with its rows. The seconds
    // since the epoch keep its name apart from tables retired at other times.
    ok = ok &&
         m_runner.execQuery(
             &query,
             QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                 .arg(enumTableText, ident(enumTable + QLatin1Char('_') +
                                           QString::number(QDateTime::currentSecsSinceEpoch()))),
             false);
    if (!ok) {
        // PostgreSQL rolls back table renames as well as rows, so the codifier, its references and
        // the enumeration table are again as they were before the transaction.
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        m_runner.setLastError(kr::TransportError(db.lastError()));
        db.rollback();
        return false;
    }
    return true;
}

} // namespace kr
