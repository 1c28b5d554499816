// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localsqlitestatement.h"

#include <QSqlDatabase>
#include <QSqlDriver>

#include <sqlite3.h>

// Runs a prepared statement directly on the SQLite handle inside a Qt connection, bypassing
// QSqlQuery. A statement is bound, executed, read with next() and the column getters, then reset()
// for the next round. The handle is taken only if the driver reports it as "sqlite3*"; without
// one, nothing is prepared and errorText() says so. The handle is borrowed, so the Qt connection
// must stay open until the statement is destroyed. Bound texts live in m_texts until reset().
static sqlite3 *connectionOf(const QSqlDatabase &database)
{
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

LocalSqliteStatement::LocalSqliteStatement(const QSqlDatabase &database, const QString &text)
{
    sqlite3 *connection = connectionOf(database);
    m_connection = connection;
    if (!connection)
        return;

    // The length is in bytes: 20 characters are passed as 40. The persistent flag tells SQLite
    // that the statement will be kept and reused.
    if (sqlite3_prepare16_v3(connection, text.constData(), int(text.size() * sizeof(QChar)),
                             SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

LocalSqliteStatement::~LocalSqliteStatement()
{
    // Finalizing a null statement does nothing, so a failed prepare needs no special case.
    sqlite3_finalize(m_statement);
}

bool LocalSqliteStatement::bind(int index, const QVariant &value)
{
    // Callers count parameters from 0, SQLite from 1.
    const int at = index + 1;
    if (value.isNull())
        return sqlite3_bind_null(m_statement, at) == SQLITE_OK;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(m_statement, at, value.toLongLong()) == SQLITE_OK;
    case QMetaType::Double:
        return sqlite3_bind_double(m_statement, at, value.toDouble()) == SQLITE_OK;
    case QMetaType::QByteArray: {
        const QByteArray &bytes = *static_cast<const QByteArray *>(value.constData());
        // Qt 6 does not report a variant holding a null array or string as null, so both are
        // tested again to be stored as NULL.
        if (bytes.isNull())
            return sqlite3_bind_null(m_statement, at) == SQLITE_OK;
        // SQLITE_STATIC means SQLite keeps only the pointer: the caller must keep the array alive
        // and unchanged until reset() or a new bind.
        return sqlite3_bind_blob(m_statement, at, bytes.constData(), int(bytes.size()),
                                 SQLITE_STATIC) == SQLITE_OK;
    }
    case QMetaType::QString: {
        const QString &text = *static_cast<const QString *>(value.constData());
        if (text.isNull())
            return sqlite3_bind_null(m_statement, at) == SQLITE_OK;
        // In the database's own encoding: SQLite would translate UTF-16 value by value, slower
        // than Qt does it.
        m_texts.append(text.toUtf8());
        // SQLite points into these bytes without copying them. When the list grows, only the
        // QByteArray handles move, not their data.
        const QByteArray &bytes = m_texts.constLast();
        return sqlite3_bind_text(m_statement, at, bytes.constData(), int(bytes.size()),
                                 SQLITE_STATIC) == SQLITE_OK;
    }
    default:
        // Other types are refused, not converted, so the caller has to turn them into one of the
        // types above first.
        return false;
    }
}

bool LocalSqliteStatement::exec()
{
    // The first step already lands on the first row. m_firstRead stays false so that next() hands
    // out this row before stepping again: with three rows, exec() reaches row 1, the first next()
    // just reports it, and two more step to rows 2 and 3.
    const int result = sqlite3_step(m_statement);
    m_hasRow = result == SQLITE_ROW;
    m_firstRead = false;
    return result == SQLITE_ROW || result == SQLITE_DONE;
}

bool LocalSqliteStatement::next()
{
    // Stepping a finished statement again would make SQLite run it anew.
    if (!m_hasRow)
        return false;
    if (!m_firstRead) {
        m_firstRead = true;
        return true;
    }
    m_hasRow = sqlite3_step(m_statement) == SQLITE_ROW;
    return m_hasRow;
}

int LocalSqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QString LocalSqliteStatement::columnName(int column) const
{
    const auto *name = static_cast<const QChar *>(sqlite3_column_name16(m_statement, column));
    // Quotes are dropped so that a name returned as "id" in quotes matches the plain field name.
    return name ? QString(name).remove(QLatin1Char('"')) : QString();
}

QVariant LocalSqliteStatement::value(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_BLOB:
        return QVariant(
            QByteArray(static_cast<const char *>(sqlite3_column_blob(m_statement, column)),
                       sqlite3_column_bytes(m_statement, column)));
    case SQLITE_NULL:
        return QVariant();
    default: {
        // Read as stored (UTF-8) and decoded by Qt: faster than SQLite's translation.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column)));
    }
    }
}

QUuid LocalSqliteStatement::uuidValue(int column) const
{
    // The hyphenated form without braces, 32 hex digits and 4 hyphens. Text in braces has 38
    // characters and gives a null QUuid, which sends the reader to value().
    constexpr int plainLength = 36;
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
        return {};
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (sqlite3_column_bytes(m_statement, column) != plainLength)
        return {};
    return QUuid::fromString(QLatin1StringView(text, plainLength));
}

int LocalSqliteStatement::storageClass(int column) const
{
    return sqlite3_column_type(m_statement, column);
}

// The view points into SQLite's memory and ends with the next step or reset. Reading a number as
// text converts it, so storageClass() has to be asked before this.
QByteArrayView LocalSqliteStatement::bytes(int column) const
{
    const void *data = sqlite3_column_type(m_statement, column) == SQLITE_BLOB
                           ? sqlite3_column_blob(m_statement, column)
                           : sqlite3_column_text(m_statement, column);
    return QByteArrayView(static_cast<const char *>(data),
                          sqlite3_column_bytes(m_statement, column));
}

void LocalSqliteStatement::reset()
{
    // The bindings point into m_texts, so they are cleared before the texts are freed.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_texts.clear();
    m_hasRow = false;
}

QString LocalSqliteStatement::errorText() const
{
    if (!m_connection)
        return QStringLiteral("no SQLite connection");
    // SQLite keeps this message per connection, so it must be read before another call on the same
    // connection replaces it.
    return QString::fromUtf8(sqlite3_errmsg(m_connection));
}
