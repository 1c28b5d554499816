// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "foldertestcase.h"
#include <support/testpaths.h>

#include <krcore/configinfo.h>
#include <krcore/pluginscollection.h>

#include <QTest>

// Runs the life cycle shared by the folder tests: the model is prepared once, then init() opens a
// folder, builds the check on its driver and attaches the recorder, and cleanup() undoes this in
// reverse.
FolderTestCase::FolderTestCase(QJsonArray extra, Plugins plugins)
    : m_extra(std::move(extra)), m_plugins(plugins)
{
}

std::unique_ptr<IConflictFunction> FolderTestCase::makeCheck(kr::SqliteTransportDriver *)
{
    // With no check, init() makes no recorder either, so m_recorder stays null.
    return nullptr;
}

void FolderTestCase::initTestCase()
{
    QVERIFY(m_config.isValid());
    ChecksFixture::prepare(m_config.path(), m_extra);
    if (m_plugins == Plugins::Loaded) {
        kr::PluginsCollection::setPluginsPath(TestSupport::buildPath(TRANSPORT_PLUGIN_DIR));
        kr::config::Info::pathInitialize(m_config.path());
    }
}

void FolderTestCase::init()
{
    m_folder = std::make_unique<ChecksFixture::Folder>();
    QString error;
    QVERIFY2(m_folder->open(&error), qPrintable(error));
    m_ownedCheck = makeCheck(m_folder->driver());
    if (m_ownedCheck)
        m_recorder = std::make_unique<SignalRecorder>(m_ownedCheck.get());
}

void FolderTestCase::cleanup()
{
    // The recorder is a QObject child of the check and must go first, or the check would delete it
    // too.
    m_recorder.reset();
    m_ownedCheck.reset();
    m_folder.reset();
}

bool FolderTestCase::exec(const QString &sql)
{
    QString error;
    const bool done = m_folder->exec(sql, &error);
    if (!done)
        qWarning("%s", qPrintable(error));
    return done;
}
