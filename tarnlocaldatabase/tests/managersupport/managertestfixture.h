// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <localdbsupport/centraltestdatabase.h>

#include <QString>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <memory>

class TarnLocalDatabaseManager;

namespace ManagerTest {

// A local database folder checked by a manager's initLocalDatabase, and a fresh central
// database the framework points at. initialize() uses QVERIFY: callers check
// QTest::currentTestFailed() afterwards.
class ManagerTestFixture
{
public:
    void initialize(LocalDbTest::CentralTestDatabase::Tables tables =
                        LocalDbTest::CentralTestDatabase::Tables::Script);
    void cleanup();

    // A manager with a fresh service uuid and api key.
    static std::unique_ptr<TarnLocalDatabaseManager> newManager();
    // Starts listening and waits until the listener is connected and the first pass over all
    // entities has reached the last entity of the plan. QVERIFY inside.
    void startListening(TarnLocalDatabaseManager *manager);
    // A central statement run with the triggers switched off: nothing is announced.
    bool centralSilently(const QString &sql) const;
    // Inserts a central row of `table` holding only an id, silently; returns the id.
    QUuid insertCentralSilently(const QString &table) const;
    // Whether the local table has a row of that id.
    bool hasLocalRow(const QString &table, const QUuid &id) const;
    QVariant localValue(const QString &sql) const;
    // The local Qt connection of the test (reads and direct writes).
    QString localConnection() const { return m_local; }
    // Closes the test's local connection (so that nothing of the test holds the database
    // open) and opens it again.
    void closeLocalConnection();
    void reopenLocalConnection();
    QString configPath() const { return m_config.path(); }

    LocalDbTest::CentralTestDatabase central;

private:
    QTemporaryDir m_config;
    QString m_local;
};

// The text SQLite literal the local tables use for a value.
QString localLiteral(const QVariant &value);

} // namespace ManagerTest
