// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// scripts/run.sh as a newcomer runs it, twice side by side on one host: each demo's cards open
// its own check points 1-4 (OSDP, board, Suprema) and nothing reaches the other; one more on
// a running demo's folder is refused; the README's and docs/demo-site.md's pasteable commands
// run against a demo and their answers are checked (the board's relay switched back by the
// service); the journal names every row's event type; a stop ends the service before its pty
// pairs and leaves the board's relay on, and the next start sets it off; a kept site follows
// its simulators to their new ports, and a simulator that ends stops run.sh with its name; the
// framework's settings hold no empty value; a Ctrl+C logs no crash of the service's own children.
#include "demorunprocess.h"

#include <demositeids.h>
#include <demositesupremarows.h>
#include <support/childprocess.h>
#include <support/frametesthelpers.h>
#include <support/testpaths.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace DemoSiteIds;

namespace {

// A passage record as the journal's subscribers get it.
struct JournalRow
{
    QUuid checkPoint;
    int direction = 0;
    int type = 0;
};

// A control line for each check point that presents client 1's card at its entrance.
struct Presented
{
    QUuid checkPoint;
    QString file;
    QByteArray line;
};

const QList<Presented> entrances{
    {checkPoint1, QStringLiteral("osdp-sim.fifo"), "card 1 1000001 26\n"},
    {checkPoint2, QStringLiteral("osdp-sim.fifo"), "card 3 1000001 26\n"},
    {checkPoint3, QStringLiteral("board-cards"), "1 Mifare [A1B2C3D4]\n"},
    {DemoSiteSupremaRows::checkPoint, QStringLiteral("suprema-sim.fifo"), "card 541 00c0ffee\n"}};

// The end of a wait for a passage that nobody made.
constexpr int passageNotMade = 3;

// Allowed: passed (no pass sensor) or waiting for the passage.
bool opens(int type)
{
    return type == 4 || type == 10;
}

// The gpio stand-in's log from the moment it is opened: the runs logged since, without their
// stamps ("write 20 1").
class ToolLog
{
public:
    explicit ToolLog(const QString &path) : m_file(path)
    {
        if (m_file.open(QIODevice::ReadOnly))
            m_file.seek(m_file.size());
    }
    bool isOpen() const { return m_file.isOpen(); }
    // Waits for the run, logged after the one waited for before.
    bool waitFor(const QByteArray &run)
    {
        return QTest::qWaitFor(
            [&] {
                read();
                const qsizetype at = m_runs.indexOf(run, m_next);
                if (at < 0)
                    return false;
                m_next = at + 1;
                return true;
            },
            120000);
    }
    // The runs on that pin logged after the one waited for last.
    QByteArrayList runsOnPin(int pin)
    {
        read();
        QByteArrayList runs;
        for (qsizetype i = m_next; i < m_runs.size(); ++i) {
            const QByteArrayList words = m_runs.at(i).split(' ');
            if (words.size() > 1 && words.at(1) == QByteArray::number(pin))
                runs.append(m_runs.at(i));
        }
        return runs;
    }
    // The newest runs, for a failure.
    QByteArray text() const { return m_runs.join('\n').right(4000); }

private:
    void read()
    {
        m_partial += m_file.readAll();
        qsizetype end = -1;
        while ((end = m_partial.indexOf('\n')) >= 0) {
            const QByteArray line = m_partial.left(end);
            m_partial.remove(0, end + 1);
            const qsizetype stamp = line.indexOf(' ');
            if (stamp >= 0)
                m_runs.append(line.mid(stamp + 1));
        }
    }

    QFile m_file;
    QByteArray m_partial;
    QByteArrayList m_runs;
    qsizetype m_next = 0;
};

std::optional<JournalRow> nextRow(FrameTest::WsClient *client)
{
    const auto row =
        DemoRunProcess::nextNotification(client, QStringLiteral("check_point_journal_event"));
    if (!row)
        return std::nullopt;
    return JournalRow{QUuid::fromString(row->value(QStringLiteral("check_point_id")).toString()),
                      row->value(QStringLiteral("direction_id")).toInt(),
                      row->value(QStringLiteral("check_point_event_type_id")).toInt()};
}

} // namespace

class tst_System_DemoRun : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void eachDemoOpensItsOwnCheckPoints();
    void secondRunOnTheSameFolderIsRefused();
    void silentNeighbourLeavesTheCardRoad();
    void readmeCommandsRunAgainstTheDemo();
    void supremaBlockGivesEveryRow();
    void imagesBlockRunsAsWritten();
    void journalNamesEveryEventType();
    void stopEndsTheServiceBeforeItsPtyPairs();
    void keptSiteFollowsItsSimulators();
    void dataConfigHoldsNoEmptyValue();
    void ctrlCLogsNoCrashOfItsChildren();
    void simulatorThatCannotStartIsNamed();

private:
    void presentAt(DemoRunProcess *own, DemoRunProcess *other);
    void supremaDoorLocksAfterAnOpening();
    void boardRelayReturnsAfterAnOpening();
    // Runs the README's opening block with check point 3's id (the GPIO board) in the place of
    // check point 2's, once the README is seen to name what the board's relay is checked for,
    // until the relay is on; *log: the gpio stand-in's log from just before the block.
    void openBoard(std::unique_ptr<ToolLog> *log);
    QString gpioLog() const;
    // The state of the board's relay in the first demo's gpio stand-in ("out 1 -").
    QByteArray boardRelay() const;
    QByteArray runBlock(const QString &name);

    DemoRunProcess m_first;
    DemoRunProcess m_second;
};

void tst_System_DemoRun::initTestCase()
{
    QString error;
    QVERIFY2(DemoRunProcess::startSideBySide({&m_first, &m_second}, &error), qPrintable(error));
}

void tst_System_DemoRun::cleanupTestCase()
{
    m_first.stop();
    m_second.stop();
}

// Client 1's card at the four entrances of one demo, then a marker card at the other demo's
// exit of check point 2 (a reader the first never reads): the other's first new record is its
// marker. Either demo may meanwhile end an earlier wait for a passage (row 3), which is no
// card's record.
void tst_System_DemoRun::presentAt(DemoRunProcess *own, DemoRunProcess *other)
{
    const auto ownRows = own->subscribe(QStringLiteral("check_point_journal_event"));
    const auto otherRows = other->subscribe(QStringLiteral("check_point_journal_event"));
    QVERIFY(ownRows && otherRows);
    for (const Presented &entrance : entrances) {
        QVERIFY(own->write(entrance.file, entrance.line));
        bool opened = false;
        while (!opened) {
            const auto row = nextRow(ownRows.get());
            QVERIFY2(row, own->output().right(4000).constData());
            if (row->type == passageNotMade)
                continue;
            QCOMPARE(row->checkPoint, entrance.checkPoint);
            opened = opens(row->type);
        }
    }
    QVERIFY(other->write(QStringLiteral("osdp-sim.fifo"), "card 4 1000001 26\n"));
    std::optional<JournalRow> first;
    do
        first = nextRow(otherRows.get());
    while (first && first->type == passageNotMade);
    QVERIFY2(first, other->output().right(4000).constData());
    QCOMPARE(first->checkPoint, checkPoint2);
    QCOMPARE(first->direction, 2);
}

void tst_System_DemoRun::eachDemoOpensItsOwnCheckPoints()
{
    presentAt(&m_first, &m_second);
    presentAt(&m_second, &m_first);
}

// run.sh again on the running demo's folder: refused with the running one's PID, before it
// touches anything; the first demo keeps its pty links and its card road (next case).
void tst_System_DemoRun::secondRunOnTheSameFolderIsRefused()
{
    const QStringList links{QStringLiteral("osdp-pd"), QStringLiteral("osdp-cp"),
                            QStringLiteral("board-cards"), QStringLiteral("board-reader")};
    DemoRunProcess second;
    QVERIFY(second.launch(TestSupport::buildPath(), m_first.demo()));
    QCOMPARE(second.waitForEnd(), 1);
    const QString output = QString::fromUtf8(second.output());
    QVERIFY2(output.contains(QStringLiteral("run.sh: %1 is in use by run.sh (pid %2)")
                                 .arg(m_first.demo())
                                 .arg(m_first.pid())),
             qPrintable(output));
    QVERIFY2(!output.contains(QStringLiteral("http: ")), qPrintable(output));
    for (const QString &link : links) {
        QVERIFY2(QFileInfo::exists(QDir(m_first.demo()).filePath(link)), qPrintable(link));
    }
}

// One OSDP peripheral of the bus switched off (check point 2's exit): the card command run.sh
// prints (check point 2's entrance) still opens, and "state" names the silent peripheral's
// fault.
void tst_System_DemoRun::silentNeighbourLeavesTheCardRoad()
{
    QVERIFY(m_first.write(QStringLiteral("osdp-sim.fifo"), "silent 4 on\n"));
    const auto rows = m_first.subscribe(QStringLiteral("check_point_journal_event"));
    QVERIFY(rows);
    QCOMPARE(runBlock(QStringLiteral("card")), QByteArray());
    bool opened = false;
    while (!opened) {
        const auto row = nextRow(rows.get());
        QVERIFY2(row, m_first.output().right(4000).constData());
        if (row->type == passageNotMade)
            continue;
        QCOMPARE(row->checkPoint, checkPoint2);
        opened = opens(row->type);
    }
    const QByteArray lost = QStringLiteral("Проходная 2, выход: Соединение потеряно").toUtf8();
    QByteArray state;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     state = runBlock(QStringLiteral("state"));
                     return state.contains(lost);
                 },
                 60000),
             state.constData());
    QVERIFY(m_first.write(QStringLiteral("osdp-sim.fifo"), "silent 4 off\n"));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     state = runBlock(QStringLiteral("state"));
                     return !state.contains(lost);
                 },
                 60000),
             state.constData());
}

// The README's opening with check point 4's id in the place of check point 2's, as the page
// says: the Suprema device's door is unlocked, and locked again by the service with nobody
// through, in the calls the page names, in that order, in the simulator's log.
void tst_System_DemoRun::supremaDoorLocksAfterAnOpening()
{
    QFile page(TestSupport::sourcePath("README.md"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(page.readAll());
    const QString supremaId = DemoSiteSupremaRows::checkPoint.toString(QUuid::WithoutBraces);
    QVERIFY2(readme.contains(QLatin1Char('`') + supremaId + QLatin1Char('`')),
             "the README names check point 4's id");
    QString block =
        DemoRunProcess::demoCheckBlock(QStringLiteral("README.md"), QStringLiteral("open"));
    const QString checkPoint2Id = checkPoint2.toString(QUuid::WithoutBraces);
    QVERIFY(block.contains(checkPoint2Id));
    block.replace(checkPoint2Id, supremaId);

    QFile log(QDir(m_first.demo()).filePath(QStringLiteral("suprema-sim.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    log.seek(log.size());
    const QByteArray opened = m_first.runCommand(block);
    QVERIFY2(opened.contains("\"result\":true"), opened.constData());
    QByteArray seen;
    for (const char *call : {"call UnlockDoor 541", "call LockDoor 541", "call ReleaseDoor 541"}) {
        QVERIFY2(readme.contains(QLatin1Char('`') + QLatin1String(call) + QLatin1Char('`')), call);
        qsizetype at = -1;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         seen += log.readAll();
                         at = seen.indexOf(call);
                         return at >= 0;
                     },
                     120000),
                 seen.constData());
        seen.remove(0, at + qstrlen(call));
    }
}

void tst_System_DemoRun::openBoard(std::unique_ptr<ToolLog> *log)
{
    QFile page(TestSupport::sourcePath("README.md"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(page.readAll());
    const QString boardId = checkPoint3.toString(QUuid::WithoutBraces);
    for (const QString &named :
         {boardId, QStringLiteral("write 20 1"), QStringLiteral("write 20 0"),
          QStringLiteral("${TARN_DEMO_DIR:-demo-site}/gpio-sim/pin.20"), QStringLiteral("out 1")})
        QVERIFY2(readme.contains(QLatin1Char('`') + named + QLatin1Char('`')), qPrintable(named));
    QString block =
        DemoRunProcess::demoCheckBlock(QStringLiteral("README.md"), QStringLiteral("open"));
    const QString checkPoint2Id = checkPoint2.toString(QUuid::WithoutBraces);
    QVERIFY(block.contains(checkPoint2Id));
    block.replace(checkPoint2Id, boardId);
    *log = std::make_unique<ToolLog>(gpioLog());
    QVERIFY((*log)->isOpen());
    const QByteArray opened = m_first.runCommand(block);
    QVERIFY2(opened.contains("\"result\":true"), opened.constData());
    QVERIFY2((*log)->waitFor("write 20 1"), (*log)->text().constData());
}

QString tst_System_DemoRun::gpioLog() const
{
    return QDir(m_first.demo()).filePath(QStringLiteral("gpio-sim/log"));
}

QByteArray tst_System_DemoRun::boardRelay() const
{
    QFile pin(QDir(m_first.demo()).filePath(QStringLiteral("gpio-sim/pin.20")));
    return pin.open(QIODevice::ReadOnly) ? pin.readAll() : QByteArray();
}

// The README's opening with check point 3's id, as the page says: the board's relay on, then
// off again, switched back by the service once the open time has passed.
void tst_System_DemoRun::boardRelayReturnsAfterAnOpening()
{
    std::unique_ptr<ToolLog> log;
    openBoard(&log);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(log->waitFor("write 20 0"), log->text().constData());
    // The stand-in logs a run before it stores the level.
    QVERIFY2(QTest::qWaitFor([this] { return boardRelay().startsWith("out 0 "); }, 60000),
             boardRelay().constData());
}

QByteArray tst_System_DemoRun::runBlock(const QString &name)
{
    return m_first.runBlock(QStringLiteral("README.md"), name);
}

// The watcher started as the README says, the card, the operator opening and "state" pasted:
// the watcher prints the passages with their names (an unknown card's too), the calls answer
// as the README says.
void tst_System_DemoRun::readmeCommandsRunAgainstTheDemo()
{
    QProcess watcher;
    watcher.setProcessChannelMode(QProcess::MergedChannels);
    m_first.startShell(&watcher, DemoRunProcess::demoCheckBlock(QStringLiteral("README.md"),
                                                                QStringLiteral("watch")));
    QByteArray watched;
    QVERIFY2(TestSupport::waitForLine(
                 watcher, QRegularExpression(QStringLiteral("^watching ws://")), 60000, &watched)
                 .hasMatch(),
             watched.constData());

    QCOMPARE(runBlock(QStringLiteral("card")), QByteArray());
    // Each row named, an unknown card's too.
    for (const QString &line : {QStringLiteral("Проходная 2  вход  4 Проход совершён  Петров Пётр"),
                                QStringLiteral("Проходная 2  вход  1 Идентификатор не найден")}) {
        QVERIFY2(TestSupport::waitForLine(watcher,
                                          QRegularExpression(QRegularExpression::escape(line)),
                                          120000, &watched)
                     .hasMatch(),
                 watched.constData());
        QVERIFY(m_first.write(QStringLiteral("osdp-sim.fifo"), "card 3 1000099 26\n"));
    }
    // A row without a client ends at its event.
    QVERIFY2(!watched.contains(" \n"), watched.constData());

    const QByteArray opened = runBlock(QStringLiteral("open"));
    QVERIFY2(opened.contains("\"result\":true"), opened.constData());
    // Each answer on a line of its own, so the prompt does not follow it.
    QVERIFY2(opened.endsWith('\n') && opened.count('\n') == 1, opened.constData());
    QVERIFY2(TestSupport::waitForLine(
                 watcher,
                 QRegularExpression(QStringLiteral("Проходная 2  вход  27 Открыт оператором")),
                 120000, &watched)
                 .hasMatch(),
             watched.constData());
    supremaDoorLocksAfterAnOpening();
    if (QTest::currentTestFailed())
        return;
    boardRelayReturnsAfterAnOpening();
    if (QTest::currentTestFailed())
        return;

    // Check point 1 waits for its pass sensor; the README's line trips it. A card presented
    // while an earlier wait there runs is not read: it is presented again.
    bool waiting = false;
    for (int attempt = 0; attempt < 10 && !waiting; ++attempt) {
        QVERIFY(m_first.write(QStringLiteral("osdp-sim.fifo"), "card 1 1000001 26\n"));
        waiting = TestSupport::waitForLine(
                      watcher, QRegularExpression(QStringLiteral("Проходная 1  вход  10 ")), 30000,
                      &watched)
                      .hasMatch();
    }
    QVERIFY2(waiting, watched.constData());
    QCOMPARE(runBlock(QStringLiteral("pass-sensor")), QByteArray());
    QVERIFY2(TestSupport::waitForLine(
                 watcher,
                 QRegularExpression(QStringLiteral("Проходная 1  вход  4 Проход совершён")), 120000,
                 &watched)
                 .hasMatch(),
             watched.constData());
    QVERIFY(m_first.write(QStringLiteral("osdp-sim.fifo"), "input 1 2 0\n"));
    watcher.kill();
    watcher.waitForFinished(5000);

    const QByteArray state = runBlock(QStringLiteral("state"));
    QVERIFY2(state.contains("\"controllers_state\""), state.constData());
    QVERIFY2(state.endsWith('\n') && state.count('\n') == 2, state.constData());
    QVERIFY2(state.contains("\"check_point_journal_event_type_name\":\"") &&
                 !state.contains("\"check_point_journal_event_type_name\":null"),
             state.constData());
}

// docs/demo-site.md's check point 4 lines pasted at once: the passage, then the unknown card's
// row. The block waits for the decision before it opens the door (else the wait for a passage
// ends with row 3) and for the door's lock before the next card (else it is refused unread).
void tst_System_DemoRun::supremaBlockGivesEveryRow()
{
    constexpr int passed = 4;
    constexpr int unknownCard = 1;
    const auto rows = m_first.subscribe(QStringLiteral("check_point_journal_event"));
    QVERIFY(rows);
    const QByteArray output =
        m_first.runBlock(QStringLiteral("docs/demo-site.md"), QStringLiteral("suprema"));
    QCOMPARE(output, QByteArray());
    QList<int> types;
    QString seen;
    while (!types.contains(unknownCard)) {
        const auto row = nextRow(rows.get());
        QVERIFY2(row, qPrintable(seen + QString::fromUtf8(m_first.output().right(4000))));
        if (row->checkPoint == DemoSiteSupremaRows::checkPoint) {
            types.append(row->type);
            seen += QString::number(row->type) + QLatin1Char(' ');
        }
    }
    QVERIFY2(types.indexOf(passed) >= 0 && types.indexOf(passed) < types.indexOf(unknownCard),
             qPrintable(seen));
}

// docs/demo-site.md's images lines pasted in a clean folder: the frame, the photo and the memo
// image arrive in the demo folder, none at the top of the clone, and the picture the block
// writes is saved as a camera image; the archive then hangs, and the page's next lines end once
// it answers again, though a frame asked for meanwhile held the service's archive loader.
void tst_System_DemoRun::imagesBlockRunsAsWritten()
{
    const QString page = QStringLiteral("docs/demo-site.md");
    const QByteArray output = m_first.runBlock(page, QStringLiteral("images"));
    QVERIFY2(!output.contains("No such file") && output.contains("\"result\":true"),
             output.constData());
    // The save's answer alone, on a line of its own: no progress meters.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\{[^\\n]*\\}\\n$"))
                 .match(QString::fromUtf8(output))
                 .hasMatch(),
             output.constData());
    const QDir clone(m_first.clone());
    const QDir fetched(QDir(m_first.demo()).filePath(QStringLiteral("fetched")));
    for (const QString &name : {QStringLiteral("frame.jpeg"), QStringLiteral("enter.jpeg"),
                                QStringLiteral("memo.jpeg")}) {
        QFile file(fetched.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QVERIFY2(file.read(2) == "\xff\xd8", qPrintable(name));
    }
    for (const QString &name : {QStringLiteral("frame.jpeg"), QStringLiteral("enter.jpeg"),
                                QStringLiteral("memo.jpeg"), QStringLiteral("picture.png")})
        QVERIFY2(!clone.exists(name), qPrintable(name));
    QVERIFY(QFileInfo::exists(
        QDir(m_first.demo())
            .filePath(QStringLiteral("cache/cameras_saved_images/"
                                     "de305170-7a3c-4d10-9b01-000000002501/2026_12_12/"
                                     "2026_12_12_10_20_31.png"))));

    // Frames not asked for before: one while the archive hangs (the page's comment says 404),
    // then, once the page's next block has ended, one the archive answers at once.
    const auto frameStatus = [this](const QString &time) {
        QProcess curl;
        m_first.startShell(
            &curl,
            QStringLiteral("curl -s -o /dev/null -w '%{http_code}' "
                           "http://127.0.0.1:%1/camera_archive_image/"
                           "de305170-7a3c-4d10-9b01-000000002501/2026_12_12/2026_12_12_%2.jpeg")
                .arg(m_first.httpPort())
                .arg(time));
        curl.waitForFinished(60000);
        return curl.readAllStandardOutput();
    };
    QCOMPARE(frameStatus(QStringLiteral("10_21_30")), QByteArray("404"));
    QCOMPARE(m_first.runBlock(page, QStringLiteral("images-undo")), QByteArray());
    QCOMPARE(frameStatus(QStringLiteral("10_21_40")), QByteArray("200"));
}

void tst_System_DemoRun::journalNamesEveryEventType()
{
    const auto answer = m_second.get("/api/1.0/check_point_journal?limit=100");
    QVERIFY(answer);
    const QJsonArray rows = answer->value(QStringLiteral("result")).toArray();
    // A row per passage attempt: the other demo's marker and this one's four entrances.
    QVERIFY2(rows.size() >= 5, QJsonDocument(rows).toJson().constData());
    for (const QJsonValue &row : rows) {
        QVERIFY2(!row[QStringLiteral("check_point_journal_event_type_name")].toString().isEmpty(),
                 QJsonDocument(row.toObject()).toJson().constData());
        if (row[QStringLiteral("identity_type_id")].toInt() == 1)
            QCOMPARE(row[QStringLiteral("identity_type_name")].toString(), QStringLiteral("Карта"));
    }
}

// A terminal's stop: the service ends first, so no device controller reports its port gone,
// and the README's watcher ends with it, without an error. The board's lock, opened as the
// README says just before, within its open time: its relay stays on, as the README names it.
void tst_System_DemoRun::stopEndsTheServiceBeforeItsPtyPairs()
{
    QProcess watcher;
    watcher.setProcessChannelMode(QProcess::MergedChannels);
    m_first.startShell(&watcher, DemoRunProcess::demoCheckBlock(QStringLiteral("README.md"),
                                                                QStringLiteral("watch")));
    QByteArray watched;
    QVERIFY2(TestSupport::waitForLine(
                 watcher, QRegularExpression(QStringLiteral("^watching ws://")), 60000, &watched)
                 .hasMatch(),
             watched.constData());
    std::unique_ptr<ToolLog> log;
    openBoard(&log);
    if (QTest::currentTestFailed())
        return;
    const qsizetype before = m_first.output().size();
    QCOMPARE(m_first.stop(), 143);
    // The stand-in logs a run before it stores the level.
    QVERIFY2(QTest::qWaitFor([this] { return boardRelay().startsWith("out 1 "); }, 60000),
             boardRelay().constData());
    QVERIFY2(log->runsOnPin(20).isEmpty(), log->runsOnPin(20).join(", ").constData());
    // It may have ended while the stop was awaited.
    QVERIFY(QTest::qWaitFor([&watcher] { return watcher.state() == QProcess::NotRunning; }, 60000));
    watched += watcher.readAll();
    QVERIFY2(watcher.exitStatus() == QProcess::NormalExit && watcher.exitCode() == 0,
             watched.constData());
    QVERIFY2(watched.contains("stopped"), watched.constData());
    const QString after = QString::fromUtf8(m_first.output().mid(before));
    for (const QString &line : after.split(QLatin1Char('\n'))) {
        QVERIFY2(!line.contains(QStringLiteral("CRITICAL")) ||
                     !line.contains(QStringLiteral("порт"), Qt::CaseInsensitive),
                 qPrintable(line));
    }
}

// The kept site starts again: the simulators take new ports, the site's rows follow them, and
// check point 4's device answers. A simulator that then ends stops run.sh, named with its PID.
void tst_System_DemoRun::keptSiteFollowsItsSimulators()
{
    QString error;
    QVERIFY2(m_first.start(&error), qPrintable(error));
    QFile written(m_first.demo() + QStringLiteral("/demo-site.log"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray tool = written.readAll();
    QVERIFY2(tool.contains("simulator rows written: ") && tool.contains("site kept: "),
             tool.constData());
    // The board's relay, left on by the stop before, is set off by the service's start.
    QVERIFY2(QTest::qWaitFor([this] { return boardRelay().startsWith("out 0 "); }, 120000),
             boardRelay().constData());
    presentAt(&m_first, &m_second);

    QVERIFY(m_first.write(QStringLiteral("suprema-sim.fifo"), "quit\n"));
    QCOMPARE(m_first.waitForEnd(), 1);
    const QRegularExpression named(QStringLiteral(
        "run.sh: the Suprema device simulator bs2-device-sim \\(pid \\d+\\) ended while the "
        "service ran; its output: .*suprema-sim.log"));
    QVERIFY2(named.match(QString::fromUtf8(m_first.output())).hasMatch(),
             m_first.output().constData());
}

// The framework's settings the service writes at its start: no key written without a value.
void tst_System_DemoRun::dataConfigHoldsNoEmptyValue()
{
    QFile written(m_second.demo() + QStringLiteral("/data/config.ini"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    QVERIFY2(text.contains("[connection]") && !text.contains("@Invalid"), text.constData());
}

// Ctrl+C at run.sh's terminal, sent to its whole process group: the gpio stand-in reads check
// point 3's pass sensor all the time, and no run of it may end as a crash of the service's
// own child, nor a device controller lose its port. (A read that is slow on a loaded machine
// is logged as before.)
void tst_System_DemoRun::ctrlCLogsNoCrashOfItsChildren()
{
    const qsizetype before = m_second.output().size();
    QCOMPARE(m_second.interrupt(), 130);
    const QString after = QString::fromUtf8(m_second.output().mid(before));
    for (const QString &line : after.split(QLatin1Char('\n'))) {
        QVERIFY2(!line.contains(QStringLiteral("CRITICAL")) ||
                     !(line.contains(QStringLiteral("crashed")) ||
                       line.contains(QStringLiteral("Не корректное завершение")) ||
                       line.contains(QStringLiteral("порт"), Qt::CaseInsensitive)),
                 qPrintable(after));
    }
}

// A build whose Suprema simulator cannot listen: run.sh names it and its PID, starts no
// service and ends the children it started.
void tst_System_DemoRun::simulatorThatCannotStartIsNamed()
{
    QTemporaryDir build;
    QVERIFY(build.isValid());
    const QDir real(TestSupport::buildPath());
    QVERIFY(QFile::link(real.filePath(QStringLiteral("gpio-sim")),
                        build.filePath(QStringLiteral("gpio-sim"))));
    const QDir bin(real.filePath(QStringLiteral("bin")));
    QVERIFY(QDir(build.path()).mkdir(QStringLiteral("bin")));
    for (const QString &entry : bin.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry != QLatin1String("bs2-device-sim"))
            QVERIFY(
                QFile::link(bin.filePath(entry), build.filePath(QStringLiteral("bin/") + entry)));
    }
    QFile failing(build.filePath(QStringLiteral("bin/bs2-device-sim")));
    QVERIFY(failing.open(QIODevice::WriteOnly));
    failing.write("#!/bin/sh\necho 'listen: address in use' >&2\nexit 1\n");
    failing.close();
    QVERIFY(failing.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    DemoRunProcess run;
    QVERIFY(run.launch(build.path()));
    QCOMPARE(run.waitForEnd(), 1);
    const QString output = QString::fromUtf8(run.output());
    QVERIFY2(QRegularExpression(
                 QStringLiteral(
                     "run.sh: the Suprema device simulator bs2-device-sim \\(pid \\d+\\) did not "
                     "start; its output: .*suprema-sim.log\\n  listen: address in use"))
                 .match(output)
                 .hasMatch(),
             qPrintable(output));
    QVERIFY2(!output.contains(QStringLiteral("http: ")), qPrintable(output));
}

QTEST_GUILESS_MAIN(tst_System_DemoRun)
#include "tst_system_demorun.moc"
