// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/basehandlers/iconrequesthandler.h>
#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>

#include <support/frametesthelpers.h>

#include <krcore/configinfo.h>
#include <qtwebapp/httplistener.h>
#include <support/testclasses.h>
#include <support/testfiles.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Runs a real HTTP listener over a temporary folder tree and checks which icon file each /icon/
// request returns, and with which status and headers. initTestCase writes the files, makes "work"
// the current folder and starts the listener; the tests then talk to it only through HTTP requests
// to m_port. The tests share one listener and one set of files, and servesFromCacheAfterRemoval
// deletes images/gone.svg, so no other test may rely on that file. cleanupTestCase stops the
// listener before it restores the process-wide folder settings.
class tst_IconRequestHandler : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void findsIcons_data();
    void findsIcons();
    void servesFromCacheAfterRemoval();
    void setsTypeAndCaching_data();
    void setsTypeAndCaching();

private:
    QTemporaryDir m_dir;
    QString m_previousCurrent;
    // The listener is given this as a raw pointer, so it must outlive m_listener. Members are
    // destroyed in reverse order, which keeps that true even when cleanupTestCase has not run.
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<TarnBaseRequestMapper> m_mapper;
    std::unique_ptr<HttpListener> m_listener;
    quint16 m_port = 0;
};

void tst_IconRequestHandler::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The same base name in two folders, or with two extensions, carries a different body each
    // time, so the body of a reply tells which file was picked.
    QVERIFY(TestSupport::writeFiles(
        m_dir.path(), {
                          {QStringLiteral("images/both.png"), "IMAGES-PNG"},
                          {QStringLiteral("images/same.png"), "IMAGES-SAME"},
                          {QStringLiteral("images/UPPER.PNG"), "UPPER"},
                          {QStringLiteral("images/anim.gif"), "GIF89a"},
                          {QStringLiteral("images/gone.svg"), "<svg/>"},
                          {QStringLiteral("work/both.svg"), "WORK-SVG"},
                          {QStringLiteral("work/same.png"), "WORK-SAME"},
                          {QStringLiteral("work/onlywork.jpg"), "WORK-JPG"},
                          {QStringLiteral("work/config.ini"), "[service]\napi_key=secret\n"},
                      }));
    // The framework's images folder is "images" below its configuration folder.
    kr::config::Info::pathInitialize(m_dir.path());
    // The current folder belongs to the whole process, so it is kept here and put back in
    // cleanupTestCase.
    m_previousCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.filePath(QStringLiteral("work"))));

    const QString ini = m_dir.filePath(QStringLiteral("config.ini"));
    m_settings = std::make_unique<QSettings>(ini, QSettings::IniFormat);
    m_settings->beginGroup(QStringLiteral("HttpTest"));
    m_settings->setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    // Port 0 lets the system choose a free port; the real number is read from the listener once it
    // is listening.
    m_settings->setValue(QStringLiteral("port"), 0);
    m_mapper = std::make_unique<TarnBaseRequestMapper>(ini);
    m_listener = std::make_unique<HttpListener>(m_settings.get(), m_mapper.get());
    QVERIFY(m_listener->isListening());
    m_port = m_listener->serverPort();
}

void tst_IconRequestHandler::cleanupTestCase()
{
    // The listener holds a raw pointer to the mapper, so it has to go first.
    m_listener.reset();
    m_mapper.reset();
    // Leaves the temporary folder before m_dir removes it, since some platforms refuse to delete a
    // current folder.
    QDir::setCurrent(m_previousCurrent);
    kr::config::Info::pathInitialize(QCoreApplication::applicationDirPath());
}

void tst_IconRequestHandler::findsIcons_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // "both" exists as images/both.png and work/both.svg. The svg wins although images is searched
    // before the working folder, so the extension counts for more than the folder.
    QTest::addRow("svg anywhere before png")
        << QByteArray("/icon/both") << 200 << QByteArray("WORK-SVG");
    QTest::addRow("name with extension")
        << QByteArray("/icon/both.png") << 200 << QByteArray("IMAGES-PNG");
    QTest::addRow("images before working folder")
        << QByteArray("/icon/same") << 200 << QByteArray("IMAGES-SAME");
    QTest::addRow("resources before working folder")
        << QByteArray("/icon/rsrc") << 200
        << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
    // onlywork.jpg exists in the working folder alone, so this row fails if that folder is not
    // searched.
    QTest::addRow("working folder last")
        << QByteArray("/icon/onlywork") << 200 << QByteArray("WORK-JPG");
    QTest::addRow("unknown") << QByteArray("/icon/nothing") << 404 << QByteArray("404 not found");
    // work/config.ini does exist in the working folder. The 404 shows that a file which is not an
    // image is reported just like a missing one.
    QTest::addRow("not an image") << QByteArray("/icon/config.ini") << 404
                                  << QByteArray("404 not found");
    QTest::addRow("no name") << QByteArray("/icon") << 404 << QByteArray("404 not found");
    // %20%20 decodes to two spaces, and a blank name gives 403, whereas the missing name in the
    // row above gives 404.
    QTest::addRow("blank name") << QByteArray("/icon/%20%20") << 403 << QByteArray("403 forbidden");
    QTest::addRow("parent folder")
        << QByteArray("/icon/../config.ini") << 403 << QByteArray("403 forbidden");
    // %2E%2E decodes to "..", so the check has to hold for the decoded path as well as for the
    // plain one.
    QTest::addRow("encoded parent folder")
        << QByteArray("/icon/%2E%2E/config.ini") << 403 << QByteArray("403 forbidden");
}

void tst_IconRequestHandler::findsIcons()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const auto reply = FrameTest::httpRequest(m_port, "GET", path);
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    QCOMPARE(reply->body, body);
}

void tst_IconRequestHandler::servesFromCacheAfterRemoval()
{
    // This first request reads the file and fills the cache under the name "gone"; without it the
    // request after the removal would find nothing.
    auto reply = FrameTest::httpRequest(m_port, "GET", "/icon/gone");
    QVERIFY(reply);
    QCOMPARE(reply->body, QByteArray("<svg/>"));
    QVERIFY(QFile::remove(m_dir.filePath(QStringLiteral("images/gone.svg"))));
    reply = FrameTest::httpRequest(m_port, "GET", "/icon/gone");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QCOMPARE(reply->body, QByteArray("<svg/>"));
    // The name with its extension is another entry, and the file is gone.
    reply = FrameTest::httpRequest(m_port, "GET", "/icon/gone.svg");
    QVERIFY(reply);
    QCOMPARE(reply->status, 404);
}

void tst_IconRequestHandler::setsTypeAndCaching_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("type");
    QTest::addRow("png") << QByteArray("/icon/both.png") << QByteArray("image/png");
    QTest::addRow("svg") << QByteArray("/icon/both") << QByteArray("image/svg+xml");
    QTest::addRow("gif") << QByteArray("/icon/anim.gif") << QByteArray("image/gif");
    // The file is still found and answered with 200, but the expected content type is empty:
    // value() gives an empty array for a header that is absent.
    QTest::addRow("suffix in capitals") << QByteArray("/icon/UPPER.PNG") << QByteArray();
}

void tst_IconRequestHandler::setsTypeAndCaching()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, type);
    const auto reply = FrameTest::httpRequest(m_port, "GET", path);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QCOMPARE(reply->headers.value("content-type"), type);
    // Checked for each row, so the caching header is expected even where the type is empty.
    QCOMPARE(reply->headers.value("cache-control"), QByteArray("max-age=60"));
}

TARN_TEST_GUILESS_MAIN(tst_IconRequestHandler)
#include "tst_iconrequesthandler.moc"
