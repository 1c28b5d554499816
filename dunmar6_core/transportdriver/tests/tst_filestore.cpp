// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The file store of the SQL driver base on the "local" driver: saves under a month folder of the
// root set in the framework's settings, digests, reads back, and paths that would leave the root.
#include "sqlitetransport/sqlitetransportdriver.h"
#include "sqltransport/sqltransport.h"

#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>

#include <support/childprocess.h>
#include <support/postgresaddress.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDate>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

// Saves and reads files through the driver in a store folder inside a temporary directory that
// init() makes anew for each test function and data row. A sibling folder, "outside", stands for
// the places that saves and reads must not reach. The write-failure test starts this same
// executable again with two environment variables set, and main() then goes to runChild() instead
// of running the tests. The last test repeats the round trip on a PostgreSQL connection and reads
// the same file back through both drivers.
static const char childRootVariable[] = "TARN_FILESTORE_CHILD_ROOT";
static const char childConfigVariable[] = "TARN_FILESTORE_CHILD_CONFIG";
static constexpr qint64 childLimit = 4096;

static void setStoreRoot(const QString &root)
{
    // The setting lives in a process-wide singleton, so SettingsHandler::initialize() has to come
    // first, and the root holds for both kinds of driver used here.
    SettingsHandler::getInstance()->setValue(QStringLiteral("connection"),
                                             QStringLiteral("local_filepath"), root, QString(),
                                             QString(), kr::DataConnection());
}

static QString sha1(const QByteArray &bytes)
{
    // toHex() gives lower-case digits, which the "upper case" row of the digest test relies on.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

static QByteArray someBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The bytes depend only on the index, so two calls give equal data. The i / 7 term keeps the
    // pattern from repeating every 256 bytes: byte 0 is 0 and byte 256 is 36, so a shifted or
    // repeated block shows up in a comparison.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 7) & 0xff);
    return bytes;
}

// Every file under the folder, links not followed.
static QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Hidden entries are listed too, so that a leftover dot file is noticed. A folder that does
    // not exist gives an empty list, which suits the tests where no save succeeded.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

class TestFileStore : public QObject
{
    Q_OBJECT

private:
    // This is only a path: init() does not make the folder, so the first saves also show that the
    // driver creates a missing root.
    QString root() const { return m_dir->filePath(QStringLiteral("store")); }
    QString outside() const { return m_dir->filePath(QStringLiteral("outside")); }
    static QString month() { return QDate::currentDate().toString(QStringLiteral("yyyy_MM")); }

    QByteArray read(const QString &path)
    {
        QBuffer buffer;
        // A failed read returns a marker text, because an empty array would pass for the content
        // of the stored empty file.
        if (!m_driver->getFile(path, &buffer))
            return QByteArray("<getFile failed>");
        return buffer.data();
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The settings move to the fresh folder before the root is set, so config.ini lands there
        // and no value is carried over from the test before.
        SettingsHandler::initialize(m_dir->path());
        setStoreRoot(root());
        QVERIFY(QDir().mkpath(outside()));
        m_driver = std::make_unique<kr::SqliteTransportDriver>();
    }

    void cleanup()
    {
        // The driver goes first, so the folder is deleted when nothing works on it any more.
        m_driver.reset();
        m_dir.reset();
    }

    void savesUnderTheMonthFolder_data()
    {
        QTest::addColumn<QString>("subFolder");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("pattern");
        // A stored name is 32 lower-case hex digits. The expected paths are regular expressions,
        // which is why the dot of ".pdf" is escaped below.
        const QString name = QStringLiteral("[0-9a-f]{32}");
        QTest::newRow("no sub-folder")
            << QString() << QString() << 5000 << QStringLiteral("/%1/%2").arg(month(), name);
        QTest::newRow("sub-folder") << QStringLiteral("photo") << QString() << 1024
                                    << QStringLiteral("/photo/%1/%2").arg(month(), name);
        QTest::newRow("nested sub-folder")
            << QStringLiteral("photo/2024") << QString() << 1
            << QStringLiteral("/photo/2024/%1/%2").arg(month(), name);
        QTest::newRow("given suffix") << QStringLiteral("scan") << QStringLiteral(".pdf") << 3000
                                      << QStringLiteral("/scan/%1/%2\\.pdf").arg(month(), name);
        // Zero bytes are a valid save: a file has to be stored, not an error returned.
        QTest::newRow("empty device")
            << QString() << QString() << 0 << QStringLiteral("/%1/%2").arg(month(), name);
    }

    void savesUnderTheMonthFolder()
    {
        QFETCH(QString, subFolder);
        QFETCH(QString, suffix);
        QFETCH(int, size);
        QFETCH(QString, pattern);
        const QByteArray bytes = someBytes(size);
        QBuffer device;
        device.setData(bytes);
        // Rows without a suffix go through the three-argument overload, the others through the one
        // that takes a suffix, so both are covered.
        const QString path = suffix.isEmpty()
                                 ? m_driver->saveFile(subFolder, sha1(bytes), &device)
                                 : m_driver->saveFile(subFolder, suffix, sha1(bytes), &device);
        // The pattern must match the whole path. A refused save returns an empty path, so the
        // driver's error is printed next to it.
        QVERIFY2(
            QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(path).hasMatch(),
            qPrintable(path + QLatin1Char(' ') + m_driver->lastError().toString()));
        // The buffer was handed over closed: the save opens it, leaves it open and puts it back at
        // the start.
        QVERIFY(device.isOpen());
        QCOMPARE(device.pos(), 0);
        // The returned path begins with a slash and is relative to the root, so the two join
        // directly. The content is checked on disk first and then through getFile().
        QFile stored(root() + path);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
        QCOMPARE(read(path), bytes);
        // Nothing but the stored file is left in the store (no temporary file).
        QCOMPARE(filesUnder(root()), QStringList{stored.fileName()});
    }

    void sameDeviceSavedTwice()
    {
        const QByteArray bytes = someBytes(2500);
        QBuffer device;
        device.setData(bytes);
        QVERIFY(device.open(QIODevice::ReadOnly));
        // A save takes the bytes from the current position on: 2000 of the 2500 here, and the
        // digest has to cover just those. The position is then back at 500, which lets the second
        // save store the same bytes.
        QVERIFY(device.seek(500));
        const QByteArray rest = bytes.mid(500);
        const QString first = m_driver->saveFile(QStringLiteral("twice"), sha1(rest), &device);
        QCOMPARE(device.pos(), 500);
        const QString second = m_driver->saveFile(QStringLiteral("twice"), sha1(rest), &device);
        QVERIFY(!first.isEmpty());
        QVERIFY(!second.isEmpty());
        // Equal content under an equal digest still gets a name of its own, so one save does not
        // overwrite another.
        QVERIFY(first != second);
        QCOMPARE(read(first), rest);
        QCOMPARE(read(second), rest);
    }

    void badDigestLeavesNoFile_data()
    {
        QTest::addColumn<QString>("digest");
        const QByteArray bytes = someBytes(3000);
        QTest::newRow("empty") << QString();
        // The digest is compared with regard to case, so even the right one is refused in
        // capitals.
        QTest::newRow("upper case") << sha1(bytes).toUpper();
        // The digest of the first 2999 bytes stands for data that differs by a single missing
        // byte.
        QTest::newRow("of other bytes") << sha1(bytes.left(2999));
    }

    void badDigestLeavesNoFile()
    {
        QFETCH(QString, digest);
        QBuffer device;
        device.setData(someBytes(3000));
        QVERIFY(m_driver->saveFile(QStringLiteral("photo"), digest, &device).isEmpty());
        // The message names the given digest first and the computed one second.
        QCOMPARE(m_driver->lastError().text(),
                 QStringLiteral("Не совпадают контрольные суммы файлов %1 и %2")
                     .arg(digest, sha1(device.data())));
        QCOMPARE(m_driver->lastError().type(), 0);
        QCOMPARE(filesUnder(root()), QStringList());
    }

    void missingPathIsNamed()
    {
        // The path has the shape of a stored one, so the read fails because the file is missing
        // and not because of its form. The error quotes the path as it was passed in, without the
        // root.
        const QString path =
            QStringLiteral("/photo/%1/%2").arg(month(), QString(32, QLatin1Char('a')));
        QBuffer device;
        QVERIFY(!m_driver->getFile(path, &device));
        QCOMPARE(m_driver->lastError().text(),
                 QStringLiteral("Файл %1 не найден в хранилище").arg(path));
    }

    void writesIntoADeviceOpenForWriting_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("write-only") << int(QIODevice::WriteOnly);
        QTest::newRow("append") << int(QIODevice::Append);
        QTest::newRow("read-write") << int(QIODevice::ReadWrite);
    }

    void writesIntoADeviceOpenForWriting()
    {
        QFETCH(int, mode);
        const QByteArray bytes = someBytes(1500);
        QBuffer source;
        source.setData(bytes);
        const QString path = m_driver->saveFile(QString(), sha1(bytes), &source);
        QVERIFY(!path.isEmpty());
        QByteArray target;
        QBuffer device(&target);
        QVERIFY(device.open(QIODevice::OpenMode(mode)));
        // These five bytes move the write position, and getFile() has to go on from there without
        // reopening or clearing the device: the target ends up with 5 + 1500 bytes.
        QCOMPARE(device.write("head:"), 5);
        QVERIFY(m_driver->getFile(path, &device));
        QCOMPARE(target, QByteArray("head:") + bytes);
    }

    void saveOutsideTheRootIsRefused_data()
    {
        QTest::addColumn<QString>("subFolder");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("step up") << QStringLiteral("../x") << QString();
        // The first step up only cancels "a"; the second leaves the root, so a check of the
        // beginning of the path would not notice it.
        QTest::newRow("step up inside") << QStringLiteral("a/../../x") << QString();
        // Qt Test calls a data function before init(), when m_dir is still empty, so outside()
        // cannot be used here. The marker is replaced in the test itself.
        QTest::newRow("absolute") << QStringLiteral("@outside") << QString();
        QTest::newRow("link out of the root") << QStringLiteral("link") << QString();
        QTest::newRow("suffix with a folder") << QString() << QStringLiteral("/../../x");
    }

    void saveOutsideTheRootIsRefused()
    {
        QFETCH(QString, subFolder);
        QFETCH(QString, suffix);
        subFolder.replace(QStringLiteral("@outside"), outside());
        QVERIFY(QDir().mkpath(root()));
        // The link's own path lies inside the root, and only resolving it shows that it leads out.
        // The root has to exist before a link can be made in it.
        QVERIFY(QFile::link(outside(), root() + QStringLiteral("/link")));
        const QByteArray bytes = someBytes(100);
        QBuffer device;
        device.setData(bytes);
        QVERIFY(m_driver->saveFile(subFolder, suffix, sha1(bytes), &device).isEmpty());
        QVERIFY(m_driver->lastError().text().contains(QStringLiteral("за пределы хранилища")));
        // The settings file is the only file expected in the whole temporary directory, so a stray
        // file is noticed inside the store as well as beside it.
        QCOMPARE(filesUnder(m_dir->path()),
                 QStringList{m_dir->filePath(QStringLiteral("config.ini"))});
        // No folder was made outside the root either.
        QCOMPARE(QDir(outside()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // Both "step up" rows would end here: store/../x and store/a/../../x are the same place.
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("x"))));
    }

    void readOutsideTheRootIsRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        const QString refused = QStringLiteral("за пределы хранилища");
        QTest::newRow("step up") << QStringLiteral("../outside/secret") << refused;
        QTest::newRow("step up after a slash") << QStringLiteral("/../outside/secret") << refused;
        QTest::newRow("link out of the root") << QStringLiteral("/link/secret") << refused;
        // An absolute path is read under the root like every stored path.
        QTest::newRow("absolute") << QStringLiteral("@outside/secret")
                                  << QStringLiteral("не найден в хранилище");
    }

    void readOutsideTheRootIsRefused()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        path.replace(QStringLiteral("@outside"), outside());
        QVERIFY(QDir().mkpath(root()));
        QVERIFY(QFile::link(outside(), root() + QStringLiteral("/link")));
        // The file really exists, so the refusals cannot come from a missing target, and its
        // content would show up in the device if a read got through.
        QFile secret(outside() + QStringLiteral("/secret"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("secret");
        secret.close();
        QBuffer device;
        QVERIFY(!m_driver->getFile(path, &device));
        QVERIFY2(m_driver->lastError().text().contains(error),
                 qPrintable(m_driver->lastError().text()));
        // The error alone is not enough: no byte may have reached the device before the refusal.
        QCOMPARE(device.data(), QByteArray());
    }

    void writeFailureLeavesNoFile()
    {
        // A child process is used because the file-size limit and the ignored signal hold for a
        // whole process and would affect the tests that follow.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child saves into this test's store, so the parent can look for leftovers afterwards,
        // but it keeps its settings in a folder of its own.
        environment.insert(QLatin1String(childRootVariable), root());
        environment.insert(QLatin1String(childConfigVariable),
                           m_dir->filePath(QStringLiteral("child")));
        const TestSupport::ProcessResult result = TestSupport::runProcess(
            QCoreApplication::applicationFilePath(), {}, QString(), 60000, environment);
        QVERIFY(result.finished);
        // Exit code 2 means the limit could not be set, so a set-up problem is not mistaken for a
        // wrong answer from the save.
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        QVERIFY2(result.standardOutput.startsWith("refused: Ошибка записи файла"),
                 result.standardOutput.constData());
        // The limit lets the first 4096 bytes through, so a partly written file has to be removed
        // by the failed save.
        QCOMPARE(filesUnder(root()), QStringList());
    }

    // The same store on the "pgsql" driver, opened on the test server.
    void roundTripOnThePgsqlDriver()
    {
        TestSupport::PostgresAddress server;
        TARN_REQUIRE_POSTGRES(server);
        kr::SqlTransport driver;
        QVERIFY2(driver.open(server.database, server.user, server.password, server.host,
                             server.port, QString()),
                 qPrintable(driver.lastError().toString()));
        const QByteArray bytes = someBytes(4000);
        QBuffer device;
        device.setData(bytes);
        const QString path = driver.saveFile(QStringLiteral("central"), QStringLiteral(".dat"),
                                             sha1(bytes), &device);
        QVERIFY2(!path.isEmpty(), qPrintable(driver.lastError().toString()));
        QBuffer target;
        QVERIFY(driver.getFile(path, &target));
        QCOMPARE(target.data(), bytes);
        // The other driver finds the file by the same path, since both take the root from the
        // shared settings.
        QCOMPARE(read(path), bytes);
        QVERIFY(!driver.getFile(QStringLiteral("../outside/secret"), &target));
        driver.close();
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir, so it is destroyed before the folder even if cleanup() has not run.
    std::unique_ptr<kr::SqliteTransportDriver> m_driver;
};

// The child: a save bigger than the file-size limit, with the limit's signal ignored so that the
// write fails instead of killing the process. Prints what the save answered.
static int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SettingsHandler::initialize(qEnvironmentVariable(childConfigVariable));
    setStoreRoot(qEnvironmentVariable(childRootVariable));
    // This makes 65536 bytes, sixteen times the limit, so the write cannot fit whatever the size
    // of the blocks it is done in.
    const QByteArray bytes = someBytes(int(childLimit * 16));
    // A write past the limit now returns an error, which the driver sees as an ordinary failed
    // write.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {rlim_t(childLimit), rlim_t(childLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    kr::SqliteTransportDriver driver;
    QBuffer device;
    device.setData(bytes);
    const QString path = driver.saveFile(QStringLiteral("big"), sha1(bytes), &device);
    // The child exits with 0 whether the save was refused or not; the prefix carries the outcome
    // and the parent judges it.
    const QByteArray answer = path.isEmpty() ? "refused: " + driver.lastError().text().toUtf8()
                                             : "saved: " + path.toUtf8();
    std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
    return 0;
}

int main(int argc, char **argv)
{
    // This check comes before any test is set up. Without it the child would run the whole suite
    // and start another child in turn.
    if (qEnvironmentVariableIsSet(childRootVariable))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestFileStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filestore.moc"
