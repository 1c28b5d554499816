// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "centralload.h"

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnremotedataloader.h>

#include <QTest>
#include <QUuid>

namespace LocalDbTest {

// Ties one settings object, a saver and a loader to a single exchange plan and lets a test run
// loads one at a time. The spy on the loader's finished() signal is what loadEntity() counts to
// see that its run is over.
CentralLoad::CentralLoad(const std::shared_ptr<ExchangeLocalInfo> &plan,
                         const QJsonObject &localDatabaseSettings)
    : m_settings(std::make_shared<TarnLocalDatabaseManagerSettings>()),
      m_saver(std::make_shared<TarnLocalDataSaver>()),
      m_loader(std::make_unique<TarnRemoteDataLoader>())
{
    if (!localDatabaseSettings.isEmpty())
        m_settings->setLocalDatabaseSettingsJson(localDatabaseSettings);
    m_saver->setExchangeInfo(plan);
    m_saver->setServiceSettings(m_settings);
    m_saver->setServiceId(QUuid::createUuid());
    m_loader->setExchangeInfo(plan);
    m_loader->setServiceSettings(m_settings);
    m_loader->setDataSaver(m_saver);
    m_finished = std::make_unique<QSignalSpy>(m_loader.get(), &QThread::finished);
}

CentralLoad::~CentralLoad()
{
    // The spy outlives the loader's thread, whose finished() it records.
    m_loader.reset();
    m_finished.reset();
    // Stopped after the loader that was given it, and waited for so that its thread has ended
    // before the object can go.
    m_saver->cancel();
    m_saver->wait();
}

void CentralLoad::loadEntity(const QString &entity)
{
    // Counted before the request so that a quick run is not missed: after 2 runs it waits for the
    // third. finished() comes slightly before the thread stops, hence the isRunning() test as
    // well.
    const int runs = int(m_finished->count()) + 1;
    m_loader->appendNewEntityForLoad(entity);
    QTRY_VERIFY_WITH_TIMEOUT(m_finished->count() >= runs && !m_loader->isRunning(), 60000);
}

} // namespace LocalDbTest
