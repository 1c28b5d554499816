// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <trassir-sim/testcertificates.h>
#include <trassir-sim/trassirsimprocess.h>

#include <api/apiserver.h>
#include <api/networkreplyreader.h>

#include <support/logcapture.h>

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using Names = QMap<QString, QString>;

// Reserved characters of a query and of the percent encoding itself.
static const QString password = QStringLiteral("pa&ss#wo+rd%41 =?");
// The word "wrong" is what failures() looks for in the log, so keep it in this value and out of
// the simulator's and client's messages.
static const QString wrongPassword = QStringLiteral("wrong&password=x");

// The simulator's web interface alone, with the certificate and the channels.
static bool startWeb(TrassirSimProcess *sim, const TestCertificates &certificates,
                     const QStringList &channels)
{
    TrassirSimProcess::Options options;
    options.webPassword = password;
    options.certificateFile = certificates.certificateFile;
    options.keyFile = certificates.keyFile;
    options.channels = channels;
    return sim->start({}, options);
}

// The tests that talk to a server start a simulator process of their own, so a failure mode set in
// one cannot reach another. What they share is the two sets of certificates from initTestCase().
class tst_ApiServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void readChannels_data();
    void readChannels();
    void objectsUrl();
    void namesFromTheServer();
    void failures_data();
    void failures();
    void untrustedCertificate();

private:
    bool fetch(api::ApiServer &api, quint16 port, const QString &secret);

    QTemporaryDir m_trusted;
    QTemporaryDir m_untrusted;
    // Its authority is added to the process's TLS defaults; that of m_otherCertificates is not,
    // which is what untrustedCertificate() relies on.
    TestCertificates m_certificates;
    TestCertificates m_otherCertificates;
    QSslConfiguration m_platformConfiguration;
};

// make() uses fixed file names, so each authority needs a folder of its own, or the second would
// overwrite the first.
void tst_ApiServer::initTestCase()
{
    QString error;
    QVERIFY2(m_certificates.make(m_trusted.path(), &error), qPrintable(error));
    QVERIFY2(m_otherCertificates.make(m_untrusted.path(), &error), qPrintable(error));
    m_platformConfiguration = QSslConfiguration::defaultConfiguration();
    m_certificates.trust();
}

void tst_ApiServer::readChannels_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("read");
    QTest::addColumn<Names>("names");
    // What readChannels() puts in the map before the call; the rows that fail expect it back
    // unchanged.
    const Names before{{QStringLiteral("old"), QStringLiteral("Старый")}};
    // The class is compared without regard to case. The guid g1 comes twice and the later name
    // wins, giving "Въезд 2"; the other class, the empty object and the number 5 are passed over
    // without failing the read.
    QTest::newRow("channels, any case")
        << QByteArray(R"([{"class": "Channel", "guid": "g1", "name": "Въезд"},
                          {"class": "channel", "guid": "g2", "name": "Выезд"},
                          {"class": "CHANNEL", "guid": "g1", "name": "Въезд 2"},
                          {"class": "Server", "guid": "s", "name": "TRASSIR"}, {}, 5])")
        << true
        << Names{{QStringLiteral("g1"), QStringLiteral("Въезд 2")},
                 {QStringLiteral("g2"), QStringLiteral("Выезд")}};
    QTest::newRow("other classes only")
        << QByteArray(R"([{"class": "Gate", "guid": "x"}])") << true << Names();
    // Valid JSON that is not an array counts as read but holds no channels, even though this
    // object looks like one, so the old names go.
    QTest::newRow("object document")
        << QByteArray(R"({"class": "Channel", "guid": "g1"})") << true << Names();
    // A body that cannot be parsed, the empty one included, returns false and leaves the map
    // alone.
    QTest::newRow("not JSON") << QByteArray("<html>") << false << before;
    QTest::newRow("empty") << QByteArray() << false << before;
}

void tst_ApiServer::readChannels()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, read);
    QFETCH(Names, names);
    // No body contains "old", so the entry shows whether the map was replaced or merely added to.
    Names map{{QStringLiteral("old"), QStringLiteral("Старый")}};
    QCOMPARE(api::tryReadChannels(body, &map), read);
    QCOMPARE(map, names);
}

// A raw & would end the password parameter and a raw # would start the fragment, which is not sent
// to a server. They have to appear as %26 and %23.
void tst_ApiServer::objectsUrl()
{
    const QUrl url = api::ApiServer::objectsUrl(
        {QStringLiteral("trassir.local"), 8070, {}, QStringLiteral("a&b#c"), {}});
    QCOMPARE(url.toString(QUrl::FullyEncoded),
             QStringLiteral("https://trassir.local:8070/objects/?password=a%26b%23c"));
    // Parameters without a host give an empty URL instead of a malformed one.
    QVERIFY(api::ApiServer::objectsUrl({}).isEmpty());
}

// True means that a reply was handled within 30 seconds, whether it succeeded or failed, so
// callers must check the names or the log as well. The spy is created before the parameters are
// set, because setting them is what starts the request.
bool tst_ApiServer::fetch(api::ApiServer &api, quint16 port, const QString &secret)
{
    QSignalSpy handled(&api, &api::ApiServer::replyHandled);
    api.setConnectionParameters({QStringLiteral("127.0.0.1"), port, {}, secret, {}});
    return handled.wait(30000);
}

void tst_ApiServer::namesFromTheServer()
{
    TrassirSimProcess sim;
    QVERIFY2(
        startWeb(&sim, m_certificates, {QStringLiteral("g1=Въезд"), QStringLiteral("g2=Выезд")}),
        qPrintable(sim.errorString()));
    TestSupport::LogCapture log;
    api::ApiServer api;
    QVERIFY(fetch(api, sim.webPort(), password));
    QCOMPARE(api.channelNames(), (Names{{QStringLiteral("g1"), QStringLiteral("Въезд")},
                                        {QStringLiteral("g2"), QStringLiteral("Выезд")}}));
    // The password arrived intact; the simulator's lines never show it.
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^web GET /objects/ password ok$"))));
    // Looks for the whole password in everything the simulator has printed so far.
    QVERIFY(!sim.lines().join(QLatin1Char('\n')).contains(password));
    // The part before the # is enough to search for: it also catches a log line that cut the
    // password off there.
    QVERIFY(!log.allText().contains(QStringLiteral("pa&ss")));
}

void tst_ApiServer::failures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<QString>("logged");
    // The simulator keeps answering normally here; the wrong password alone brings the 403.
    QTest::newRow("HTTP 403") << "ok" << false << "received reply with error. Request:";
    QTest::newRow("HTTP 500") << "error" << true << "received reply with error. Request:";
    // The transfer itself succeeds, so this failure shows up only when the body is read and has a
    // message of its own.
    QTest::newRow("garbage") << "garbage" << true << "cannot read reply for";
    QTest::newRow("closed") << "close" << true << "received reply with error. Request:";
    // Three times the client's limit, so the client gives up well before the answer comes.
    QTest::newRow("slower than the time-out")
        << QStringLiteral("slow %1").arg(api::ApiServer::TransferTimeoutMs * 3) << true
        << "received reply with error. Request:";
}

// A failed request changes nothing but the log, and the log shows no password.
void tst_ApiServer::failures()
{
    QFETCH(QString, mode);
    QFETCH(bool, rightPassword);
    QFETCH(QString, logged);
    TrassirSimProcess sim;
    QVERIFY2(startWeb(&sim, m_certificates, {QStringLiteral("g1=Въезд")}),
             qPrintable(sim.errorString()));
    api::ApiServer api;
    // A good fetch first gives the client one name to lose; comparing two empty maps later would
    // prove nothing.
    QVERIFY(fetch(api, sim.webPort(), password));
    const Names names = api.channelNames();
    QCOMPARE(names.size(), 1);

    QVERIFY(sim.command(QStringLiteral("web ") + mode).startsWith(QStringLiteral("ok")));
    // Capturing starts after the good fetch, so the lines checked below come from the failing
    // request.
    TestSupport::LogCapture log;
    QVERIFY(fetch(api, sim.webPort(), rightPassword ? password : wrongPassword));
    QVERIFY2(log.contains(logged, QtCriticalMsg), qPrintable(log.allText()));
    QCOMPARE(api.channelNames(), names);
    const QString text = log.allText();
    // The password could leak as typed or percent-encoded as in the URL, so both spellings are
    // searched for.
    QVERIFY2(!text.contains(QStringLiteral("pa&ss")) && !text.contains(QStringLiteral("pa%26ss")) &&
                 !text.contains(QStringLiteral("wrong")),
             qPrintable(text));
    // Hiding the password must not cost the rest of the address: a network error still names host,
    // port and path. The garbage row logs another message and is left out.
    if (logged.startsWith(QStringLiteral("received")))
        QVERIFY(text.contains(QStringLiteral("https://127.0.0.1:%1/objects/").arg(sim.webPort())));
}

// Platform verification: a certificate from an authority nobody trusts is an error.
void tst_ApiServer::untrustedCertificate()
{
    TrassirSimProcess sim;
    QVERIFY2(startWeb(&sim, m_otherCertificates, {QStringLiteral("g1=Въезд")}),
             qPrintable(sim.errorString()));
    TestSupport::LogCapture log;
    api::ApiServer api;
    // Still true, as a refused certificate also ends in a handled reply.
    QVERIFY(fetch(api, sim.webPort(), password));
    QVERIFY(log.contains(QStringLiteral("received reply with error. Request:"), QtCriticalMsg));
    QVERIFY(api.channelNames().isEmpty());
    QVERIFY(!log.allText().contains(QStringLiteral("pa&ss")));
    // The TLS handshake fails before the request is sent, so the simulator never gets to see the
    // password.
    QVERIFY(!sim.lines().join(QLatin1Char('\n')).contains(QStringLiteral("password ok")));
}

QTEST_GUILESS_MAIN(tst_ApiServer)
#include "tst_apiserver.moc"
