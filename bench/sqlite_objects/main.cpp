// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Objects per second of the local driver on one public.db: saveObjectList of new objects
// against a prepared INSERT of the same rows in one transaction, and delObject with its log
// rows against a hand-written DELETE plus a log INSERT per row.
#include "benchfolder.h"
#include "benchmeasures.h"

#include <krcore/dataobject.h>
#include <krcore/variantops.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>

static const char model[] = R"json({"name": "bench", "entities": [
  {"entity": "item", "schema": "bench", "table": "item", "primary_key": "id", "storage_type": 1,
   "fields": [{"name": "id", "type": "uuid", "not_null": true, "default": "uuid_generate_v4()"},
              {"name": "date_vnes_inf", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "date_time_mod", "type": "timestamp", "not_null": true, "default": "CURRENT_TIMESTAMP"},
              {"name": "obj_name", "type": "varchar", "not_null": true, "default": "'item'"},
              {"name": "operator_id", "type": "uuid"},
              {"name": "name", "type": "varchar", "search_exchange": "whole"},
              {"name": "made", "type": "date"}, {"name": "weight", "type": "int4"}]}
]})json";

static QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

static QList<kr::DataObject> makeObjects(int count)
{
    QList<kr::DataObject> objects;
    for (int i = 0; i < count; ++i) {
        kr::DataObject object(QStringLiteral("item"));
        object.setIdValue(QUuid::createUuid());
        object.setFieldData(QStringLiteral("name"), QStringLiteral("item %1 изделие").arg(i));
        object.setFieldData(QStringLiteral("made"), QDate(2020, 1, 1).addDays(i % 1500));
        object.setFieldData(QStringLiteral("weight"), i % 5000);
        object.setFieldData(QStringLiteral("date_time_mod"),
                            QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
        objects.append(object);
    }
    return objects;
}

static bool exec(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    out() << "failed: " << sql << ": " << query.lastError().text() << Qt::endl;
    return false;
}

// The ceiling of the list save: the same rows by one prepared INSERT in one transaction.
static bool insertPrepared(QSqlDatabase db, const QString &table,
                           const QList<kr::DataObject> &objects)
{
    QSqlQuery query(db);
    if (!db.transaction())
        return false;
    query.prepare(
        QStringLiteral("INSERT INTO %1 (id, date_vnes_inf, date_time_mod, obj_name, name, made, "
                       "weight) VALUES (?, ?, ?, ?, ?, ?, ?)")
            .arg(table));
    for (const kr::DataObject &object : objects) {
        const QDateTime now = QDateTime::currentDateTime();
        for (const QVariant &value :
             {object.idValue(), QVariant(now), object.fieldData(QStringLiteral("date_time_mod")),
              QVariant(QStringLiteral("item")), object.fieldData(QStringLiteral("name")),
              object.fieldData(QStringLiteral("made")), object.fieldData(QStringLiteral("weight"))})
            query.addBindValue(kr::variantops::variantToSqliteValue(value));
        if (!query.exec()) {
            out() << "prepared insert failed: " << query.lastError().text() << Qt::endl;
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

// The ceiling of the delete: a DELETE by id and a log INSERT per row, prepared, each on its own.
static bool deleteByHand(QSqlDatabase db, QSqlDatabase logs, const QString &table,
                         const QList<kr::DataObject> &objects, const QUuid &user)
{
    QSqlQuery remove(db);
    QSqlQuery log(logs);
    remove.prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table));
    log.prepare(
        QStringLiteral("INSERT INTO base_logs (date_time_mod,operator_id,object_id,object_value,"
                       "object_schema,object_name,flag_mod) VALUES (?,?,?,?,?,?,1)"));
    for (const kr::DataObject &object : objects) {
        remove.addBindValue(kr::variantops::variantToSqliteValue(object.idValue()));
        if (!remove.exec())
            return false;
        for (const QVariant &value :
             {QVariant(QDateTime::currentDateTime()), QVariant(user), object.idValue(),
              QVariant(object.toString()), QVariant(QStringLiteral("bench")),
              QVariant(QStringLiteral("item"))})
            log.addBindValue(kr::variantops::variantToSqliteValue(value));
        if (!log.exec())
            return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("objects"), QStringLiteral("Objects of the list save."),
                      QStringLiteral("n"), QStringLiteral("20000")});
    parser.addOption({QStringLiteral("deletes"), QStringLiteral("Objects deleted one by one."),
                      QStringLiteral("n"), QStringLiteral("5000")});
    parser.process(app);
    const int objectCount = parser.value(QStringLiteral("objects")).toInt();
    const int deleteCount = qMin(objectCount, parser.value(QStringLiteral("deletes")).toInt());

    BenchFolder bench;
    if (!bench.open(model))
        return 1;
    kr::SqliteTransportDriver &driver = bench.driver();
    const QString folder = bench.path();
    const QUuid user = bench.user();
    const QString table = QStringLiteral("bench_item_real");
    QSqlDatabase db = driver.connection();
    QSqlQuery query(db);
    out() << "load average " << BenchMeasures::loadAverage() << Qt::endl;

    QList<kr::DataObject> objects = makeObjects(objectCount);
    QElapsedTimer timer;
    timer.start();
    if (!driver.saveObjectList(objects, true, false, nullptr, true, false, nullptr)) {
        out() << "saveObjectList failed: " << driver.lastError().text() << Qt::endl;
        return 1;
    }
    const double listSeconds = timer.nsecsElapsed() / 1e9;
    if (!exec(query, QStringLiteral("DELETE FROM ") + table))
        return 1;
    timer.restart();
    if (!insertPrepared(db, table, objects))
        return 1;
    const double ceilingSeconds = timer.nsecsElapsed() / 1e9;
    out() << QStringLiteral(
                 "saveObjectList of %1 new objects: %2 objects/s; prepared INSERT in one "
                 "transaction: %3 rows/s; ratio %4")
                 .arg(objectCount)
                 .arg(objectCount / listSeconds, 0, 'f', 0)
                 .arg(objectCount / ceilingSeconds, 0, 'f', 0)
                 .arg(ceilingSeconds / listSeconds, 0, 'f', 2)
          << Qt::endl;

    const QList<kr::DataObject> deleted = objects.mid(0, deleteCount);
    timer.restart();
    for (const kr::DataObject &object : deleted) {
        if (!driver.delObject(&object, true)) {
            out() << "delObject failed: " << driver.lastError().text() << Qt::endl;
            return 1;
        }
    }
    const double deleteSeconds = timer.nsecsElapsed() / 1e9;
    const QList<kr::DataObject> byHand = objects.mid(deleteCount, deleteCount);
    const QString logsName = QStringLiteral("bench logs");
    double handSeconds = 0;
    {
        QSqlDatabase logs = QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), logsName);
        logs.setDatabaseName(QDir(folder).absoluteFilePath(QStringLiteral("logs.db")));
        logs.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!logs.open())
            return 1;
        timer.restart();
        if (!deleteByHand(db, logs, table, byHand, user)) {
            out() << "hand-written delete failed" << Qt::endl;
            return 1;
        }
        handSeconds = timer.nsecsElapsed() / 1e9;
    }
    QSqlDatabase::removeDatabase(logsName);
    out() << QStringLiteral(
                 "delObject of %1 objects with their log rows: %2 objects/s; DELETE plus log "
                 "INSERT per row: %3 rows/s; ratio %4")
                 .arg(deleteCount)
                 .arg(deleteCount / deleteSeconds, 0, 'f', 0)
                 .arg(byHand.size() / handSeconds, 0, 'f', 0)
                 .arg((deleteCount / deleteSeconds) / (byHand.size() / handSeconds), 0, 'f', 2)
          << Qt::endl;
    out() << "load average " << BenchMeasures::loadAverage() << Qt::endl;
    return 0;
}
