// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "trassirdatabase.h"

#include <plategatecontroller/autotrassireventsconverter.h>

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

using namespace TrassirLimits;

// The codes are signed 32-bit values, one of them negative, and fit the integer column event_type.
// They must stay equal to the codes the converter looks for, or the written rows will not become
// events.
static const int GateStartCode = 842360770;
static const int GateStopCode = -994975116;
static const int DetectionCode = 865778551;

// The steps of one vehicle: detection, plate, gate start, gate stop, plate on the second
// channel, each Step after the one before: the plate attaches to the detection, the gate
// records are near the plate and the confirmation near the stop.
static const qint64 Step = AttachLimit / 3;
// Vehicles this far apart never share a group or a pair.
static const qint64 VehicleSpan = PairLimit + 2 * Window + 1;

// '' for the columns where the server writes no text (a null string would be bound as NULL).
static QString emptyText()
{
    return QStringLiteral("");
}

// Opens nothing; create() does that. The connection names are fixed, so only one object at a time
// may use them in a process. The clock is the time given to the next vehicle and is moved on by
// the commands, not by real time.
TrassirDatabase::TrassirDatabase(const Address &address, const QString &serverId,
                                 const QString &gateId)
    : m_address(address), m_serverId(serverId), m_gateId(gateId),
      m_adminConnection(QStringLiteral("trassir-sim admin")),
      m_connection(QStringLiteral("trassir-sim")), m_clock(1000000000)
{
}

// Removes the database with the object, so a simulator that ends normally leaves nothing on the
// server.
TrassirDatabase::~TrassirDatabase()
{
    drop();
}

// May return a connection that is not open: callers check isOpen() and read lastError(). The name
// stays registered even then, until drop() removes it.
static QSqlDatabase openConnection(const TrassirDatabase::Address &address,
                                   const QString &connection, const QString &database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(address.host);
    db.setPort(address.port);
    db.setUserName(address.user);
    db.setPassword(address.password);
    db.setDatabaseName(database);
    db.open();
    return db;
}

// Builds a fresh database in three stages: the administrative connection, the database itself,
// then tables and indexes over a second connection. A failure at any stage returns false with the
// text in *error and leaves the cleaning to drop().
bool TrassirDatabase::create(const QString &name, QString *error)
{
    const QSqlDatabase admin =
        openConnection(m_address, m_adminConnection, m_address.adminDatabase);
    if (!admin.isOpen()) {
        *error = admin.lastError().text();
        return false;
    }
    // Set before the database is created, so that drop() also removes it when a later stage fails.
    // If the administrative connection did not open, the name stays empty and there is nothing to
    // remove.
    m_name = name;
    QSqlQuery query(admin);
    // The name is an identifier of ours (letters, digits, "_"), quoted by the driver.
    const QString quoted = admin.driver()->escapeIdentifier(name, QSqlDriver::TableName);
    // A leftover of the same name is removed first, and FORCE ends sessions still connected to it.
    // PostgreSQL cannot drop the database a session is connected to, hence the separate
    // administrative connection.
    if (!query.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoted +
                    QStringLiteral(" WITH (FORCE)")) ||
        !query.exec(QStringLiteral("CREATE DATABASE ") + quoted)) {
        *error = query.lastError().text();
        return false;
    }
    const QSqlDatabase db = openConnection(m_address, m_connection, name);
    if (!db.isOpen()) {
        *error = db.lastError().text();
        return false;
    }
    // The && chain stops at the first failure, so *error holds the text of the statement that
    // failed. Every column is NOT NULL, which is why the inserts below bind emptyText() and not a
    // null string.
    return exec(QStringLiteral("CREATE TABLE public.auto_log (id bigserial PRIMARY KEY, plate text "
                               "NOT NULL, channel text NOT NULL, time_enter bigint NOT NULL)"),
                {}, error) &&
           exec(QStringLiteral("CREATE TABLE public.event_log (id bigserial PRIMARY KEY, "
                               "event_type integer NOT NULL, ts bigint NOT NULL, origin text NOT "
                               "NULL DEFAULT '', p2 text NOT NULL DEFAULT '')"),
                {}, error) &&
           exec(QStringLiteral("CREATE INDEX auto_log_time ON public.auto_log (time_enter)"), {},
                error) &&
           exec(QStringLiteral("CREATE INDEX event_log_ts ON public.event_log (ts)"), {}, error);
}

// Closes the working connection, drops the database, then closes the administrative connection.
// Repeated calls do nothing, since the connection names are gone after the first.
void TrassirDatabase::drop()
{
    if (QSqlDatabase::contains(m_connection)) {
        // The false keeps Qt from reopening a connection that is only fetched to be closed.
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    if (!QSqlDatabase::contains(m_adminConnection))
        return;
    {
        // The inner block destroys the connection copy and the query before removeDatabase()
        // below; Qt requires that no copies or queries of a connection are left when it is
        // removed.
        const QSqlDatabase admin = QSqlDatabase::database(m_adminConnection, false);
        if (!m_name.isEmpty()) {
            QSqlQuery query(admin);
            query.exec(QStringLiteral("DROP DATABASE IF EXISTS ") +
                       admin.driver()->escapeIdentifier(m_name, QSqlDriver::TableName) +
                       QStringLiteral(" WITH (FORCE)"));
        }
    }
    QSqlDatabase::database(m_adminConnection, false).close();
    QSqlDatabase::removeDatabase(m_adminConnection);
    m_name.clear();
}

// Runs one statement on the working connection, directly without values and prepared with them.
// The values fill the "?" marks in order, so their number and order must match the SQL. *error is
// written only on failure.
bool TrassirDatabase::exec(const QString &sql, const QVariantList &values, QString *error)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Statements without values (the table definitions) cannot be prepared.
    if (values.isEmpty() ? !query.exec(sql) : false) {
        *error = query.lastError().text();
        return false;
    }
    // Without values the statement has already run successfully above.
    if (values.isEmpty())
        return true;
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        return false;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

// Joins channel and server id: "ch1" on server "S1" becomes "ch1_S1". Plates carry this form in
// their channel column and detections in p2, while the origin of a detection is the bare channel.
QString TrassirDatabase::reference(const QString &channel) const
{
    return channel + QLatin1Char('_') + m_serverId;
}

// Carries out one command, already split into words, and answers with one line that begins with
// "ok" or "error". An empty list or a wrong number of words for "clock" ends at the unknown
// command reply.
QString TrassirDatabase::execute(const QStringList &words)
{
    const QString command = words.value(0);
    QString error;
    if (command == QStringLiteral("vehicle"))
        return vehicle(words);
    if (command == QStringLiteral("fleet"))
        return fleet(words);
    if (command == QStringLiteral("burst"))
        return burst(words);
    if (command == QStringLiteral("row"))
        return row(words);
    if (command == QStringLiteral("clock") && words.size() == 2) {
        bool ok = false;
        const qint64 clock = words.at(1).toLongLong(&ok);
        if (!ok)
            return QStringLiteral("error clock: not a number");
        // Assigned only after the number was read, so a bad one leaves the clock as it was. Later
        // vehicles start from the new value, which may also lie before rows already written.
        m_clock = clock;
        return QStringLiteral("ok clock ") + QString::number(m_clock);
    }
    if (words == QStringList{QStringLiteral("drop"), QStringLiteral("auto_log")}) {
        // The table is renamed, not deleted: queries for auto_log fail as if it were gone, yet its
        // rows and ids survive for "restore".
        if (!exec(QStringLiteral("ALTER TABLE public.auto_log RENAME TO auto_log_dropped"), {},
                  &error))
            return QStringLiteral("error drop: ") + error;
        return QStringLiteral("ok drop auto_log");
    }
    if (command == QStringLiteral("restore")) {
        // Without an earlier "drop auto_log" there is no table to rename, and the answer is the
        // server's error.
        if (!exec(QStringLiteral("ALTER TABLE public.auto_log_dropped RENAME TO auto_log"), {},
                  &error))
            return QStringLiteral("error restore: ") + error;
        return QStringLiteral("ok restore");
    }
    return QStringLiteral("error unknown command: ") + command;
}

// vehicle PLATE CHANNEL [allowed] [confirm CHANNEL2]
QString TrassirDatabase::vehicle(const QStringList &words)
{
    if (words.size() < 3)
        return QStringLiteral("error vehicle PLATE CHANNEL [allowed] [confirm CHANNEL2]");
    const QString plate = words.at(1);
    const QString channel = words.at(2);
    const bool allowed = words.contains(QStringLiteral("allowed"));
    // The index is -1 without the word. Index 0 is the command itself, so the tests below ask for
    // a value above 0.
    const int confirmAt = int(words.indexOf(QStringLiteral("confirm")));
    // value() gives an empty string past the end, so "confirm" as the last word leads to the error
    // below.
    const QString confirmChannel = confirmAt > 0 ? words.value(confirmAt + 1) : QString();
    if (confirmAt > 0 && confirmChannel.isEmpty())
        return QStringLiteral("error confirm needs a channel");
    const qint64 t = m_clock;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // One transaction makes all rows of the vehicle visible together; a poll that runs meanwhile
    // does not find a plate without its detection because the rest was still being written.
    db.transaction();
    const QString insertEvent = QStringLiteral(
        "INSERT INTO public.event_log (event_type, ts, origin, p2) VALUES (?, ?, ?, ?)");
    const QString insertPlate =
        QStringLiteral("INSERT INTO public.auto_log (plate, channel, time_enter) VALUES (?, ?, ?)");
    QString error;
    // "vehicle B111BB ch1" writes just these two rows, at t and t + Step. With "allowed" the gate
    // start and stop follow at t + 2 * Step and t + 3 * Step.
    bool ok = exec(insertEvent, {DetectionCode, t, channel, reference(channel)}, &error) &&
              exec(insertPlate, {plate, reference(channel), t + Step}, &error);
    if (ok && allowed)
        ok = exec(insertEvent, {GateStartCode, t + 2 * Step, m_gateId, emptyText()}, &error) &&
             exec(insertEvent, {GateStopCode, t + 3 * Step, m_gateId, emptyText()}, &error);
    // The second plate keeps its place at t + 4 * Step even without "allowed", so the times of the
    // other rows do not depend on the options.
    if (ok && !confirmChannel.isEmpty())
        ok = exec(insertPlate, {plate, reference(confirmChannel), t + 4 * Step}, &error);
    if (!ok) {
        db.rollback();
        return QStringLiteral("error vehicle: ") + error;
    }
    db.commit();
    // Moves on only after the commit; a failed vehicle leaves the clock for the next try. The
    // reply gives the time before the move, so the first vehicle after the start answers
    // "t=1000000000".
    m_clock += VehicleSpan;
    return QStringLiteral("ok vehicle ") + plate + QStringLiteral(" t=") + QString::number(t);
}

// burst COUNT CHANNEL: COUNT detections and COUNT plates "B000001"... on the channel, 1 µs
// apart, all within one session window: a backlog that the converter takes as one group.
QString TrassirDatabase::burst(const QStringList &words)
{
    bool ok = false;
    const qint64 count = words.value(1).toLongLong(&ok);
    // A missing or unreadable number leaves ok false, so the count is used only when it was really
    // read.
    if (words.size() != 3 || !ok || count <= 0 || count > 2000000)
        return QStringLiteral("error burst COUNT CHANNEL");
    const QString channel = words.at(2);
    const qint64 t0 = m_clock;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    QString error;
    // The server generates the rows: for a count of 3 the detections lie at t0, t0 + 2 and t0 + 4
    // and the plates B000000 to B000002 at t0 + 1, t0 + 3 and t0 + 5. The casts give the
    // parameters their types, which a SELECT list does not supply.
    ok = exec(QStringLiteral("INSERT INTO public.event_log (event_type, ts, origin, p2) SELECT "
                             "?::integer, ?::bigint + 2 * i, ?::text, ?::text FROM "
                             "generate_series(0, ?::bigint - 1) AS i"),
              {DetectionCode, t0, channel, reference(channel), count}, &error) &&
         exec(QStringLiteral("INSERT INTO public.auto_log (plate, channel, time_enter) SELECT "
                             "'B' || lpad(i::text, 6, '0'), ?::text, ?::bigint + 2 * i + 1 FROM "
                             "generate_series(0, ?::bigint - 1) AS i"),
              {reference(channel), t0, count}, &error);
    if (!ok) {
        db.rollback();
        return QStringLiteral("error burst: ") + error;
    }
    db.commit();
    // The rows take up 2 * count microseconds; the span after them keeps the next vehicle out of
    // their group.
    m_clock += 2 * count + VehicleSpan;
    return QStringLiteral("ok burst ") + QString::number(count);
}

// fleet COUNT CHANNEL [confirm CHANNEL2]: COUNT allowed vehicles "F000001"... placed like
// vehicle lines, written by the server in bulk.
QString TrassirDatabase::fleet(const QStringList &words)
{
    bool ok = false;
    const qint64 count = words.value(1).toLongLong(&ok);
    if (words.size() < 3 || !ok || count <= 0)
        return QStringLiteral("error fleet COUNT CHANNEL [confirm CHANNEL2]");
    const QString channel = words.at(2);
    // "confirm" counts only as the fourth word here. Without a channel after it the string stays
    // empty and no second plates are written.
    const QString confirmChannel =
        words.value(3) == QStringLiteral("confirm") ? words.value(4) : QString();
    const qint64 t0 = m_clock;
    // An SQL expression over the row number i, used for both channels, so vehicle i has the same
    // plate at entry and at confirmation.
    const QString plates = QStringLiteral("'F' || lpad(i::text, 6, '0')");
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    // Serves detection, gate start and gate stop alike: row i gets the bound start time plus i
    // times the bound distance. The values must come in the order code, start, distance, origin,
    // p2, count.
    const QString events =
        QStringLiteral("INSERT INTO public.event_log (event_type, ts, origin, p2) SELECT "
                       "?::integer, ?::bigint + i "
                       "* ?::bigint, ?::text, ?::text FROM generate_series(0, ?::bigint - 1) AS i");
    const QString platesSql = QStringLiteral("INSERT INTO public.auto_log (plate, channel, "
                                             "time_enter) SELECT ") +
                              plates +
                              QStringLiteral(", ?::text, ?::bigint + i * ?::bigint FROM "
                                             "generate_series(0, ?::bigint - 1) AS i");
    QString error;
    // Writes step by step for all vehicles, not vehicle by vehicle. With a count of 2 the second
    // vehicle has its detection at t0 + VehicleSpan and its plate one Step later, but the ids of
    // both detections come before those of the gate starts.
    ok = exec(events, {DetectionCode, t0, VehicleSpan, channel, reference(channel), count},
              &error) &&
         exec(platesSql, {reference(channel), t0 + Step, VehicleSpan, count}, &error) &&
         exec(events, {GateStartCode, t0 + 2 * Step, VehicleSpan, m_gateId, emptyText(), count},
              &error) &&
         exec(events, {GateStopCode, t0 + 3 * Step, VehicleSpan, m_gateId, emptyText(), count},
              &error);
    if (ok && !confirmChannel.isEmpty())
        ok =
            exec(platesSql, {reference(confirmChannel), t0 + 4 * Step, VehicleSpan, count}, &error);
    if (!ok) {
        db.rollback();
        return QStringLiteral("error fleet: ") + error;
    }
    db.commit();
    // Leaves the clock where the same number of single vehicle commands would have left it.
    m_clock += count * VehicleSpan;
    return QStringLiteral("ok fleet ") + QString::number(count);
}

// row auto_log PLATE CHANNEL_REF TIME | row event_log CODE TS ORIGIN [P2]
QString TrassirDatabase::row(const QStringList &words)
{
    QString error;
    bool ok = false;
    if (words.value(1) == QStringLiteral("auto_log") && words.size() == 5) {
        const qint64 time = words.at(4).toLongLong(&ok);
        // A bad number stops the chain before exec(), so error stays empty and the reply below
        // says "bad number".
        ok = ok && exec(QStringLiteral("INSERT INTO public.auto_log (plate, channel, time_enter) "
                                       "VALUES (?, ?, ?)"),
                        {words.at(2), words.at(3), time}, &error);
    } else if (words.value(1) == QStringLiteral("event_log") &&
               (words.size() == 5 || words.size() == 6)) {
        // Code and time have a flag each, since a good time read second would otherwise hide a bad
        // code. A code outside 32 bits fails here and never reaches the integer column.
        bool codeOk = false;
        const int code = words.at(2).toInt(&codeOk);
        const qint64 ts = words.at(3).toLongLong(&ok);
        ok = ok && codeOk &&
             exec(QStringLiteral("INSERT INTO public.event_log (event_type, ts, origin, p2) "
                                 "VALUES (?, ?, ?, ?)"),
                  {code, ts, words.at(4), words.size() == 6 ? words.at(5) : emptyText()}, &error);
    } else {
        return QStringLiteral("error row auto_log PLATE CHANNEL TIME | row event_log CODE TS "
                              "ORIGIN [P2]");
    }
    // An empty error text means that no statement was run, so the fault was in the numbers.
    if (!ok)
        return QStringLiteral("error row: ") +
               (error.isEmpty() ? QStringLiteral("bad number") : error);
    return QStringLiteral("ok row");
}
