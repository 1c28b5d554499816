// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "mssqlconnection.h"
#include "dataconnection.h"
#include "krcorelogging.h"
#include "secretrule.h"
#include "settingshandler.h"

#include <QAtomicInteger>
#include <QRegularExpression>
#include <QSqlError>
#include <QStringList>

namespace {

// Opens ODBC connections to the MSSQL database from settings that are read again for each attempt.
// newMSSQLConnection() finds or adds the named connection, takes the ready connection string or
// has connectionString() build one, and opens it. On failure secretsOf() collects the values to
// strip from the driver's error before it is logged. Connections live in Qt's registry under their
// names, so a failed new one has to be taken out again.
constexpr char odbcDriver[] = "QODBC";
constexpr char mssqlGroup[] = "database_mssql";
constexpr char loginTimeout[] = "SQL_ATTR_LOGIN_TIMEOUT=15";

QString settingText(const char *key)
{
    SettingsHandler *handler = SettingsHandler::getInstance();
    const kr::DataConnection connection = kr::DataConnection::defaultConnection();
    const QString group = QLatin1String(mssqlGroup);
    const QString name = QLatin1String(key);
    const QVariant local =
        handler->value(group, QLatin1String("local_") + name, QVariant(), connection);
    // The plain key is used when the local value is null; a local value that is empty but not null
    // still wins.
    const QVariant value =
        local.isNull() ? handler->value(group, name, QVariant(), connection) : local;
    // A setting stored as a list gives its first entry, and an empty list an empty string.
    return value.typeId() == QMetaType::QStringList ? value.toStringList().value(0)
                                                    : value.toString();
}

// "db1, db2" gives "db1"; text without a comma is returned whole, trimmed.
QString firstEntry(const QString &text)
{
    return text.section(QLatin1Char(','), 0, 0).trimmed();
}

// A value with ';', '=', braces or outer blanks goes between braces, '}' doubled, so that it
// cannot end early or add attributes; others stay bare, as some drivers read braces literally.
QString odbcValue(const QString &value)
{
    // For example, p;w}d becomes {p;w}}d}, while plain text such as sales passes unchanged.
    static const QRegularExpression special(QStringLiteral("[;={}]|^\\s|\\s$"));
    if (!value.contains(special))
        return value;
    QString doubled = value;
    doubled.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + doubled + QLatin1Char('}');
}

QString connectionString(const QString &password)
{
    QStringList parts{QStringLiteral("Driver={FreeTDS}"),
                      QStringLiteral("Server=") + odbcValue(firstEntry(settingText("hosts")))};
    const QString port = settingText("port");
    // Without a port the attribute is left out, so the choice is the driver's.
    if (!port.isEmpty())
        parts << QStringLiteral("Port=") + odbcValue(port);
    parts << QStringLiteral("Database=") + odbcValue(firstEntry(settingText("databases")))
          << QStringLiteral("Uid=") + odbcValue(settingText("user"));
    if (!password.isEmpty())
        parts << QStringLiteral("Pwd=") + odbcValue(password);
    return parts.join(QLatin1Char(';'));
}

// The password setting and every secret attribute of a given string ("Pwd", "Password").
QStringList secretsOf(const QString &odbcString, const QString &password)
{
    QStringList secrets;
    if (!password.isEmpty())
        secrets << password;
    for (const QString &part : odbcString.split(QLatin1Char(';'))) {
        const QString key = part.section(QLatin1Char('='), 0, 0).trimmed();
        // Takes everything after the first '=', so "Pwd=a=b" yields the value "a=b".
        QString value = part.section(QLatin1Char('='), 1).trimmed();
        if (value.startsWith(QLatin1Char('{')) && value.endsWith(QLatin1Char('}')))
            value = value.mid(1, value.size() - 2);
        if (!value.isEmpty() && kr::SecretRule::isSecretKey(key))
            secrets << value;
    }
    return secrets;
}

QString uniqueOdbcName()
{
    // Shared by all calls and atomic, so calls from different threads get different numbers; the
    // loop skips names already registered by others.
    static QAtomicInteger<quint64> counter;
    QString name;
    do {
        name = QStringLiteral("krcore_mssql_%1").arg(++counter);
    } while (QSqlDatabase::contains(name));
    return name;
}

} // namespace

QSqlDatabase MSSQLConnection::newMSSQLConnection(const QString &requestedName)
{
    const QString name = requestedName.isEmpty() ? uniqueOdbcName() : requestedName;
    // Remembers whether this call registered the name, so that a failure does not remove a
    // connection that was there before.
    const bool added = !QSqlDatabase::contains(name);
    // Declared outside the block because db must be gone before removeDatabase(): Qt expects no
    // handle to a connection that is being removed.
    QString error;
    {
        // The false keeps Qt from opening an existing connection with its old parameters before
        // the new ones are set.
        QSqlDatabase db = added ? QSqlDatabase::addDatabase(QLatin1String(odbcDriver), name)
                                : QSqlDatabase::database(name, false);
        // An open connection is returned as it is, without reading the settings.
        if (db.isOpen())
            return db;
        const QString odbcString = settingText("odbc_string");
        const QString password = settingText("password");
        const QString text = odbcString.isEmpty() ? connectionString(password) : odbcString;
        db.setDatabaseName(text);
        // Must be set before open(), as connect options have no effect on an open connection.
        db.setConnectOptions(QLatin1String(loginTimeout));
        if (db.open())
            return db;
        // Never the connection string: it holds the password.
        error = kr::SecretRule::withoutValues(db.lastError().text(), secretsOf(text, password));
    }
    qCWarning(krcoreLog).noquote() << "cannot open the MSSQL database:" << error;
    // A connection that existed before stays registered, closed and with the new parameters,
    // though the caller gets an invalid one.
    if (added)
        QSqlDatabase::removeDatabase(name);
    return QSqlDatabase();
}
