// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A service without a database of its own, on the base service manager: its caches and
// settings come from the application server and from the cache files of an earlier run.
// Run by the base service manager's tests as a real process next to its config.ini.
#include <tarnbaseservice/tarnabstractdaemon.h>
#include <tarnbaseservice/tarnbaseservicemanager.h>

#include <tarnapihandler/tarnbaseapiservicesettings.h>

#include <QCoreApplication>

class BaseTestServiceManager : public TarnBaseServiceManager
{
    Q_OBJECT
public:
    using TarnBaseServiceManager::TarnBaseServiceManager;

protected:
    TarnBaseApiServiceSettings *createServiceSettings() override
    {
        return new TarnBaseApiServiceSettings();
    }
};

class BaseTestServiceDaemon : public TarnAbstractDaemon
{
public:
    BaseTestServiceDaemon(int argc, char **argv)
        : TarnAbstractDaemon(argc, argv, QStringLiteral("TarnBaseTestService"),
                             QStringLiteral("Tarn base service test"))
    {
    }

protected:
    TarnAbstractServiceManager *createServiceManager(const QDateTime &startTime,
                                                     QObject *parent) override
    {
        return new BaseTestServiceManager(startTime, parent);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("TarnBaseTestService"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    BaseTestServiceDaemon daemon(argc, argv);
    return daemon.exec();
}

#include "main.moc"
