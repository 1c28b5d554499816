// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Rows per second of kr::SqlTransport::saveObjectList's bulk way (reload false, rawSave true) for
// generated person-like rows, against the ceiling measured in the same run: COPY ... FROM STDIN
// of the same rows into a twin table through the psql client, a child process. Also the row
// way's rate (reload true) and the peak resident memory while the bulk text is built and sent.
#include "benchdatabase.h"
#include "sqltransport/sqltransport.h"

#include <krcore/dataobject.h>
#include <krcore/dbstructcollection.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <cstdio>

// Sets up a database with a one-entity model, then times three loads one after another. The model
// file goes in first, because the driver builds the member table from it and the twin is copied
// from that table. One generated list feeds both the psql COPY into the twin and the bulk save
// into member, so the two rates cover equal data; the row way gets a list of its own. A failed
// COPY shows as a rate of 0, a failed save as false, and either one makes the exit code 1.
static QJsonObject field(const QString &name, const QString &type, const QString &defaultValue = {})
{
    QJsonObject object{{QStringLiteral("name"), name}, {QStringLiteral("type"), type}};
    // Without a default the key is left out altogether rather than written as an empty string.
    if (!defaultValue.isEmpty())
        object.insert(QStringLiteral("default"), defaultValue);
    return object;
}

static void installModel(const QString &path)
{
    const QString timestamp = QStringLiteral("timestamp without time zone");
    const QJsonObject member{
        {QStringLiteral("entity"), QStringLiteral("member")},
        {QStringLiteral("schema"), QStringLiteral("bench")},
        {QStringLiteral("table"), QStringLiteral("member")},
        {QStringLiteral("primary_key"), QStringLiteral("id")},
        {QStringLiteral("fields"),
         QJsonArray{
             field(QStringLiteral("id"), QStringLiteral("uuid"),
                   QStringLiteral("uuid_generate_v4()")),
             field(QStringLiteral("date_vnes_inf"), timestamp, QStringLiteral("CURRENT_TIMESTAMP")),
             field(QStringLiteral("date_time_mod"), timestamp, QStringLiteral("CURRENT_TIMESTAMP")),
             field(QStringLiteral("number"), QStringLiteral("varchar")),
             field(QStringLiteral("surname"), QStringLiteral("varchar")),
             field(QStringLiteral("name"), QStringLiteral("varchar")),
             field(QStringLiteral("patronymic"), QStringLiteral("varchar")),
             field(QStringLiteral("birthday"), QStringLiteral("date")),
             field(QStringLiteral("note"), QStringLiteral("text"))}}};
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("name"), QStringLiteral("tarn")},
                                             {QStringLiteral("entities"), QJsonArray{member}}})
                       .toJson());
    }
    // Closing flushes the JSON, so the whole text is on disk before the path is handed to the
    // collection.
    file.close();
    kr::DbStructCollection::setModelFile(path);
    kr::DbStructCollection::reset();
}

static QList<kr::DataObject> generate(int rows)
{
    QList<kr::DataObject> list;
    list.reserve(rows);
    const QDate first(1950, 1, 1);
    for (int i = 0; i < rows; ++i) {
        kr::DataObject object(QStringLiteral("member"));
        // The id is set here rather than left to the column default, so the twin and the member
        // table receive the same keys.
        object.setFieldData(QStringLiteral("id"), QUuid::createUuid());
        object.setFieldData(QStringLiteral("number"), QString::number(100000 + i));
        object.setFieldData(QStringLiteral("surname"), QStringLiteral("Иванов-%1").arg(i));
        object.setFieldData(QStringLiteral("name"), QStringLiteral("Пётр"));
        // The apostrophe, like the Cyrillic text around it, puts quoting and multi-byte characters
        // into every row.
        object.setFieldData(QStringLiteral("patronymic"), QStringLiteral("O'Brien %1").arg(i % 97));
        // Birthdays repeat after 20000 rows and stay between 1950-01-01 and 2004-10-03 (day
        // 19999).
        object.setFieldData(QStringLiteral("birthday"), first.addDays(i % 20000));
        object.setFieldData(QStringLiteral("note"),
                            QStringLiteral("пропуск выдан, корпус %1").arg(i % 13));
        list.append(object);
    }
    return list;
}

// Doubles inner quotes and wraps the text, so a"b becomes "a""b" and commas or line breaks stay
// inside the field. The quotes also make an empty text load as an empty string, since COPY's CSV
// format reads an unquoted empty field as NULL.
static QByteArray csvField(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

// COPY of the same rows into the twin through psql; rows per second (0 on failure).
static double copyRowsPerSecond(const QList<kr::DataObject> &list, const BenchDatabase &database)
{
    // COPY matches fields to this list by position, so the loop below must write them in the same
    // order, id first. The two timestamp columns are not listed and take their defaults.
    const QStringList columns{QStringLiteral("id"),         QStringLiteral("number"),
                              QStringLiteral("surname"),    QStringLiteral("name"),
                              QStringLiteral("patronymic"), QStringLiteral("birthday"),
                              QStringLiteral("note")};
    QByteArray csv;
    for (const kr::DataObject &object : list) {
        QByteArrayList fields;
        fields << object.idValue().toUuid().toString(QUuid::WithoutBraces).toUtf8();
        for (int c = 1; c < columns.size(); ++c) {
            const QVariant value = object.fieldData(columns.at(c));
            fields << (value.metaType().id() == QMetaType::QDate
                           ? value.toDate().toString(Qt::ISODate).toUtf8()
                           : csvField(value.toString()));
        }
        csv += fields.join(',') + '\n';
    }
    QProcess psql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), database.password());
    psql.setProcessEnvironment(environment);
    // The clock starts once the CSV is complete, so the rate leaves out formatting the rows but
    // includes starting psql and connecting.
    QElapsedTimer timer;
    timer.start();
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-h"), database.host(), QStringLiteral("-p"),
                QString::number(database.port()), QStringLiteral("-U"), database.user(),
                QStringLiteral("-d"), database.name(), QStringLiteral("-v"),
                QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
                QStringLiteral("COPY bench.member_twin(%1) FROM STDIN WITH (FORMAT csv)")
                    .arg(columns.join(QLatin1Char(',')))});
    if (!psql.waitForStarted(10000))
        return 0;
    psql.write(csv);
    // End of input is what ends COPY FROM STDIN; with the channel left open psql would go on
    // waiting for rows until the time-out.
    psql.closeWriteChannel();
    if (!psql.waitForFinished(600000) || psql.exitCode() != 0) {
        out() << "psql failed: " << psql.readAllStandardError() << Qt::endl;
        return 0;
    }
    return list.size() / (timer.nsecsElapsed() / 1e9);
}

// The process's peak resident set in KiB; with reset the peak starts again from now.
static qint64 peakRssKiB(bool reset)
{
    if (reset) {
        // Writing 5 to clear_refs makes the kernel set VmHWM back to the current resident size.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmHWM:   123456 kB" yields 123456.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption rowsOption(QStringLiteral("rows"), QStringLiteral("bulk rows"),
                                        QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption rowWayOption(QStringLiteral("row-way-rows"),
                                          QStringLiteral("rows saved the row way"),
                                          QStringLiteral("N"), QStringLiteral("10000"));
    parser.addOption(rowsOption);
    parser.addOption(rowWayOption);
    parser.process(app);
    // Text that is not a number gives 0 rows; the ceiling is then 0 as well, and the run ends with
    // status 1.
    const int rows = parser.value(rowsOption).toInt();
    const int rowWayRows = parser.value(rowWayOption).toInt();
    if (!BenchDatabase::configured()) {
        std::fprintf(stderr, "set TARN_TEST_PG_HOST, _PORT, _USER, _PASSWORD and _DB\n");
        return 1;
    }
    QTemporaryDir dir;
    installModel(dir.filePath(QStringLiteral("model.json")));
    int status = 1;
    {
        BenchDatabase database;
        if (!database.create(QStringLiteral("tarn_bench_")))
            return 1;
        {
            // The inner scope destroys the driver before the database object; PostgreSQL refuses
            // to drop a database while a session is still connected to it.
            kr::SqlTransport driver;
            // The order matters: the id default calls uuid_generate_v4() from the extension, and
            // LIKE needs the member table to exist. INCLUDING ALL gives the twin the same defaults
            // and indexes, so both loads do comparable work.
            if (driver.open(database.name(), database.user(), database.password(), database.host(),
                            database.port(), QString()) &&
                run(driver.connection(), QStringLiteral("CREATE EXTENSION \"uuid-ossp\"")) &&
                driver.restoreClassScheme(QStringLiteral("member")) &&
                run(driver.connection(), QStringLiteral("CREATE TABLE bench.member_twin (LIKE "
                                                        "bench.member INCLUDING ALL)"))) {
                QList<kr::DataObject> list = generate(rows);
                const double ceiling = copyRowsPerSecond(list, database);
                // Reset only after the list is built and COPY is done, so this baseline already
                // holds the list and the later difference is what the save adds.
                const qint64 before = peakRssKiB(true);
                QElapsedTimer timer;
                timer.start();
                // This call and the row way's below differ only in the third argument, reload.
                const bool saved =
                    driver.saveObjectList(list, false, false, nullptr, true, false, nullptr);
                // 100000 rows in 0.8 s give 125000 rows/s; against a ceiling of 250000 the ratio
                // printed is 0.50.
                const double bulk = saved ? rows / (timer.nsecsElapsed() / 1e9) : 0;
                // Read before the second list is generated, which could raise the peak itself.
                const qint64 peak = peakRssKiB(false);
                out() << "bulk save of " << rows << " rows: " << qRound(bulk)
                      << " rows/s, COPY through psql " << qRound(ceiling) << " rows/s, ratio "
                      << QString::number(ceiling > 0 ? bulk / ceiling : 0, 'f', 2) << "; peak RSS "
                      << peak / 1024 << " MiB (" << (peak - before) / 1024
                      << " MiB above the list's own)" << Qt::endl;

                // Fresh objects with new ids, because the first list's rows are already in the
                // same table.
                QList<kr::DataObject> rowWay = generate(rowWayRows);
                timer.restart();
                const bool rowSaved =
                    driver.saveObjectList(rowWay, false, true, nullptr, true, false, nullptr);
                out() << "row way (reload) of " << rowWayRows << " rows: "
                      << (rowSaved ? qRound(rowWayRows / (timer.nsecsElapsed() / 1e9)) : 0)
                      << " rows/s" << Qt::endl;
                // Only failures count here; a low ratio still exits with 0.
                status = saved && rowSaved && ceiling > 0 ? 0 : 1;
            } else {
                out() << "cannot set up " << database.name() << ": " << driver.lastError().text()
                      << Qt::endl;
            }
        }
    }
    return status;
}
