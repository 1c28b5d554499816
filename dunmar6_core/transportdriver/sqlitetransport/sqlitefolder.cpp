// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitefolder.h"

#include <krcore/variantops.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSqlDatabase>

namespace kr {

// Database files hold password digests and every access row: owner only.
static constexpr QFileDevice::Permissions databaseFileMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString SqliteFolder::sqlDriverName()
{
    return QStringLiteral("SQLITEXT");
}

// The timeout is in milliseconds: a statement that meets another connection's lock retries for up
// to 10 seconds before it fails as busy. This only returns the text; it takes effect once set on a
// connection before that is opened.
QString SqliteFolder::connectOptions()
{
    return QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000");
}

// Returns false when no copy was made, which tells the caller to fall back to an empty file. A
// missing source is only warned about, since the copy below then fails anyway.
static bool copyTemplate(const QString &source, const QString &target, const char *copyWarning)
{
    if (!QFile::exists(source))
        qWarning() << "not found " << source;
    // QFile::copy never overwrites, so an existing target makes it fail and keeps its data.
    QFile templateFile(source);
    if (templateFile.copy(target)) {
        // Files copied out of Qt resources arrive read-only, so without this SQLite could not
        // write to the new database.
        QFile copied(target);
        if (!copied.setPermissions(databaseFileMode))
            qWarning() << "can't make not read only " << copied.fileName() << " ("
                       << copied.errorString() << ")";
        return true;
    }
    qWarning() << copyWarning << templateFile.fileName() << " to " << target << " ("
               << templateFile.errorString() << ")";
    return false;
}

// An empty file is a valid empty SQLite database; made here so that SQLite never creates the
// file with the process's wider default mode.
static void createEmptyDatabaseFile(const QString &target)
{
    QFile file(target);
    // NewOnly makes the open fail when the file already exists, so a database that appeared in the
    // meantime is not truncated.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.setPermissions(databaseFileMode);
}

bool SqliteFolder::prepare(const QString &folder, const QString &schema, QString *path)
{
    // mkpath(".") makes the folder itself together with its missing parents.
    QDir dir(folder);
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        qCritical() << "can't make dir " << folder;
        return false;
    }
    const QString logsPath = dir.absoluteFilePath(QStringLiteral("logs.db"));
    // Trouble with logs.db does not fail the call; the fallback is an empty file without tables.
    if (!QFile::exists(logsPath) &&
        !copyTemplate(QStringLiteral(":/dataForRestoreSchema/logs.db"), logsPath,
                      "error copy empty logs database from ")) {
        createEmptyDatabaseFile(logsPath);
    }
    // The schema "docs" gives docs.db, and an empty schema gives public.db, whose template is
    // called empty.db.
    const QString target = dir.absoluteFilePath(schema.isEmpty() ? QStringLiteral("public.db")
                                                                 : schema + QLatin1String(".db"));
    if (!QFile::exists(target)) {
        const QString source = QStringLiteral(":/dataForRestoreSchema/%1.db")
                                   .arg(schema.isEmpty() ? QStringLiteral("empty") : schema);
        if (!copyTemplate(source, target, "error copy empty database from "))
            createEmptyDatabaseFile(target);
    }
    if (path)
        *path = target;
    return true;
}

QStringList SqliteFolder::pragmas(const QString &schema)
{
    const QString prefix =
        schema.isEmpty() ? QString() : kr::variantops::quotedIdentStr(schema) + QLatin1Char('.');
    static const char *const statements[] = {
        "PRAGMA %1cache_size=50000;",   "PRAGMA %1synchronous=NORMAL;",
        "PRAGMA %1temp_store=MEMORY;",  "PRAGMA %1locking_mode = NORMAL;",
        "PRAGMA %1journal_mode = WAL;",
    };
    QStringList result;
    for (const char *statement : statements)
        result.append(QString::fromLatin1(statement).arg(prefix));
    return result;
}

QString SqliteFolder::registerConnection()
{
    // Connection names are process-wide while drivers live on several threads.
    static QMutex registryMutex;
    // The search for a free name and addDatabase must stay under one lock: two threads could
    // otherwise choose the same name, and addDatabase replaces a connection that already has it.
    QMutexLocker locker(&registryMutex);
    QString candidate;
    // Takes the lowest free number: with sqllite_1 and sqllite_3 registered, the result is
    // sqllite_2.
    for (int number = 1;; ++number) {
        candidate = QStringLiteral("sqllite_%1").arg(number);
        if (!QSqlDatabase::contains(candidate))
            break;
    }
    // This only registers the connection; the database name, the options and the opening are left
    // to the caller.
    QSqlDatabase::addDatabase(sqlDriverName(), candidate);
    return candidate;
}

} // namespace kr
