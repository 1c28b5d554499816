// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "checksfixture.h"
#include "signalrecorder.h"

#include <checks/iconflictfunction.h>

#include <QJsonArray>
#include <QObject>
#include <QTemporaryDir>

#include <memory>

// Base of the tests on real SQLite folders: the model installed and one folder prepared per
// test case, a fresh copy of it per test function, and the check under test (when the test
// has one) with a recorder of its signals. A test that needs more in init() or cleanup()
// declares its own slot and calls the base's first.
class FolderTestCase : public QObject
{
    Q_OBJECT

public:
    enum class Plugins { NotNeeded, Loaded };

protected:
    // extra: the test's entities, replacing those of the same name. Plugins::Loaded points the
    // framework at the built transport plug-in and the configuration folder (for tests that
    // open PostgreSQL through a connection).
    explicit FolderTestCase(QJsonArray extra = QJsonArray(), Plugins plugins = Plugins::NotNeeded);

    // The check built on each test's folder; none by default.
    virtual std::unique_ptr<IConflictFunction> makeCheck(kr::SqliteTransportDriver *driver);
    // Runs a statement on the folder; a failure is logged with the statement.
    bool exec(const QString &sql);

    QTemporaryDir m_config;
    std::unique_ptr<ChecksFixture::Folder> m_folder;
    std::unique_ptr<SignalRecorder> m_recorder;

protected Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

private:
    const QJsonArray m_extra;
    const Plugins m_plugins;
    std::unique_ptr<IConflictFunction> m_ownedCheck;
};
