// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The load generator against the process's client finder, its fingerprint searches held for an
// outside search service as a template-finding site holds them. The template list is shared
// by every generator of the process, so the cases run in the order they grow it.
#include <offline_decision_server/tarndecisionfindgenerator.h>

#include <support/logcapture.h>

#include <tarnapihandler/tarnclientfinder.h>
#include <tarnapihandler/tarnclientfindinfo.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

// Must equal the check point the generator puts into its searches.
static const QUuid generatorCheckPoint(QStringLiteral("0acd16d5-b1d3-422c-bf9b-cc19a8fbdffb"));

// The client finder is one object for the whole process, so a search left in it by one case would
// be seen by the next. The cases therefore empty it through takeAll() once they have put searches
// in.
class TestTarnDecisionFindGenerator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void withoutTemplatesNothingStarts_data();
    void withoutTemplatesNothingStarts();
    void oneTemplateIsSentEveryTime();
    void busyFinderGetsNothing();

private:
    QString writeFile(const QByteArray &content);
    static void tick(TarnDecisionFindGenerator *generator);
    // Takes every waiting fingerprint search off the finder and ends it.
    static QList<std::shared_ptr<TarnClientFindInfo>> takeAll();

    QTemporaryDir m_dir;
    const QUuid m_service = QUuid::createUuid();
};

void TestTarnDecisionFindGenerator::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before the first generator is made, so that its searches can be taken with
    // takeFindInfoForExternalSearch().
    TarnClientFinder::instance()->setHasFindInfoForExternalSearch(Tarn::FingerprintIdentity, true);
}

// Returns an empty path if the file cannot be opened or written in full. The file is closed on
// return, so the generator reads complete content.
QString TestTarnDecisionFindGenerator::writeFile(const QByteArray &content)
{
    // Numbers the files templates1, templates2 and so on, so no call overwrites an earlier file.
    static int number = 0;
    const QString path = m_dir.filePath(QStringLiteral("templates%1").arg(++number));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

// Stands in for the timer, whose own timeouts do not come while a test holds the event loop. The
// slot is called by name and runs at once in this thread; waiting for the pool then makes sure
// that searches started there are in the finder before the caller looks.
void TestTarnDecisionFindGenerator::tick(TarnDecisionFindGenerator *generator)
{
    QVERIFY(QMetaObject::invokeMethod(generator, "onTimerTimeout"));
    QThreadPool::globalInstance()->waitForDone();
}

QList<std::shared_ptr<TarnClientFindInfo>> TestTarnDecisionFindGenerator::takeAll()
{
    QList<std::shared_ptr<TarnClientFindInfo>> taken;
    while (auto info = TarnClientFinder::instance()->takeFindInfoForExternalSearch(
               Tarn::FingerprintIdentity, QUuid::createUuid())) {
        taken.append(info);
        // Taking a search does not end it, so it is ended here by its query id. The shared pointer
        // in the list keeps its data readable afterwards.
        TarnClientFinder::instance()->breakClientFind(info->queryId());
    }
    return taken;
}

void TestTarnDecisionFindGenerator::withoutTemplatesNothingStarts_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    // The text expected after the path and a space in the log; an empty one skips that check.
    QTest::addColumn<QString>("warning");
    QTest::newRow("no file") << false << QByteArray() << "not found";
    QTest::newRow("empty and broken lines")
        << true << QByteArray("\n   \n!!! no base64 !!!\n====\n\r\n") << "";
}

void TestTarnDecisionFindGenerator::withoutTemplatesNothingStarts()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    const QString path = fileExists ? writeFile(content) : m_dir.filePath(QStringLiteral("none"));
    // Made before the generator, because the warnings come from its constructor.
    TestSupport::LogCapture log;
    TarnDecisionFindGenerator generator(path);
    QVERIFY(!generator.isRunning());
    // Holds only while no earlier case has loaded a template, so this case has to stay ahead of
    // the others.
    QVERIFY(TarnDecisionFindGenerator::templateDataList().isEmpty());
    QVERIFY(log.contains(QStringLiteral("Пустой список шаблонов отпечатков пальцев для генерации"),
                         QtWarningMsg));
    if (!warning.isEmpty())
        QVERIFY(log.contains(path + QLatin1Char(' ') + warning, QtWarningMsg));
}

// Each search carries the one template and the generator's check point; the next tick comes
// 1 to 10 s later.
void TestTarnDecisionFindGenerator::oneTemplateIsSentEveryTime()
{
    const QByteArray fingerprint("minutiae of one finger");
    // The spaces around the text and the blank lines must be dropped, leaving exactly one decoded
    // template.
    TarnDecisionFindGenerator generator(writeFile("\n  " + fingerprint.toBase64() + "  \n\n"));
    QCOMPARE(TarnDecisionFindGenerator::templateDataList(), QList<QByteArray>{fingerprint});
    QVERIFY(generator.isRunning());
    QCOMPARE(generator.interval(), 1000);

    QList<std::shared_ptr<TarnClientFindInfo>> sent;
    // A tick may draw no search at all; a few draw some.
    for (int i = 0; i < 50 && sent.isEmpty(); ++i) {
        tick(&generator);
        // Replaced on each round, and the loop stops at the first round that is not empty, so the
        // list holds the searches of a single tick. The limit of five below is therefore a limit
        // per tick.
        sent = takeAll();
        QVERIFY(generator.interval() >= 1000 && generator.interval() <= 9999);
    }
    QVERIFY(!sent.isEmpty());
    QVERIFY(sent.size() <= 5);
    for (const auto &info : std::as_const(sent)) {
        QCOMPARE(info->identityData(), fingerprint);
        QCOMPARE(info->checkPointId(), generatorCheckPoint);
    }
}

void TestTarnDecisionFindGenerator::busyFinderGetsNothing()
{
    // Adds a template of its own, so silence from this generator cannot come from an empty list.
    TarnDecisionFindGenerator generator(writeFile(QByteArray("busy").toBase64()));
    auto *finder = TarnClientFinder::instance();
    for (int i = 0; i < 2; ++i)
        QVERIFY(finder->findClient("queued", Tarn::FingerprintIdentity, QUuid::createUuid(),
                                   QUuid::createUuid(), Tarn::TarnCardType(0)));
    const int interval = generator.interval();
    // One tick may draw no search by chance; twenty in a row make it plain that the waiting
    // searches hold the generator back.
    for (int i = 0; i < 20; ++i)
        tick(&generator);
    QCOMPARE(finder->queueLength(Tarn::FingerprintIdentity), 2);
    // A tick that finds the finder busy also leaves the timer's interval as it was.
    QCOMPARE(generator.interval(), interval);
    // Shows that the two waiting searches are the ones queued above, and empties the finder.
    QCOMPARE(takeAll().size(), 2);
}

QTEST_GUILESS_MAIN(TestTarnDecisionFindGenerator)
#include "tst_tarndecisionfindgenerator.moc"
