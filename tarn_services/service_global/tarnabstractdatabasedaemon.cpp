// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractdatabasedaemon.h"

#include <krcore/configinfo.h>
#include <krcore/settingshandler.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

const char *const pgsqlKeys[] = {"databases", "hosts", "port", "user", "password"};
const char *const mssqlKeys[] = {"odbc_string", "databases", "hosts", "port", "user", "password"};
// Optional keys: copied when the service's own file has them, else left out of the folder's.
const char *const localDatabaseKeys[] = {"stop_drain_ms"};

// A key the service's own file lacks is left out of the folder's (an absent value written
// would read "@Invalid()" there); readers see it absent either way.
template <size_t N>
void copyGroup(const QSettings &from, QSettings &to, const QString &group,
               const char *const (&keys)[N])
{
    for (const char *key : keys) {
        const QString path = group + QLatin1Char('/') + QLatin1String(key);
        if (from.contains(path))
            to.setValue(path, from.value(path));
        else
            to.remove(path);
    }
}

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The file is created owner-only before anything is written into it, so the passwords are
// never readable by others, not even for a moment; an older, wider file is narrowed.
bool prepareOwnerOnlyFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly, ownerOnly))
            return false;
        file.close();
    }
    return file.setPermissions(ownerOnly);
}

} // namespace

TarnAbstractDatabaseDaemon::TarnAbstractDatabaseDaemon(int argc, char **argv, const QString &name,
                                                       const QString &description,
                                                       bool localDatabase)
    : TarnAbstractDaemon(argc, argv, name, description), m_localDatabase(localDatabase)
{
}

bool TarnAbstractDatabaseDaemon::checkAndFillConfigSettings()
{
    const auto settings = baseDaemonSettings();
    if (!settings)
        return false;
    const QString folder = settings->configFolderPath();
    if (folder.isEmpty())
        return true;

    const QString folderFile =
        QDir(folder).absoluteFilePath(TarnBaseDaemonSettings::configFileName());
    if (!prepareOwnerOnlyFile(folderFile))
        return false;
    {
        QSettings target(folderFile, QSettings::IniFormat);
        target.setValue(QStringLiteral("connection/protocol"),
                        m_localDatabase ? QStringLiteral("local") : QStringLiteral("pgsql"));
        const QUrl http = settings->applicationHttpServiceUrl();
        if (!http.isEmpty())
            target.setValue(QStringLiteral("connection/application_service_http"), http.toString());
        const QUrl wss = settings->applicationWssServiceUrl();
        if (!wss.isEmpty())
            target.setValue(QStringLiteral("connection/application_service_wss"), wss.toString());

        const QSettings own(settings->completeConfigFileName(), QSettings::IniFormat);
        copyGroup(own, target, QStringLiteral("database_pgsql"), pgsqlKeys);
        copyGroup(own, target, QStringLiteral("database_mssql"), mssqlKeys);
        copyGroup(own, target, QStringLiteral("local_database"), localDatabaseKeys);
        target.sync();
        if (target.status() != QSettings::NoError)
            return false;
    }
    if (!prepareOwnerOnlyFile(folderFile))
        return false;

    kr::config::Info::pathInitialize(folder);
    SettingsHandler::initialize(folder);
    SettingsHandler::getInstance()->clearCash();
    return true;
}

void TarnAbstractDatabaseDaemon::beforeStartService()
{
    if (checkAndFillConfigSettings())
        return;
    qCritical().noquote() << QCoreApplication::translate(
        "TarnAbstractDaemon", "Ошибка при инициализации настроек конфигурации");
    cancelStart();
    QCoreApplication::exit(0);
}
