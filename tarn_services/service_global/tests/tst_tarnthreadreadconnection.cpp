// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <service_global/tarnthreadreadconnection.h>

#include <krcore/configinfo.h>
#include <krcore/kodbconnect.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>

#include <support/testclasses.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>

namespace {

QString localFile()
{
    return QDir(kr::config::Info::localdbPath())
        .filePath(Kr::mainStorageName() + QLatin1String(".db"));
}

// A fresh local database file with one row that tells it apart from the others.
bool writeMarker(const QString &marker)
{
    bool ok = false;
    const QString name = KoDbConnect::newLocalConnection(QString()).connectionName();
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        ok = query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS marker (text TEXT)")) &&
             query.exec(QStringLiteral("DELETE FROM marker")) &&
             query.exec(QStringLiteral("INSERT INTO marker VALUES ('%1')").arg(marker));
    }
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QString readMarker(const QString &connectionName)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    if (!query.exec(QStringLiteral("SELECT text FROM marker")) || !query.next())
        return QString();
    return query.value(0).toString();
}

// The most a storage of the connection keeps in its page cache, in bytes; -1 when unknown.
qint64 pageCacheBytes(const QString &connectionName, const QString &storage)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    const QString quoted = kr::variantops::quotedIdentStr(storage, true);
    if (!query.exec(QStringLiteral("PRAGMA %1.cache_size").arg(quoted)) || !query.next())
        return -1;
    const qint64 size = query.value(0).toLongLong();
    if (size < 0)
        return -size * 1024; // KiB
    if (!query.exec(QStringLiteral("PRAGMA %1.page_size").arg(quoted)) || !query.next())
        return -1;
    return size * query.value(0).toLongLong();
}

void removeLocalFiles()
{
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(localFile() + QLatin1String(suffix));
    const QString folder = kr::config::Info::localdbPath();
    for (const QString &storage : Kr::separatelyStorages())
        QFile::remove(QDir(folder).filePath(storage + QLatin1String(".db")));
}

// A thread's own object that ends after its QThread has finished, as C++ thread_local objects
// do, and waits until the test has looked.
struct LateThreadEnd
{
    ~LateThreadEnd()
    {
        if (looked)
            looked->acquire();
    }
    QSemaphore *looked = nullptr;
};

} // namespace

class tst_TarnThreadReadConnection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void eachThreadKeepsItsOwnUntilItEnds();
    void goneWhenWaitOnItsQThreadReturns();
    void reopenedWhenTheFileChanged_data();
    void reopenedWhenTheFileChanged();
    void keptStatementsFollowTheirConnection();
    void storagesKeepASmallPageCache();

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_otherDir;
};

void tst_TarnThreadReadConnection::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_otherDir.isValid());
}

void tst_TarnThreadReadConnection::init()
{
    kr::config::Info::pathInitialize(m_dir.path());
    QVERIFY(QDir().mkpath(kr::config::Info::localdbPath()));
    removeLocalFiles();
    QVERIFY(writeMarker(QStringLiteral("first")));
}

void tst_TarnThreadReadConnection::eachThreadKeepsItsOwnUntilItEnds()
{
    const QString mine = TarnThreadReadConnection::name();
    QVERIFY(!mine.isEmpty());
    QCOMPARE(TarnThreadReadConnection::name(), mine);
    QCOMPARE(readMarker(mine), QStringLiteral("first"));

    // Each worker asks twice and reads through its connection while the others hold theirs.
    constexpr int workers = 3;
    QString names[workers];
    bool stable[workers] = {};
    QString read[workers];
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back([&, i] {
            names[i] = TarnThreadReadConnection::name();
            read[i] = readMarker(names[i]);
            stable[i] = TarnThreadReadConnection::name() == names[i];
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    QSet<QString> distinct{mine};
    for (int i = 0; i < workers; ++i) {
        QVERIFY(!names[i].isEmpty());
        QVERIFY(stable[i]);
        QCOMPARE(read[i], QStringLiteral("first"));
        distinct.insert(names[i]);
        // The thread has ended: its connection is gone.
        QVERIFY2(!QSqlDatabase::contains(names[i]), qPrintable(names[i]));
    }
    QCOMPARE(distinct.size(), workers + 1);
    // The others ending leaves this thread's connection open.
    QVERIFY(QSqlDatabase::database(mine, false).isOpen());
    QCOMPARE(TarnThreadReadConnection::name(), mine);
}

// Once wait() has returned the process may end, and Qt's list of connections with it.
void tst_TarnThreadReadConnection::goneWhenWaitOnItsQThreadReturns()
{
    static QSemaphore looked;
    QString name;
    std::unique_ptr<QThread> thread(QThread::create([&name] {
        name = TarnThreadReadConnection::name();
        thread_local LateThreadEnd late;
        late.looked = &looked;
    }));
    thread->start();
    const bool ended = thread->wait(QDeadlineTimer(60000));
    const bool kept = QSqlDatabase::contains(name);
    looked.release();
    QVERIFY(ended);
    QVERIFY(!name.isEmpty());
    QVERIFY2(!kept, qPrintable(name));
}

void tst_TarnThreadReadConnection::reopenedWhenTheFileChanged_data()
{
    QTest::addColumn<bool>("otherFolder");
    QTest::newRow("file replaced in place") << false;
    QTest::newRow("local folder moved") << true;
}

void tst_TarnThreadReadConnection::reopenedWhenTheFileChanged()
{
    QFETCH(bool, otherFolder);
    const QString before = TarnThreadReadConnection::name();
    QCOMPARE(readMarker(before), QStringLiteral("first"));

    if (otherFolder) {
        kr::config::Info::pathInitialize(m_otherDir.path());
        QVERIFY(QDir().mkpath(kr::config::Info::localdbPath()));
    }
    removeLocalFiles();
    QVERIFY(writeMarker(QStringLiteral("second")));

    const QString after = TarnThreadReadConnection::name();
    QVERIFY(after != before);
    QVERIFY(!QSqlDatabase::contains(before));
    QCOMPARE(QSqlDatabase::database(after, false).databaseName(), localFile());
    QCOMPARE(readMarker(after), QStringLiteral("second"));
    QCOMPARE(TarnThreadReadConnection::name(), after);
}

// A statement is prepared once and run again with other values; a reopened connection gets
// statements of its own; one that cannot be prepared is not kept.
void tst_TarnThreadReadConnection::keptStatementsFollowTheirConnection()
{
    const QString sql = QStringLiteral("SELECT count(*) FROM marker WHERE text = ?");
    const auto count = [&sql](const QString &text) {
        QSqlQuery *query = TarnThreadReadConnection::preparedQuery(sql);
        if (!query)
            return -1;
        query->bindValue(0, text);
        const int found = query->exec() && query->next() ? query->value(0).toInt() : -1;
        query->finish();
        return found;
    };
    QSqlQuery *first = TarnThreadReadConnection::preparedQuery(sql);
    QVERIFY(first);
    QCOMPARE(TarnThreadReadConnection::preparedQuery(sql), first);
    QCOMPARE(count(QStringLiteral("first")), 1);
    QCOMPARE(count(QStringLiteral("second")), 0);
    // Finished, it holds no read: the file can be written meanwhile.
    QVERIFY(writeMarker(QStringLiteral("first again")));
    QCOMPARE(count(QStringLiteral("first again")), 1);

    removeLocalFiles();
    QVERIFY(writeMarker(QStringLiteral("second")));
    QCOMPARE(count(QStringLiteral("second")), 1);
    QCOMPARE(count(QStringLiteral("first")), 0);

    QVERIFY(!TarnThreadReadConnection::preparedQuery(QStringLiteral("SELECT * FROM missing")));
}

// A long list read fills the page cache of the thread's connection, which the thread keeps:
// every storage of it, the attached ones too, keeps a far smaller cache than the folder's
// own connections.
void tst_TarnThreadReadConnection::storagesKeepASmallPageCache()
{
    const QStringList separate = Kr::separatelyStorages();
    if (!separate.isEmpty()) {
        QFile storage(QDir(kr::config::Info::localdbPath())
                          .filePath(separate.first() + QLatin1String(".db")));
        QVERIFY(storage.open(QIODevice::WriteOnly)); // an empty file is a new database
    }
    // A thread of its own: its connection is opened after the storage file was written.
    QStringList storages;
    QList<qint64> small;
    std::thread reader([&] {
        const QString thread = TarnThreadReadConnection::name();
        QSqlQuery query(QSqlDatabase::database(thread, false));
        if (!query.exec(QStringLiteral("PRAGMA database_list")))
            return;
        while (query.next()) {
            if (query.value(1).toString() != QLatin1String("temp"))
                storages.append(query.value(1).toString());
        }
        for (const QString &storage : std::as_const(storages))
            small.append(pageCacheBytes(thread, storage));
    });
    reader.join();
    QCOMPARE(storages.size(), separate.isEmpty() ? 1 : 2);
    const QString full = KoDbConnect::newLocalConnection(QString()).connectionName();
    for (qsizetype i = 0; i < storages.size(); ++i) {
        const qint64 large = pageCacheBytes(full, storages.at(i));
        QVERIFY2(small.at(i) > 0 && large >= 8 * small.at(i),
                 qPrintable(QStringLiteral("%1: %2 against %3")
                                .arg(storages.at(i))
                                .arg(small.at(i))
                                .arg(large)));
    }
    QSqlDatabase::database(full, false).close();
    QSqlDatabase::removeDatabase(full);
}

TARN_TEST_GUILESS_MAIN(tst_TarnThreadReadConnection)
#include "tst_tarnthreadreadconnection.moc"
