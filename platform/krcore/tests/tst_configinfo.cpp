// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The local configuration file of the configuration folder.
#include <krcore/configinfo.h>

#include <support/testclasses.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks how ConfigInfo loads configinfo.json from the folder given to Info::pathInitialize(). A
// data row holds the file's content, or asks for no file, with the expected result and GUID.
// loads() uses a new temporary folder per row, so no row finds the file of the one before it.
class tst_ConfigInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loads_data();
    void loads();
};

void tst_ConfigInfo::loads_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QUuid>("guid");
    const QUuid id(QStringLiteral("{3b0d7a52-8f1e-4c59-a0f4-6a3c1f0e9d21}"));
    QTest::addRow("missing file") << false << QByteArray() << false << QUuid();
    QTest::addRow("not JSON") << true << QByteArray("guid=1") << false << QUuid();
    QTest::addRow("array") << true << QByteArray("[1]") << false << QUuid();
    // 1024 * 1024 + 1 = 1048577 spaces, one byte more than 1 MiB.
    QTest::addRow("too large") << true << QByteArray(1024 * 1024 + 1, ' ') << false << QUuid();
    QTest::addRow("no id") << true << QByteArray(R"({"name": "site"})") << true << QUuid();
    QTest::addRow("id") << true << QByteArray(R"({"guid": "3b0d7a52-8f1e-4c59-a0f4-6a3c1f0e9d21"})")
                        << true << id;
    QTest::addRow("braced id") << true
                               << QByteArray(
                                      R"({"guid": "{3b0d7a52-8f1e-4c59-a0f4-6a3c1f0e9d21}"})")
                               << true << id;
    // An id that is not a GUID does not fail the load; the GUID stays null, as with no id.
    QTest::addRow("bad id") << true << QByteArray(R"({"guid": "branch"})") << true << QUuid();
}

void tst_ConfigInfo::loads()
{
    QFETCH(bool, write);
    QFETCH(QByteArray, content);
    QFETCH(bool, loaded);
    QFETCH(QUuid, guid);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    kr::config::Info::pathInitialize(dir.path());
    QCOMPARE(kr::config::ConfigInfo::fileName(), dir.filePath(QStringLiteral("configinfo.json")));
    if (write) {
        // Local to this block, so its destructor flushes and closes the file before load() reads
        // it.
        QFile file(kr::config::ConfigInfo::fileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    kr::config::ConfigInfo info;
    QString error;
    QCOMPARE(info.load(&error), loaded);
    // The error text is empty exactly when the load succeeds; otherwise it starts with the file's
    // path.
    QCOMPARE(error.isEmpty(), loaded);
    if (!loaded)
        QVERIFY2(error.startsWith(kr::config::ConfigInfo::fileName()), qPrintable(error));
    QCOMPARE(info.configGuid(), guid);
}

TARN_TEST_GUILESS_MAIN(tst_ConfigInfo)
#include "tst_configinfo.moc"
