// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <krqtservice/qtservice.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <memory>

class TarnAbstractServiceManager;
class TarnBaseDaemonSettings;

// Common daemon of every service: logs, translations, config.ini, then the service manager
// that a concrete daemon creates in createServiceManager(). A config.ini that cannot be read
// ends the event loop with exit code 0 and creates no manager. Main thread only.
class TARNBASESERVICE_EXPORT TarnAbstractDaemon : public QtService<QCoreApplication>
{
public:
    TarnAbstractDaemon(int argc, char **argv, const QString &name, const QString &description);
    ~TarnAbstractDaemon() override;

    std::shared_ptr<TarnAbstractServiceManager> serviceManager() const { return m_manager; }
    std::shared_ptr<TarnBaseDaemonSettings> baseDaemonSettings() const { return m_settings; }

    void installTranslations();
    void loadTranslationFromDir(const QDir &dir, const QString &language);

    void start() override;
    void stop() override;
    void pause() override;
    void resume() override;

protected:
    virtual TarnAbstractServiceManager *createServiceManager(const QDateTime &startTime,
                                                             QObject *parent) = 0;
    virtual void beforeStartService() {}
    virtual void afterStartService() {}
    // Called by beforeStartService(): the start ends there, with no service manager.
    void cancelStart() { m_startCancelled = true; }

private:
    bool m_startCancelled = false;
    std::shared_ptr<TarnBaseDaemonSettings> m_settings;
    std::shared_ptr<TarnAbstractServiceManager> m_manager;
};
