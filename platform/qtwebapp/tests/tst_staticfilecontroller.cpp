// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httptestclient.h"

#include <qtwebapp/httplistener.h>
#include <qtwebapp/staticfilecontroller.h>

#include <support/testfiles.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Requests files from a StaticFileController through a real HttpListener and checks status,
// headers and body. The folder tree, the links, the controller and the listener are built once in
// initTestCase() and shared by all tests, so cached files survive from one data row to the next.
// The working folder is moved into the temporary folder for the whole run, because the document
// root is given as a relative path. Files placed outside the root act as bait for the requests
// that must be refused.
class tst_StaticFileController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void servesFilesBelowRoot_data();
    void servesFilesBelowRoot();
    void refusesPathsOutsideRoot_data();
    void refusesPathsOutsideRoot();
    void streamsLargeFile();
    void resolvesRelativeRootAgainstWorkingFolder();

private:
    QTemporaryDir m_dir;
    QString m_previousCurrent;
    QByteArray m_largeFile;
    // Two objects on one ini file, because a QSettings object has a single current group: the
    // controller's stays in "http_docroot" and the listener's in "http".
    std::unique_ptr<QSettings> m_fileSettings;
    std::unique_ptr<QSettings> m_listenerSettings;
    std::unique_ptr<StaticFileController> m_controller;
    std::unique_ptr<HttpListener> m_listener;
};

void tst_StaticFileController::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Far above the maxCachedFileSize of 1000 set below, while the other files are far smaller.
    m_largeFile = QByteArray(300000, 'L');
    // "outside" and "docroot-evil" lie beside the root. The latter's path begins with the root's
    // own path, so a plain text prefix check would wrongly take it for a part of the root.
    QVERIFY(TestSupport::writeFiles(m_dir.path(),
                                    {{"site/docroot/index.html", "<h1>root</h1>"},
                                     {"site/docroot/a.txt", "text a"},
                                     {"site/docroot/style.css", "p{}"},
                                     {"site/docroot/img.png", "PNG"},
                                     {"site/docroot/noext", "plain"},
                                     {"site/docroot/sub/index.html", "<p>sub</p>"},
                                     {"site/docroot/sub/deep.json", "{}"},
                                     {"site/docroot/big.bin", m_largeFile},
                                     {"site/outside/secret.txt", "secret"},
                                     {"site/docroot-evil/secret.txt", "sibling secret"}}));
    const QString root = m_dir.filePath("site/docroot");
    // A relative link target counts from the folder that holds the link: "../outside/secret.txt"
    // in site/docroot means site/outside/secret.txt.
    QVERIFY(QFile::link("../outside/secret.txt", root + "/link.txt"));
    QVERIFY(QFile::link("../outside", root + "/linkdir"));
    QVERIFY(QFile::link("../docroot-evil/secret.txt", root + "/evil-link.txt"));
    // The one link whose target stays below the root; it must be served.
    QVERIFY(QFile::link("sub/deep.json", root + "/inside-link.json"));

    // "site/docroot" is relative: it is found in the working folder, not next to the
    // settings file (where "site/site/docroot" does not exist).
    m_previousCurrent = QDir::currentPath();
    // Comes before the controller is made and holds until cleanupTestCase(), so the relative root
    // means the same folder throughout.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    m_fileSettings =
        std::make_unique<QSettings>(m_dir.filePath("site/config.ini"), QSettings::IniFormat);
    m_fileSettings->beginGroup("http_docroot");
    m_fileSettings->setValue("path", "site/docroot");
    // Milliseconds: servesFilesBelowRoot() expects 90000 / 1000 = 90 in the Cache-Control header.
    m_fileSettings->setValue("maxAge", 90000);
    m_fileSettings->setValue("maxCachedFileSize", 1000);
    m_controller = std::make_unique<StaticFileController>(m_fileSettings.get());

    m_listenerSettings =
        std::make_unique<QSettings>(m_dir.filePath("site/config.ini"), QSettings::IniFormat);
    m_listenerSettings->beginGroup("http");
    m_listenerSettings->setValue("host", "127.0.0.1");
    // Port 0 lets the system pick a free port, which the tests read back with serverPort().
    m_listenerSettings->setValue("port", 0);
    m_listener = std::make_unique<HttpListener>(m_listenerSettings.get(), m_controller.get());
    QVERIFY(m_listener->isListening());
}

void tst_StaticFileController::cleanupTestCase()
{
    // The process must leave the temporary folder before m_dir removes it, which happens when the
    // test object is destroyed.
    QDir::setCurrent(m_previousCurrent);
    // The listener holds a plain pointer to the controller, so it goes first.
    m_listener.reset();
}

void tst_StaticFileController::init()
{
    // Runs before each data row. It also proves that the 404 rows cause no warning, unlike the
    // refused paths, which announce theirs with ignoreMessage().
    QTest::failOnWarning(QRegularExpression(".*"));
}

// An empty contentType stands for an answer without that header, as for the file with no extension
// and for the 404 answers.
void tst_StaticFileController::servesFilesBelowRoot_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    QTest::addRow("text") << QByteArray("/a.txt") << 200 << QByteArray("text/plain; charset=UTF-8")
                          << QByteArray("text a");
    QTest::addRow("root folder") << QByteArray("/") << 200 << QByteArray("text/html; charset=UTF-8")
                                 << QByteArray("<h1>root</h1>");
    // A folder named without a trailing slash is answered directly with its index.html, not with a
    // redirect.
    QTest::addRow("sub folder") << QByteArray("/sub") << 200
                                << QByteArray("text/html; charset=UTF-8")
                                << QByteArray("<p>sub</p>");
    QTest::addRow("css") << QByteArray("/style.css") << 200 << QByteArray("text/css")
                         << QByteArray("p{}");
    QTest::addRow("png, twice for the cache")
        << QByteArray("/img.png") << 200 << QByteArray("image/png") << QByteArray("PNG");
    QTest::addRow("json below a folder") << QByteArray("/sub/deep.json") << 200
                                         << QByteArray("application/json") << QByteArray("{}");
    // %61 is the letter a, so this must find a.txt.
    QTest::addRow("percent-encoded name")
        << QByteArray("/%61.txt") << 200 << QByteArray("text/plain; charset=UTF-8")
        << QByteArray("text a");
    QTest::addRow("unknown type") << QByteArray("/noext") << 200 << QByteArray()
                                  << QByteArray("plain");
    QTest::addRow("link staying inside") << QByteArray("/inside-link.json") << 200
                                         << QByteArray("application/json") << QByteArray("{}");
    QTest::addRow("missing") << QByteArray("/missing.txt") << 404 << QByteArray()
                             << QByteArray("404 not found");
    QTest::addRow("missing folder")
        << QByteArray("/nothere/") << 404 << QByteArray() << QByteArray("404 not found");
}

void tst_StaticFileController::servesFilesBelowRoot()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);

    // The second round repeats the request when the small file may already be cached; status,
    // headers and body must not differ from the first.
    for (int round = 0; round < 2; ++round) {
        const RawResponse response =
            httpExchange(m_listener->serverPort(), "GET " + path + " HTTP/1.1\r\n\r\n");
        QVERIFY(response.complete);
        QCOMPARE(response.status, status);
        QCOMPARE(response.header("content-type"), contentType);
        QCOMPARE(response.body, body);
        if (status == 200)
            QCOMPARE(response.header("cache-control"), QByteArray("max-age=90"));
    }
}

// The targets exist on disk, so a missing check would show up as a 200 with content. The expected
// 403 also tells a refusal from a plain 404.
void tst_StaticFileController::refusesPathsOutsideRoot_data()
{
    QTest::addColumn<QByteArray>("path");

    QTest::addRow("dot dot") << QByteArray("/../outside/secret.txt");
    // From docroot/sub two steps up lead to "site", one level above the root, although the path
    // starts in a valid sub folder.
    QTest::addRow("dot dot inside") << QByteArray("/sub/../../outside/secret.txt");
    QTest::addRow("encoded dot dot") << QByteArray("/%2e%2e/outside/secret.txt");
    // Decodes to "/sub/../../outside/secret.txt"; a check made before decoding would see no ".."
    // here.
    QTest::addRow("encoded slash and dots")
        << QByteArray("/sub%2F%2E%2E%2F%2E%2E%2Foutside/secret.txt");
    QTest::addRow("link to a sibling sharing the root's name") << QByteArray("/evil-link.txt");
    // A C string ends at the NUL, so such a name could open a.txt while its ending still reads
    // ".png".
    QTest::addRow("encoded nul") << QByteArray("/a.txt%00.png");
    QTest::addRow("link to a file outside") << QByteArray("/link.txt");
    // The link is in the middle of the path and the last part is an ordinary file, so looking at
    // the last part alone would miss it.
    QTest::addRow("link to a folder outside") << QByteArray("/linkdir/secret.txt");
}

void tst_StaticFileController::refusesPathsOutsideRoot()
{
    QFETCH(QByteArray, path);

    // Must precede the request: the message is expected once, is then exempt from failOnWarning(),
    // and the test fails if it does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^StaticFileController: "));
    const RawResponse response =
        httpExchange(m_listener->serverPort(), "GET " + path + " HTTP/1.1\r\n\r\n");
    QVERIFY(response.complete);
    QCOMPARE(response.status, 403);
    QCOMPARE(response.body, QByteArray("403 forbidden"));
}

void tst_StaticFileController::streamsLargeFile()
{
    const RawResponse response =
        httpExchange(m_listener->serverPort(), "GET /big.bin HTTP/1.1\r\n\r\n");
    QVERIFY(response.complete);
    QCOMPARE(response.status, 200);
    // The length has to be announced even though the file is too large for the cache.
    QCOMPARE(response.header("content-length"), QByteArray::number(m_largeFile.size()));
    QVERIFY(response.body == m_largeFile);
}

void tst_StaticFileController::resolvesRelativeRootAgainstWorkingFolder()
{
    QCOMPARE(m_controller->documentRoot(), QDir::cleanPath(m_dir.filePath("site/docroot")));
}

QTEST_GUILESS_MAIN(tst_StaticFileController)
#include "tst_staticfilecontroller.moc"
