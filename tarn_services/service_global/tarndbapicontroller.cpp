// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndbapicontroller.h"

#include "tarnthreadreadconnection.h"

#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/mssqlconnection.h>
#include <krcore/settingshandler.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <QUuid>

namespace {

// Built-in settings, used only while nothing is configured; documented in
// platform/tarncore/SETTINGS.md and never logged.
const char *const defaultKeys[] = {"local_databases", "local_hosts", "local_user", "local_password",
                                   "local_port"};
// Parallel to defaultKeys by index. The macro only marks the texts for translation; tr() looks
// them up when the defaults are stored.
const char *const defaultCaptions[] = {QT_TRANSLATE_NOOP("TarnDbApiController", "Имя БД"),
                                       QT_TRANSLATE_NOOP("TarnDbApiController", "Адрес"),
                                       QT_TRANSLATE_NOOP("TarnDbApiController", "Логин"),
                                       QT_TRANSLATE_NOOP("TarnDbApiController", "Пароль"),
                                       QT_TRANSLATE_NOOP("TarnDbApiController", "Порт")};

// Values follow the order of defaultKeys: databases, hosts, user, password, port. The first two
// are lists because firstEntry() later takes their first element.
QVariantList pgsqlDefaults()
{
    return {QStringList{QStringLiteral("tvardo")}, QStringList{QStringLiteral("127.0.0.1")},
            QStringLiteral("ptguz_kvh"), QStringLiteral("Rb6kWm2xVq8pHs3dLe"), 5432};
}

QVariantList mssqlDefaults()
{
    return {QStringList{QStringLiteral("MSSQL")}, QStringList{QStringLiteral("127.0.0.1")},
            QStringLiteral("sa"), QStringLiteral("KM.5290R.846"), QString()};
}

// "local_<key>", or the "<key>" that the daemon copies from the service's own file.
QVariant settingValue(const QString &group, const QString &key)
{
    SettingsHandler *handler = SettingsHandler::getInstance();
    const kr::DataConnection connection = kr::DataConnection::defaultConnection();
    // The null default marks a missing key. For group "database_pgsql" and key "hosts",
    // "local_hosts" is looked up first and "hosts" only when that is null.
    const QVariant local =
        handler->value(group, QStringLiteral("local_") + key, QVariant(), connection);
    return local.isNull() ? handler->value(group, key, QVariant(), connection) : local;
}

QString firstEntry(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        return list.isEmpty() ? QString() : list.first().toString();
    }
    return value.toString().split(QLatin1Char(',')).first().simplified();
}

// An empty or missing port becomes -1, Qt's mark for "not set"; text that is not a number becomes
// 0.
int portOf(const QVariant &value)
{
    const QString text = value.toString();
    return text.isEmpty() ? -1 : text.toInt();
}

void removeSqlConnection(QString &name)
{
    if (name.isEmpty())
        return;
    {
        // The handle lives in its own block because Qt requires every copy to be gone before
        // removeDatabase(). The false argument keeps the lookup from opening a closed connection
        // just to close it.
        QSqlDatabase database = QSqlDatabase::database(name, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    // The caller's member is emptied, so a repeated close does nothing and the next request for
    // the name opens a new connection.
    name.clear();
}

} // namespace

// Local or central is decided once, from the default connection's driver name, and stays fixed for
// this controller even if the default changes later.
TarnDbApiController::TarnDbApiController(const QUuid &messageId, const QJsonObject &request,
                                         TarnAbstractServiceManager *manager, QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent),
      m_isLocal(kr::DataConnection::defaultConnection().driverName().contains(
          QLatin1String("local"), Qt::CaseInsensitive))
{
}

TarnDbApiController::~TarnDbApiController()
{
    closeConnections();
}

void TarnDbApiController::run()
{
    // The base class does the whole call first; whatever reads from the connections has to be
    // finished by the time it returns. The destructor closes again, finding the names already
    // empty.
    TarnBaseApiController::run();
    closeConnections();
}

void TarnDbApiController::closeConnections()
{
    // The current read ends before the connections go, since a query must not outlive the
    // connection it runs on.
    finishRead();
    removeSqlConnection(m_pgsqlConnectionName);
    removeSqlConnection(m_mssqlConnectionName);
    removeSqlConnection(m_localConnectionName);
    if (!m_dataConnectionName.isEmpty()) {
        // This name belongs to the framework's own connection class, so it is removed there rather
        // than through removeSqlConnection().
        kr::DataConnection::removeDatabase(m_dataConnectionName);
        m_dataConnectionName.clear();
    }
}

QString TarnDbApiController::pgsqlConnectionName()
{
    if (m_pgsqlConnectionName.isEmpty())
        m_pgsqlConnectionName = newPSQLConnectionName(QString());
    return m_pgsqlConnectionName;
}

QString TarnDbApiController::mssqlConnectionName()
{
    if (m_mssqlConnectionName.isEmpty())
        m_mssqlConnectionName = MSSQLConnection::newMSSQLConnection(QString()).connectionName();
    return m_mssqlConnectionName;
}

QString TarnDbApiController::localConnectionName()
{
    if (m_localConnectionName.isEmpty())
        m_localConnectionName = KoDbConnect::newLocalConnection(QString()).connectionName();
    return m_localConnectionName;
}

QString TarnDbApiController::dataConnectionName()
{
    if (m_dataConnectionName.isEmpty()) {
        m_dataConnectionName =
            kr::DataConnection::cloneConnection(kr::DataConnection::defaultConnection(), QString())
                .connectionName();
    }
    return m_dataConnectionName;
}

QString TarnDbApiController::sqlConnectionName()
{
    return m_isLocal ? localConnectionName() : pgsqlConnectionName();
}

QString TarnDbApiController::readConnectionName()
{
    // The shared connection's name is not stored in this controller's members, so the removals in
    // closeConnections() leave it for the thread's next calls.
    return m_isLocal ? TarnThreadReadConnection::name() : pgsqlConnectionName();
}

QString TarnDbApiController::newPSQLConnectionName(const QString &connectionName)
{
    // Settings are read anew for each new connection, so changed ones apply from the next open.
    // odbcString is filled only because the shared reader returns it; PostgreSQL does not use it.
    QString databaseName, hostName, userName, password, odbcString;
    int port = -1;
    fillSettingsParams(QStringLiteral("pgsql"), databaseName, hostName, userName, password, port,
                       odbcString);
    return newPSQLConnectionName(connectionName, databaseName, hostName, userName, password, port);
}

QString TarnDbApiController::newPSQLConnectionName(const QString &connectionName,
                                                   const QString &databaseName,
                                                   const QString &hostName, const QString &userName,
                                                   const QString &password, int port)
{
    const QString name =
        connectionName.isEmpty() ? QUuid::createUuid().toString(QUuid::WithBraces) : connectionName;
    const QString driver = hostName.left(3) == QLatin1String("ws:") ? QStringLiteral("PSQLWEB")
                                                                    : QStringLiteral("QPSQL");
    QString error;
    {
        // A name already registered is reused, never replaced under its other users.
        QSqlDatabase database = QSqlDatabase::contains(name)
                                    ? QSqlDatabase::database(name, false)
                                    : QSqlDatabase::addDatabase(driver, name);
        // An open connection is returned as it stands: the database, host and user passed in are
        // not applied to it.
        if (database.isOpen())
            return name;
        database.setDatabaseName(databaseName);
        database.setHostName(hostName);
        database.setUserName(userName);
        database.setPassword(password);
        // With -1 the QPSQL driver leaves the port out, and libpq uses its own default.
        database.setPort(port);
        // libpq reads a quoted option value between apostrophes, with \ as its escape.
        QString application = QCoreApplication::applicationName() + QStringLiteral("-nix-") +
                              QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
        // Backslashes are doubled first. For a'b this gives a\'b; in the reverse order the
        // backslash added for the apostrophe would itself be doubled, and the apostrophe would end
        // the value early.
        application.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        application.replace(QLatin1Char('\''), QLatin1String("\\'"));
        // The timeout is in seconds and keeps an unreachable server from holding the calling
        // thread indefinitely.
        database.setConnectOptions(
            QStringLiteral("application_name='%1' connect_timeout=15").arg(application));
        if (database.open())
            return name;
        // The text is copied out because the handle must be destroyed at the end of this block,
        // before removeDatabase() below.
        error = database.lastError().text();
    }
    qWarning().noquote() << tr("Ошибка соединения с базой %1").arg(error);
    QSqlDatabase::removeDatabase(name);
    return QString();
}

void TarnDbApiController::fillSettingsParams(const QString &kind, QString &databaseName,
                                             QString &hostName, QString &userName,
                                             QString &password, int &port, QString &odbcString)
{
    const QString lowerKind = kind.toLower();
    const QString group = QStringLiteral("database_") + lowerKind;
    // The database key alone decides whether the group counts as configured. When it is missing,
    // all five "local_" keys are stored, and as settingValue() prefers them, they also win over a
    // plain "hosts" or "user".
    if (settingValue(group, QStringLiteral("databases")).isNull()) {
        // A kind other than these two gets an empty list: nothing is stored, and unset values come
        // back as empty strings and port -1.
        const QVariantList defaults = lowerKind == QLatin1String("pgsql")   ? pgsqlDefaults()
                                      : lowerKind == QLatin1String("mssql") ? mssqlDefaults()
                                                                            : QVariantList();
        SettingsHandler *handler = SettingsHandler::getInstance();
        const kr::DataConnection connection = kr::DataConnection::defaultConnection();
        // The index runs over three parallel lists, so a defaults list must not be longer than
        // defaultKeys. For "pgsql", i = 4 stores 5432 as "local_port".
        for (qsizetype i = 0; i < defaults.size(); ++i) {
            handler->setValue(group, QLatin1String(defaultKeys[i]), defaults.at(i),
                              tr(defaultCaptions[i]), QString(), connection);
        }
    }
    // Read back through the settings rather than from the defaults, so configured and freshly
    // stored values take the same path.
    databaseName = firstEntry(settingValue(group, QStringLiteral("databases")));
    hostName = firstEntry(settingValue(group, QStringLiteral("hosts")));
    userName = settingValue(group, QStringLiteral("user")).toString();
    password = settingValue(group, QStringLiteral("password")).toString();
    port = portOf(settingValue(group, QStringLiteral("port")));
    odbcString = settingValue(group, QStringLiteral("odbc_string")).toString();
}

#include "moc_tarndbapicontroller.cpp"
