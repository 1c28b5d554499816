// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpsoak.h"

#include "benchmeasures.h"
#include "demositeserver.h"

#include <demositeids.h>
#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>
#include <osdp/osdpconstants.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

using namespace BenchMeasures;
using namespace DemoSiteIds;

namespace OsdpSoak {

namespace {

// Runs a demo service against four simulated readers joined to it by a pty pair, with a 2 ms timer
// driving the load. Each tick sends the "state" calls and cards due by the clock, silences the bus
// at 30 % of the run, and ends and restarts the service at 60 %. Subscribers note stored rows
// meanwhile; once the service has stopped, the journal, its logs and the simulator's trace are set
// against the cards presented. The handlers share run()'s local variables by reference and run in
// its thread, so they need no lock.
constexpr int baudRate = 115200;
constexpr qint64 msNanos = 1000000;
constexpr int busStopMs = 12000; // past the 8 s after which the panel takes a reader offline
const QString madeEvent = QStringLiteral("check_point_journal_event");
const QString storedEvent = QStringLiteral("check_point_journal_changed");
// Part of the service's log line for a read it did not process, compared as UTF-8 bytes. It and
// the pattern in logLines() depend on the exact wording of that log.
const QByteArray notTakenLine = QByteArrayLiteral("но обработан не будет");

// The tally of one reader: cards go out by its address, stored rows come back by its id.
struct Reader
{
    Reader(int readerAddress, const QUuid &readerId) : address(readerAddress), id(readerId) {}
    int address;
    QUuid id;
    // Counts every card sent for this reader, those of the next two fields included.
    int presented = 0;
    int whileDown = 0;    // between the SIGTERM and the service answering again
    int whileStopped = 0; // while the bus was silent
    // Steady nanoseconds of the newest card, 0 before the first one.
    qint64 lastCard = 0;
    qint64 lastNewRow = 0; // when the newest row was first heard stored with a decision
    // Ids and not a count, so that a row stored again after a change is counted once.
    QSet<QString> storedRows;
};

// A card's row is stored with its decision, and stored again when it changes (an opening
// that nobody passed becomes "passage not made"); a row still "in progress" has none.
bool isDecision(int type)
{
    constexpr int identificationInProgress = 9;
    return type != identificationInProgress;
}

// A WebSocket to the service that opens again half a second after it closes (the restart),
// subscribing to an event when given one.
class Peer : public QObject
{
public:
    // The subscription is sent from the connected handler, so it is made anew on every connection,
    // also after the service's restart.
    Peer(quint16 port, const QString &event) : m_port(port), m_event(event)
    {
        connect(&m_socket, &QWebSocket::connected, this, [this] {
            if (!m_event.isEmpty())
                m_socket.sendTextMessage(
                    QStringLiteral(
                        R"({"jsonrpc":"2.0","id":0,"method":"subscribe","params":{"event":"%1"}})")
                        .arg(m_event));
        });
        // The peer is the timer's context, so a reopening still pending when the peer is destroyed
        // is dropped.
        connect(&m_socket, &QWebSocket::disconnected, this,
                [this] { QTimer::singleShot(500, this, [this] { open(); }); });
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            if (onText)
                onText(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        open();
    }
    ~Peer() override
    {
        // Without this, abort() could emit disconnected into the handler that schedules a
        // reopening.
        m_socket.disconnect(this);
        m_socket.abort();
    }
    // Drops the text and returns false while there is no connection; nothing is queued for later,
    // so "state" calls due during the restart stay unanswered.
    bool send(const QString &text)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        m_socket.sendTextMessage(text);
        return true;
    }
    // Assigned after construction, which is early enough because messages arrive only through the
    // event loop; while it is empty, messages are ignored.
    std::function<void(const QJsonObject &)> onText;

private:
    void open() { m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port))); }

    QWebSocket m_socket;
    quint16 m_port;
    QString m_event;
};

// Rows of the local journal by reader and event type.
QMap<QPair<QUuid, int>, int> journalRows(const QString &folder)
{
    // Sums over every database file of the folder; a file that cannot be opened or has no such
    // table adds nothing.
    QMap<QPair<QUuid, int>, int> rows;
    const QDir localdb(folder + QStringLiteral("/data/localdb"));
    for (const QString &file : localdb.entryList({QStringLiteral("*.db")}, QDir::Files)) {
        const QString name = QStringLiteral("soak_") + file;
        {
            // The inner scope ends the query and the handle before removeDatabase(), because Qt
            // requires that a connection is no longer in use when it is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(localdb.filePath(file));
            // The first count is taken while the service is running, so the file is opened for
            // reading only.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            QSqlQuery query(db);
            if (db.open() && query.exec(QStringLiteral(
                                 "SELECT device_id, check_point_event_type_id, count(*) FROM "
                                 "skud_check_point_journal_real GROUP BY 1, 2"))) {
                while (query.next()) {
                    rows[{QUuid::fromString(query.value(0).toString()), query.value(1).toInt()}] +=
                        query.value(2).toInt();
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
    }
    return rows;
}

// Lines of the service's logs containing text, by the reader named in "(…), но обработан…"
// for the reads not taken.
QMap<QString, int> logLines(const QString &folder, const QByteArray &text)
{
    static const QRegularExpression device(QStringLiteral("\\(([^()]*)\\), но обработан"));
    QMap<QString, int> lines;
    const QDir logs(folder + QStringLiteral("/logs"));
    // The trailing wildcard also takes in names that go on after ".log", such as "x.log.1".
    for (const QString &name : logs.entryList({QStringLiteral("*.log*")}, QDir::Files)) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (!line.contains(text))
                continue;
            const QRegularExpressionMatch match = device.match(QString::fromUtf8(line));
            // A line with "(Считыватель 1, вход), но обработан не будет" counts under "Считыватель
            // 1, вход"; a line that does not fit the pattern counts under the empty key.
            ++lines[match.hasMatch() ? match.captured(1) : QString()];
        }
    }
    return lines;
}

QString deviceName(const QUuid &id)
{
    // The names must equal those in the service's log, because the reads not taken are looked up
    // by them. An unknown id is returned as its own text.
    static const QHash<QUuid, QString> names{
        {entranceReader1, QStringLiteral("Считыватель 1, вход")},
        {exitReader1, QStringLiteral("Считыватель 1, выход")},
        {entranceReader2, QStringLiteral("Считыватель 2, вход")},
        {exitReader2, QStringLiteral("Считыватель 2, выход")}};
    return names.value(id, id.toString(QUuid::WithoutBraces));
}

bool readersPolled(SimulatorProcess *sim)
{
    // The count must begin with a digit other than 0: "count=0" leaves a reader out, "count=15"
    // takes it in.
    static const QRegularExpression polled(QStringLiteral("^ok polls addr=(\\d+) count=[1-9]"));
    QSet<int> online;
    // The lines are searched before anything is asked, so the answers to the requests sent below
    // are found on a later call. That is why this is used as a repeated condition and does not
    // wait itself.
    for (const QString &line : sim->lines()) {
        const QRegularExpressionMatch match = polled.match(line);
        if (match.hasMatch())
            online.insert(match.captured(1).toInt());
    }
    for (int address = 1; address <= 4; ++address) {
        if (!online.contains(address))
            sim->send(QStringLiteral("polls %1").arg(address));
    }
    return online.size() == 4;
}

} // namespace

int run(int minutes, int cardsPerSecond, int callsPerSecond)
{
    // Destroyed in reverse order: the site first, then the simulator, and last the pty pair that
    // both are attached to.
    PtyPair pty;
    SimulatorProcess sim;
    DemoSiteServer site;
    QString error;
    // The simulator gets one end of the pair; the service reaches the other through the link
    // "osdp-bus" in the site's folder, made below before the site is written and started.
    if (!pty.start() || !sim.start(pty.firstPath(), baudRate, QStringLiteral("1-4"))) {
        print(QStringLiteral("bus: %1 %2").arg(pty.errorString(), sim.errorString()));
        return 1;
    }
    // The site's controller record names this bus.
    if (!QFile::link(pty.secondPath(), site.folder() + QStringLiteral("/osdp-bus")) ||
        !site.write({QStringLiteral("--baud"), QString::number(baudRate)},
                    {QStringLiteral(OSDP_PLUGIN_FILE)}, &error) ||
        !site.restart(&error)) {
        print(QStringLiteral("the demo site did not start: ") + error);
        return 1;
    }
    // Cards should meet readers that the service already polls, so the load begins after this, or
    // after 60 s at the latest.
    waitFor([&] { return readersPolled(&sim); }, 60000);
    // Every frame to the readers traced, to tell which cards left the simulator and when.
    for (int address = 1; address <= 4; ++address)
        sim.send(QStringLiteral("trace %1 on").arg(address));
    // Rows already in the journal are subtracted from the final count, by reader and event type.
    const QMap<QPair<QUuid, int>, int> rowsBefore = journalRows(site.folder());

    // The order matters: card n goes to the entry n % 4.
    std::vector<Reader> readers{{entranceAddress1, entranceReader1},
                                {exitAddress1, exitReader1},
                                {entranceAddress2, entranceReader2},
                                {exitAddress2, exitReader2}};
    const qint64 cards[] = {cardNumber1, cardNumber2, cardNumber3};

    // Five subscribers: the first hears the stored rows, the others the rows made.
    std::vector<std::unique_ptr<Peer>> subscribers;
    // Notifications by subscriber, with the same index as in subscribers.
    std::vector<int> heard(5, 0);
    qint64 lastStored = 0;
    for (int i = 0; i < 5; ++i) {
        subscribers.push_back(
            std::make_unique<Peer>(site.wsPort(), i == 0 ? storedEvent : madeEvent));
        subscribers.back()->onText = [&, i](const QJsonObject &message) {
            const QJsonObject params = message.value(QStringLiteral("params")).toObject();
            // The answer to "subscribe" has no params and is not a notification.
            if (params.isEmpty())
                return;
            // Counted before the filters below, so the first subscriber's figure includes rows
            // still in progress and rows stored again, and can exceed the number of distinct rows.
            ++heard[std::size_t(i)];
            if (i != 0)
                return;
            const QJsonObject row = params.value(QStringLiteral("data")).toObject();
            const QUuid device =
                QUuid::fromString(row.value(QStringLiteral("device_id")).toString());
            if (!isDecision(row.value(QStringLiteral("check_point_event_type_id")).toInt()))
                return;
            for (Reader &reader : readers) {
                if (reader.id == device &&
                    !reader.storedRows.contains(row.value(QStringLiteral("id")).toString())) {
                    // Only the first decided store of a row moves these times; a later change of
                    // the same row does not stretch the lag in the report.
                    reader.lastNewRow = steadyNanos();
                    reader.storedRows.insert(row.value(QStringLiteral("id")).toString());
                    lastStored = reader.lastNewRow;
                }
            }
        };
    }
    // "state" calls at a steady rate on a connection of their own.
    Peer caller(site.wsPort(), QString());
    int calls = 0;
    int answers = 0;
    qint64 lastAnswer = 0;
    caller.onText = [&](const QJsonObject &message) {
        if (message.contains(QStringLiteral("result"))) {
            ++answers;
            lastAnswer = steadyNanos();
        }
    };

    print(QStringLiteral("journal soak on the OSDP bus: %1 cards/s over readers 1-4, %2 \"state\" "
                         "calls/s, 5 subscribers, %3 min, bus stop %4 s at 30 %, SIGTERM restart "
                         "at 60 %; load %5")
              .arg(cardsPerSecond)
              .arg(callsPerSecond)
              .arg(minutes)
              .arg(busStopMs / 1000)
              .arg(loadAverage()));
    const qint64 start = steadyNanos();
    const qint64 duration = qint64(minutes) * 60000 * msNanos;
    // For 15 minutes the bus falls silent at 270 s and the SIGTERM goes out at 540 s.
    const qint64 busStopAt = start + duration * 3 / 10;
    const qint64 restartAt = start + duration * 6 / 10;
    const qint64 cardInterval = 1000000000LL / cardsPerSecond;
    const qint64 callInterval = 1000000000LL / callsPerSecond;
    int card = 0;
    bool busStopped = false;
    bool busStopDone = false;
    // The time of the SIGTERM, and at the same time the flag that it was sent: 0 until then.
    qint64 signalled = 0;
    bool restarting = false; // the new process started, not answering yet
    bool restartDone = false;
    qint64 nextMinute = start + 60000 * msNanos;
    // The simulator's lines at the SIGTERM, the old process's end and the new one answering.
    qsizetype marks[3] = {0, 0, 0};

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = steadyNanos();
        // Catches up with the clock: at 30 calls/s a tick that comes 100 ms late sends about three
        // calls at once. The counter rises even when the peer is not connected, so lost calls show
        // as the gap between calls and answers.
        while (calls < (now - start) / callInterval) {
            caller.send(
                QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"method":"state"})").arg(++calls));
        }
        // busStopDone keeps the silence from starting a second time, since the start time stays in
        // the past for the rest of the run.
        if (!busStopDone && now >= busStopAt && !busStopped) {
            sim.send(QStringLiteral("silent all on"));
            busStopped = true;
            print(QStringLiteral("bus stopped (every reader silent) at %1 s")
                      .arg((now - start) / 1000000000));
        } else if (busStopped && now >= busStopAt + busStopMs * msNanos) {
            sim.send(QStringLiteral("silent all off"));
            busStopped = false;
            busStopDone = true;
            print(QStringLiteral("bus answering again"));
        }
        // The restart takes one step a tick at most: signal, old process gone, new one started,
        // first answer heard. The steps are separate so that cards and calls go on through all of
        // them.
        if (!signalled && now >= restartAt) {
            site.sendSignal(SIGTERM);
            signalled = now;
            marks[0] = sim.lines().size();
        } else if (signalled && !restarting && !restartDone && site.processId() == 0) {
            marks[1] = sim.lines().size();
            // The process is already gone here, so the zero time-out costs nothing and only the
            // way it ended is asked for.
            const bool clean = site.waitForEnd(0);
            print(QStringLiteral("SIGTERM at %1 s: ended after %2 ms, %3")
                      .arg((signalled - start) / 1000000000)
                      .arg((now - signalled) / msNanos)
                      .arg(clean ? QStringLiteral("exit code 0") : QStringLiteral("NOT clean")));
            restarting = site.beginRestart(&error);
            if (!restarting)
                print(QStringLiteral("no restart: ") + error);
        } else if (restarting && lastAnswer > now - 100 * msNanos && lastAnswer > signalled) {
            // The first "state" answered by the new process.
            restarting = false;
            // Cards from here on no longer count as presented while the service was down.
            restartDone = true;
            marks[2] = sim.lines().size();
            print(QStringLiteral("answering again %1 ms after the SIGTERM")
                      .arg((now - signalled) / msNanos));
        }
        const bool down = signalled && !restartDone;
        // The added 1 sends the first card at once: one second in, at 15 cards/s, 16 have gone
        // out. The second condition ends the cards at the planned time, while the timer goes on
        // through the wait for the last rows.
        for (; card < (now - start) / cardInterval + 1 && now < start + duration; ++card) {
            // The reader changes with each card and the card number after each round of four: card
            // 5 goes to readers[1] with cards[1].
            Reader &reader = readers[std::size_t(card % 4)];
            sim.send(QStringLiteral("card %1 %2 %3")
                         .arg(reader.address)
                         .arg(cards[(card / 4) % 3])
                         .arg(cardBits));
            ++reader.presented;
            reader.whileDown += down ? 1 : 0;
            reader.whileStopped += busStopped ? 1 : 0;
            reader.lastCard = now;
        }
        if (now >= nextMinute) {
            // Stepped by a fixed minute and not set from now, so late ticks do not add up.
            nextMinute += 60000 * msNanos;
            int stored = 0;
            for (const Reader &reader : readers)
                stored += int(reader.storedRows.size());
            print(QStringLiteral("minute %1: cards %2, new rows heard stored %3, \"state\" "
                                 "answers %4 of %5; load %6")
                      .arg((now - start) / (60000 * msNanos))
                      .arg(card)
                      .arg(stored)
                      .arg(answers)
                      .arg(calls)
                      .arg(loadAverage()));
            site.output(); // keeps the service's own output read
        }
    });
    tick.start(2);
    waitFor([&] { return steadyNanos() >= start + duration; }, minutes * 60000 + 60000);
    // The rows still on their way: done once nothing more is stored for 5 s.
    const qint64 end = steadyNanos();
    // Every newly stored row starts the 5 s again. Taking the later of the two times gives at
    // least 5 s after the load even when the last row is older; 60 s is the limit.
    waitFor([&] { return steadyNanos() - std::max(lastStored, end) > 5000 * msNanos; }, 60000);
    tick.stop();
    // Closed before the service stops, so that the peers do not try to reopen against a stopped
    // service.
    subscribers.clear();
    const bool cleanStop = site.stop();

    // Read after the service has ended, so that rows and log lines written during its shutdown are
    // counted too.
    const QMap<QPair<QUuid, int>, int> rowsAfter = journalRows(site.folder());
    const QMap<QString, int> notTaken = logLines(site.folder(), notTakenLine);
    const QMap<QString, int> fullQueue =
        logLines(site.folder(), QByteArrayLiteral("Очередь индикации"));
    qint64 lastCard = 0;
    print(QStringLiteral("reader | presented | of them while down / bus stopped | rows stored "
                         "(decided) | reads not taken | rows + not taken - presented | rows by "
                         "type | last card -> its row stored"));
    for (const Reader &reader : readers) {
        lastCard = std::max(lastCard, reader.lastCard);
        int decided = 0;
        QStringList types;
        for (auto it = rowsAfter.cbegin(); it != rowsAfter.cend(); ++it) {
            if (it.key().first != reader.id)
                continue;
            // value() gives 0 for a reader and type that had no rows before the run.
            const int added = it.value() - rowsBefore.value(it.key());
            if (added == 0)
                continue;
            types.append(QStringLiteral("%1:%2").arg(it.key().second).arg(added));
            if (isDecision(it.key().second))
                decided += added;
        }
        // The balance printed below is 0 when each card left one decided row or one log line: 95
        // rows and 3 reads not taken for 100 cards give -2, two cards without a trace. A positive
        // figure means more rows and lines than cards.
        const int ignored = notTaken.value(deviceName(reader.id));
        print(QStringLiteral("%1 (%2) | %3 | %4 / %5 | %6 | %7 | %8 | %9 | %10")
                  .arg(reader.address)
                  .arg(deviceName(reader.id))
                  .arg(reader.presented)
                  .arg(reader.whileDown)
                  .arg(reader.whileStopped)
                  .arg(decided)
                  .arg(ignored)
                  .arg(decided + ignored - reader.presented)
                  .arg(types.join(QLatin1Char(' ')))
                  .arg(reader.lastNewRow > reader.lastCard
                           ? QStringLiteral("%1 ms").arg((reader.lastNewRow - reader.lastCard) /
                                                         msNanos)
                           : QStringLiteral("no new row after it")));
    }
    // Names other than the four readers, and lines whose device could not be read, would be
    // missing from the table above.
    for (auto it = notTaken.cbegin(); it != notTaken.cend(); ++it) {
        if (it.key() != deviceName(entranceReader1) && it.key() != deviceName(exitReader1) &&
            it.key() != deviceName(entranceReader2) && it.key() != deviceName(exitReader2))
            print(QStringLiteral("reads not taken at another device \"%1\": %2")
                      .arg(it.key())
                      .arg(it.value()));
    }
    // Card replies on the wire by reader, split at the marks (the lines reach the benchmark a
    // few ms after they are written).
    const QRegularExpression cardReply(
        QStringLiteral("^FRAME t=\\S+ addr=(\\d+) code=\\S+ reply=0x%1$")
            .arg(OsdpConstants::Reply::raw, 2, 16, QLatin1Char('0')));
    // Positions in this list are compared with the marks, which are sizes of the same list taken
    // during the run.
    const QStringList simLines = sim.lines();
    QMap<int, QList<int>> replies;
    for (qsizetype i = 0; i < simLines.size(); ++i) {
        const QRegularExpressionMatch match = cardReply.match(simLines.at(i));
        if (!match.hasMatch())
            continue;
        QList<int> &counts = replies[match.captured(1).toInt()];
        // A reader's list starts empty; this fills it with zeros, so all four parts can be printed
        // even if some had no reply.
        counts.resize(4);
        const int part = i < marks[0] ? 0 : i < marks[1] ? 1 : i < marks[2] ? 2 : 3;
        ++counts[part];
    }
    for (auto it = replies.cbegin(); it != replies.cend(); ++it) {
        const QList<int> &counts = it.value();
        print(QStringLiteral("reader %1: card replies on the wire %2: before the SIGTERM %3, from "
                             "it to the old process's end %4, then to the new one answering %5, "
                             "after %6")
                  .arg(it.key())
                  .arg(counts[0] + counts[1] + counts[2] + counts[3])
                  .arg(counts[0])
                  .arg(counts[1])
                  .arg(counts[2])
                  .arg(counts[3]));
    }
    int full = 0;
    for (int count : fullQueue)
        full += count;
    print(QStringLiteral("last card -> newest row first stored: %1 ms; subscribers heard %2; "
                         "\"state\" answered %3 of %4; \"Очередь индикации\" lines %5; service "
                         "stopped %6; load %7")
              .arg(lastStored > lastCard ? QString::number((lastStored - lastCard) / msNanos)
                                         : QStringLiteral("none after it"))
              .arg(QStringLiteral("%1 stored, %2 %3 %4 %5 made")
                       .arg(heard[0])
                       .arg(heard[1])
                       .arg(heard[2])
                       .arg(heard[3])
                       .arg(heard[4]))
              .arg(answers)
              .arg(calls)
              .arg(full)
              .arg(cleanStop ? QStringLiteral("cleanly") : QStringLiteral("NOT cleanly"))
              .arg(loadAverage()));
    // The site's logs and data copied for a look afterwards.
    const QString keep = qEnvironmentVariable("TARN_BENCH_KEEP");
    // Copied only after the service has stopped writing; nothing is copied when the variable is
    // unset or empty.
    if (!keep.isEmpty()) {
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), site.folder(), keep});
        print(QStringLiteral("site copied to ") + keep);
    }
    return 0;
}

} // namespace OsdpSoak
