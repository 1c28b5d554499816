// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "objectsfixture.h"

#include <sqlitetransport/sqlitetranportdriversync.h>

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>

#include <QJsonArray>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <memory>

// The synchronisation tests' model and their two sides: a local folder opened by the
// synchronising driver, and a remote connection.
namespace SyncFixture {

// "item" (uuid key), "code_word" (text key, nullable obj_name), "big_counter" (bigint key),
// "animal" with the derived "dog", and the system entity "users".
QJsonArray entities();
QStringList entityNames();
// Writes the model into the folder and makes it the process's model.
void installModel(const QString &folder);

// A local folder with the model's tables and the service tables, on a driver of type T.
template <class T = kr::SqliteTranportDriverSync> struct Local
{
    ObjectsFixture::Folder folder;
    T driver;

    bool open(QString *error)
    {
        if (!folder.open(&driver, error, entityNames()))
            return false;
        if (driver.createInternalEntity())
            return true;
        *error = driver.lastError().toString();
        return false;
    }
};

// A connection on the test plug-in's driver, which keeps a fake remote database in memory.
// Call useFakeRemote() once per process before the first one.
class FakeRemote
{
public:
    static void useFakeRemote(const QString &pluginDir);
    FakeRemote();
    ~FakeRemote();
    FakeRemote(const FakeRemote &) = delete;
    FakeRemote &operator=(const FakeRemote &) = delete;

    bool open();
    kr::DataConnection &connection() { return m_connection; }
    // The driver as a QObject: its failure switches and counters are properties.
    QObject *driver() const;
    int calls(const QString &operation) const;

private:
    QTemporaryDir m_dir;
    QString m_name;
    kr::DataConnection m_connection;
};

using ObjectsFixture::object;
// Rows of a statement on the driver's connection, each row's columns joined by "|".
QStringList rows(kr::SqliteTransportDriver &driver, const QString &sql);
// A uuid text numbered n.
QString uuid(int n);

// A test case against the fake remote: a fresh local folder on a driver of type T and a fresh
// remote for each test function. The test class calls setUpProcess() from initTestCase(),
// openSides() from init() and closeSides() from cleanup().
template <class T> class FakeRemoteCase
{
protected:
    T &driver() { return m_local->driver; }

    void setUpProcess(const QString &pluginDir)
    {
        QVERIFY(m_config.isValid());
        installModel(m_config.path());
        FakeRemote::useFakeRemote(pluginDir);
    }

    void openSides()
    {
        m_local = std::make_unique<Local<T>>();
        QString error;
        QVERIFY2(m_local->open(&error), qPrintable(error));
        m_remote = std::make_unique<FakeRemote>();
        QVERIFY2(m_remote->open(), qPrintable(m_remote->connection().lastError().text()));
    }

    void closeSides()
    {
        m_remote.reset();
        m_local.reset();
    }

    void localSave(const QString &entity, const QVariantMap &values)
    {
        kr::DataObject o = object(entity, values);
        QVERIFY(driver().saveObject(&o, true, true, nullptr, true, false, nullptr));
    }

    std::unique_ptr<Local<T>> m_local;
    std::unique_ptr<FakeRemote> m_remote;
    QTemporaryDir m_config;
};

} // namespace SyncFixture
