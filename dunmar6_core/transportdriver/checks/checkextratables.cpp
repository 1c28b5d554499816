// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkextratables.h"

#include "sqlitetransport/sqliteservicetables.h"
#include "transportdriverplugin/sqlbase.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/kr.h>

#include <QSqlError>
#include <QSqlQuery>

#include <tuple>

// Finds tables and views in the SQLite files that match no known name, and drops them on request.
// fillTablesAndViews builds the names to keep for each storage, and surveySql turns them into a
// query on that storage's sqlite_master. checkDatabase counts with this query and dropSurplus
// collects names with it, so both apply the same test. resolveConflicts builds the lists anew,
// drops views and then tables, and finishes with maintenance statements; a failed step does not
// stop the later ones but makes the answer false.
static QString textLiteral(QString name)
{
    return QLatin1Char('\'') + name.replace(QLatin1Char('\''), QLatin1String("''")) +
           QLatin1Char('\'');
}

// Names read from sqlite_master may hold blanks or quotes, so a DROP needs them quoted: a"b
// becomes "a""b".
static QString identifier(QString name)
{
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

// How the file of a storage is addressed: the main file bare, an attached one by its name.
static QString storagePrefix(const QString &storage)
{
    return storage == Kr::mainStorageName() ? QString() : storage + QLatin1Char('.');
}

CheckExtraTables::CheckExtraTables(kr::SqlBase *driver, QObject *parent)
    : IConflictFunction(parent), m_driver(driver), m_serviceTables(kr::sqliteServiceTables())
{
    // Own rows of the local database not sent yet (its parked rows).
    m_serviceTables.append(QStringLiteral("tarn_parked_own_rows"));
}

QString CheckExtraTables::functionName()
{
    return tr("Поиск лишних таблиц и представлений");
}

QString CheckExtraTables::functionDescription()
{
    return tr("Находит лишние таблицы и представления (пока актуально только для SQLLITE)");
}

// An override decides what survives the repair: a table or view whose entity is left out can be
// counted as surplus and dropped.
QStringList CheckExtraTables::knownEntityNames() const
{
    return kr::DbStructCollection::completeEntitiesList();
}

// Goes on after an unresolved entity, so that one call reports all of them. The result matters to
// the repair, which drops nothing on false.
bool CheckExtraTables::fillTablesAndViews(QMap<QString, QStringList> *tables,
                                          QMap<QString, QStringList> *views)
{
    bool allResolved = true;
    const QStringList names = knownEntityNames();
    for (const QString &name : names) {
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
        if (!entity) {
            allResolved = false;
            Q_EMIT error(tr("Задача %1 не найдена").arg(name));
            continue;
        }
        // Table and view names go under the same storage key. Surveys run over these keys, so a
        // storage is looked at only once some name has been added for it.
        const QString storage = Kr::tableStorageName(entity->schemaName(), entity->tableName());
        (*tables)[storage].append(textLiteral(
            m_driver->convTableRealName(entity->tableName(), entity->schemaName(), false, false)));
        (*views)[storage].append(textLiteral(
            m_driver->convTableName(entity->tableName(), entity->schemaName(), false, false)));
    }
    // Service tables are kept in the main storage only; this loop does not protect a table of the
    // same name in an attached file.
    for (const QString &name : std::as_const(m_serviceTables))
        (*tables)[Kr::mainStorageName()].append(textLiteral(name));
    for (const QString &name : std::as_const(m_serviceViews))
        (*views)[Kr::mainStorageName()].append(textLiteral(name));
    return allResolved;
}

// With select "name", storage "arch", type "table" and the known names 'a' and 'b', this reads
// arch.sqlite_master and ends in NOT IN ('a', 'b'). The names must already be quoted literals. All
// four values go into one arg() call, so a "%1" inside a name is not replaced in turn.
QString CheckExtraTables::surveySql(const QString &select, const QString &storage,
                                    const QString &type, const QStringList &known)
{
    return QStringLiteral("SELECT %1 FROM %2sqlite_master m WHERE m.name NOT like 'sqlite_%' AND "
                          "m.type IN ('%3') AND m.name NOT IN (%4)")
        .arg(select, storagePrefix(storage), type, known.join(QLatin1String(", ")));
}

bool CheckExtraTables::exec(QSqlQuery *query, const QString &sql)
{
    if (m_driver->execQuery(query, sql, true))
        return true;
    Q_EMIT error(tr("Ошибка при выполнении запроса %1, \nошибка: %2")
                     .arg(query->lastQuery(), query->lastError().text()));
    return false;
}

void CheckExtraTables::checkDatabase(const QStringList &)
{
    QMap<QString, QStringList> tables;
    QMap<QString, QStringList> views;
    // The result is not used here: an unresolved entity is reported as an error, and its table may
    // then be counted as surplus. Only the repair refuses in that case.
    fillTablesAndViews(&tables, &views);
    int surplusTables = 0;
    int surplusViews = 0;
    // One pass for tables, one for views. The tuple holds pointers, so the counts add up in the
    // outer variables: two surplus tables in the main file and one in an attached file give 3.
    for (auto [known, type, total] : {std::tuple(&tables, QStringLiteral("table"), &surplusTables),
                                      std::tuple(&views, QStringLiteral("view"), &surplusViews)}) {
        for (auto it = known->cbegin(); it != known->cend(); ++it) {
            QSqlQuery query(m_driver->connection());
            // A storage whose survey fails adds nothing, so after an error the totals can be too
            // low.
            if (exec(&query, surveySql(QStringLiteral("count(1)"), it.key(), type, it.value())) &&
                query.next())
                *total += query.value(0).toInt();
        }
    }
    if (surplusTables > 0 || surplusViews > 0) {
        // One finding stands for all storages and carries no data; the repair surveys again rather
        // than relying on these counts.
        Q_EMIT newProblemFound(
            Problem(0, functionName(),
                    tr("Обнаружено лишних таблиц: %1 и лишних представлений: %2")
                        .arg(QString::number(surplusTables), QString::number(surplusViews)),
                    tr("Удалить лишние таблицы и упаковать БД"), 0, QVariant(), true, QString()));
    }
}

bool CheckExtraTables::dropSurplus(QSqlQuery *query, const QMap<QString, QStringList> &known,
                                   const QString &type)
{
    const bool views = type == QLatin1String("view");
    bool allDropped = true;
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        QStringList drops;
        if (exec(query, surveySql(QStringLiteral("name"), it.key(), type, it.value()))) {
            while (query->next()) {
                // For a view old in storage arch this gives DROP VIEW arch."old"; in the main
                // storage the prefix is empty.
                drops.append(QStringLiteral("DROP %1 %2%3")
                                 .arg(views ? QStringLiteral("VIEW") : QStringLiteral("TABLE"),
                                      storagePrefix(it.key()),
                                      identifier(query->value(0).toString())));
            }
        } else {
            allDropped = false;
        }
        query->finish(); // every name is read before anything is dropped
        int dropped = 0;
        for (const QString &drop : std::as_const(drops)) {
            // A drop that fails is remembered and the remaining ones still run; the message below
            // counts only the successful ones.
            if (exec(query, drop))
                ++dropped;
            else
                allDropped = false;
        }
        if (dropped > 0) {
            Q_EMIT message((views ? tr("Удалено представлений: %1") : tr("Удалено таблиц: %1"))
                               .arg(QString::number(dropped)));
        }
    }
    return allDropped;
}

// The message goes out before the statement runs, so the user sees which step is under way while a
// long VACUUM works.
bool CheckExtraTables::maintain(QSqlQuery *query, const QString &text, const QString &sql)
{
    Q_EMIT message(text);
    if (m_driver->execQuery(query, sql, true))
        return true;
    Q_EMIT error(tr("Ошибка выполнения запроса: %1\n %2")
                     .arg(query->lastQuery(), query->lastError().text()));
    return false;
}

bool CheckExtraTables::resolveConflicts(Problem)
{
    QMap<QString, QStringList> tables;
    QMap<QString, QStringList> views;
    // An entity that does not resolve has no known name: its table and data would go.
    if (!fillTablesAndViews(&tables, &views))
        return false;
    QSqlQuery query(m_driver->connection());
    Q_EMIT message(tr("Удаляем представления"));
    bool done = dropSurplus(&query, views, QStringLiteral("view"));
    Q_EMIT message(tr("Удаляем таблицы"));
    // The call stands to the left of && on purpose: with done first, an earlier failure would
    // short-circuit and skip this step. The same holds for each step below.
    done = dropSurplus(&query, tables, QStringLiteral("table")) && done;
    done = maintain(&query, tr("Реиндексируем"), QStringLiteral("REINDEX")) && done;
    // A bare VACUUM compacts only the main file, hence the loop over the separate storages below.
    // SQLite refuses VACUUM inside an open transaction, so the connection must not be in one here.
    done = maintain(&query, tr("Упаковываем"), QStringLiteral("VACUUM")) && done;
    done = maintain(&query, tr("Анализируем"), QStringLiteral("ANALYZE")) && done;
    const QStringList storages = Kr::separatelyStorages();
    for (const QString &schema : storages) {
        done = maintain(&query, tr("Упаковываем %1").arg(schema),
                        QStringLiteral("VACUUM ") + schema) &&
               done;
        done = maintain(&query, tr("Анализируем %1").arg(schema),
                        QStringLiteral("ANALYZE ") + schema) &&
               done;
    }
    return done;
}

#include "moc_checkextratables.cpp"
