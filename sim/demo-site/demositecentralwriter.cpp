// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositecentralwriter.h"

#include <modelschemawriter.h>

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>

namespace {

// Brings a PostgreSQL database in line with the model and then stores rows in it, using two
// connections. write() loads the model and opens a QPSQL connection, whose query prepareDatabase()
// uses for the functions and views, while a second connection through the transport driver
// restores the tables. After that writeRows() upserts the rows through the first connection. A
// step that fails leaves its text in the caller's error string and returns false, which stops the
// later steps. During the preparation a message handler holds back log lines, sharing its state
// through file-level pointers set under heldMutex.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// One element of a PostgreSQL array's text form, always quoted.
QString arrayElement(const QVariant &value)
{
    QString text =
        value.userType() == QMetaType::QUuid ? uuidText(value.toUuid()) : value.toString();
    // Backslashes are doubled first; in the other order the backslash added before a quote would
    // itself be doubled. So a"b becomes "a\"b" with its outer quotes, which keep commas and braces
    // in the text from being read as array syntax.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') % text % QLatin1Char('"');
}

// A row value as the QPSQL driver binds it: uuids and JSON as text, lists as array text.
QVariant boundValue(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QUuid:
        // A null uuid is bound as a null string, so the column gets NULL and not the text of an
        // all-zero uuid.
        return value.toUuid().isNull() ? QVariant(QMetaType::fromType<QString>())
                                       : QVariant(uuidText(value.toUuid()));
    case QMetaType::QJsonObject:
        return QString::fromUtf8(
            QJsonDocument(value.toJsonObject()).toJson(QJsonDocument::Compact));
    case QMetaType::QJsonArray:
        return QString::fromUtf8(QJsonDocument(value.toJsonArray()).toJson(QJsonDocument::Compact));
    // The elements 1 and 2 give {"1","2"}. An empty list gives {}, which is an empty array and not
    // NULL.
    case QMetaType::QVariantList: {
        QStringList elements;
        for (const QVariant &element : value.toList())
            elements.append(arrayElement(element));
        return QString(QLatin1Char('{') % elements.join(QLatin1Char(',')) % QLatin1Char('}'));
    }
    default:
        return value;
    }
}

bool run(QSqlQuery *query, const QString &sql, QString *error)
{
    if (query->exec(sql))
        return true;
    *error = query->lastError().text();
    return false;
}

// The driver logs a statement it could not run and may go on: while the database is prepared,
// such a line is kept, and the set-up counts as failed with it. The lines logged meanwhile are
// held until the set-up's outcome is known: those whose words its error repeats, or that repeat
// the whole error, are dropped, so a refusal of the server is printed once, in the tool's own
// error.
struct HeldMessage
{
    QtMsgType type = QtDebugMsg;
    QByteArray category;
    QByteArray file;
    QByteArray function;
    int line = 0;
    QString text;
};

QString *failedStatement = nullptr;
QList<HeldMessage> *heldMessages = nullptr;
QMutex heldMutex;
QtMessageHandler previousHandler = nullptr;

// Runs for every Qt message while installed, on whichever thread logs it, hence the lock. A line
// may be both kept as the failed statement and held for later.
void keepFailedStatement(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        const QMutexLocker locker(&heldMutex);
        // The first match is kept and later ones do not replace it. The comparison follows the
        // enum's values, where only QtDebugMsg lies below QtWarningMsg, so info lines pass it too.
        if (failedStatement && failedStatement->isEmpty() && type >= QtWarningMsg &&
            (text.startsWith(QLatin1String("Error when exec query")) ||
             text.startsWith(QLatin1String("when executed query:")))) {
            *failedStatement = text;
        }
        if (heldMessages) {
            // The context's strings are plain pointers that need not outlive this call, so they
            // are copied into the byte arrays.
            heldMessages->append(
                {type, context.category, context.file, context.function, context.line, text});
            return;
        }
    }
    // Called after the lock is released, so a handler that logs something itself does not block on
    // heldMutex.
    if (previousHandler)
        previousHandler(type, context, text);
}

// Holds log lines from its construction until release() or its destruction. The pointers it sets
// are shared by the whole file, so there may be one watch at a time, and the string passed in must
// outlive it.
class FailedStatementWatch
{
public:
    explicit FailedStatementWatch(QString *text)
    {
        const QMutexLocker locker(&heldMutex);
        failedStatement = text;
        heldMessages = &m_held;
        // Installed under the lock: a message from another thread that already reaches the new
        // handler waits until previousHandler is set.
        previousHandler = qInstallMessageHandler(keepFailedStatement);
    }
    ~FailedStatementWatch() { release(QString()); }
    FailedStatementWatch(const FailedStatementWatch &) = delete;
    FailedStatementWatch &operator=(const FailedStatementWatch &) = delete;

    // Ends the watch: the held lines go on to the handler before it, but those whose text
    // the error already holds and those that hold the whole error.
    void release(const QString &error)
    {
        QList<HeldMessage> held;
        {
            const QMutexLocker locker(&heldMutex);
            // The destructor also calls release(). After an explicit call the pointer is already
            // null, so the lines are not passed on twice.
            if (!heldMessages)
                return;
            qInstallMessageHandler(previousHandler);
            failedStatement = nullptr;
            heldMessages = nullptr;
            held.swap(m_held);
        }
        for (const HeldMessage &message : std::as_const(held)) {
            // The match works both ways. With the error "set-up failed: no such table", the line
            // "no such table" is dropped, and so is a longer line that quotes the whole error.
            // With an empty error no line is dropped for its text.
            if (!previousHandler ||
                (!error.isEmpty() && (error.contains(message.text.trimmed()) ||
                                      message.text.contains(error.trimmed())))) {
                continue;
            }
            const QMessageLogContext context(message.file.constData(), message.line,
                                             message.function.constData(),
                                             message.category.constData());
            previousHandler(message.type, context, message.text);
        }
    }

private:
    QList<HeldMessage> m_held;
};

// Opened through the "pgsql" driver, which sets up a new database from its seed; then the
// functions the tables' defaults call, the model's tables (the driver's restore) and views.
bool prepareDatabase(const DemoSiteCentralWriter::Address &address, const ModelSchemaWriter &model,
                     QSqlQuery *query, QString *error)
{
    kr::DataConnection::Parameters parameters;
    parameters.host = address.host;
    parameters.port = address.port;
    parameters.database = address.database;
    parameters.user = address.user;
    parameters.password = address.password;
    const QString name = QStringLiteral("demo_site_central_schema");
    bool prepared = false;
    QString failed;
    // Declared after failed, so it is destroyed first and its pointer to that string stays valid.
    FailedStatementWatch watch(&failed);
    {
        kr::DataConnection connection =
            kr::DataConnection::addDatabase(QStringLiteral("pgsql"), name, parameters);
        // Each step runs only if the one before it succeeded. The functions and views go through
        // the caller's query, the table restore through the connection opened here.
        prepared = connection.open() && run(query, model.functionsSql(), error) &&
                   connection.fullRestoreClassScheme(true) && run(query, model.viewsSql(), error);
        // run() has already stored its text when SQL failed, so the connection's error is used for
        // a failed open or restore. This relies on error being empty on entry.
        if (!prepared && error->isEmpty())
            *error = connection.lastError().toString();
        connection.close();
    }
    kr::DataConnection::removeDatabase(name);
    if (prepared && !failed.isEmpty()) {
        prepared = false;
        *error = QStringLiteral("the central database's set-up failed: ") + failed;
    }
    // Comes once the error is final, because the held lines are compared with it. A kept statement
    // is part of the error built above, so its own line is dropped; on success all held lines go
    // on.
    watch.release(prepared ? QString() : *error);
    return prepared;
}

// A row with id and name becomes INSERT ... (id, name) VALUES (?, ?) ON CONFLICT (id) DO UPDATE
// SET id = EXCLUDED.id, name = EXCLUDED.name, with the names quoted. Writing the same key again
// thus replaces the columns present in the row and leaves the others alone.
bool upsert(QSqlQuery *query, const ModelSchemaWriter::Entity &entity, const QVariantHash &row,
            QString *error)
{
    // All three lists grow in the same pass of the loop, so the order of the hash does not matter:
    // each placeholder still meets the value of its column.
    QStringList columns;
    QStringList updates;
    QVariantList values;
    for (auto it = row.cbegin(); it != row.cend(); ++it) {
        const ModelSchemaWriter::Field *field = entity.field(it.key());
        // Column names become part of the SQL text and cannot be bound, so a key the model does
        // not know ends the write here.
        if (!field) {
            *error = QStringLiteral("%1 has no field %2").arg(entity.entity, it.key());
            return false;
        }
        const QString column = ModelSchemaWriter::quoteIdentifier(it.key());
        columns.append(column);
        updates.append(column % QStringLiteral(" = EXCLUDED.") % column);
        // The local copy takes one value where the central column holds a list of them.
        const bool wrap = field->isArray && !it.value().isNull() &&
                          it.value().userType() != QMetaType::QVariantList;
        // A lone 5 for a list column is bound as {"5"}. A null stays null and does not become a
        // list of one element.
        values.append(boundValue(wrap ? QVariant(QVariantList{it.value()}) : it.value()));
    }
    const QString sql =
        QStringLiteral("INSERT INTO ") % ModelSchemaWriter::qualifiedName(entity) %
        QStringLiteral(" (") % columns.join(QStringLiteral(", ")) % QStringLiteral(") VALUES (") %
        QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")) %
        QStringLiteral(") ON CONFLICT (") % ModelSchemaWriter::quoteIdentifier(entity.primaryKey) %
        QStringLiteral(") DO UPDATE SET ") % updates.join(QStringLiteral(", "));
    if (!query->prepare(sql)) {
        *error = query->lastError().text();
        return false;
    }
    for (const QVariant &value : std::as_const(values))
        query->addBindValue(value);
    if (query->exec())
        return true;
    *error = QStringLiteral("%1: %2").arg(entity.entity, query->lastError().text());
    return false;
}

// Entities are written in list order, so one that others refer to by foreign key belongs before
// them. A failure undoes the rows of earlier entities too, but not the preparation, which ran
// before this transaction.
bool writeRows(QSqlDatabase db, const ModelSchemaWriter &model,
               const QList<DemoSiteRows::EntityRows> &rows, QString *error)
{
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    for (const auto &[entityName, entityRows] : rows) {
        const ModelSchemaWriter::Entity *entity = model.entity(entityName);
        if (!entity) {
            *error = QStringLiteral("the model has no entity %1").arg(entityName);
            db.rollback();
            return false;
        }
        for (const QVariantHash &row : entityRows) {
            if (!upsert(&query, *entity, row, error)) {
                db.rollback();
                return false;
            }
        }
    }
    if (db.commit())
        return true;
    *error = db.lastError().text();
    return false;
}

} // namespace

// The password is left out because this text goes into error messages. The port is written even if
// the parsed address had none.
QString DemoSiteCentralWriter::Address::text() const
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setHost(host);
    url.setPort(port);
    url.setUserName(user);
    url.setPath(QLatin1Char('/') + database);
    return url.toString();
}

bool DemoSiteCentralWriter::parseAddress(const QString &text, Address *address, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    // The path starts with a slash: "/site" gives "site", while "/a/b" gives "a/b" and is refused
    // below.
    const QString database = url.path().mid(1);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("postgresql") &&
         url.scheme() != QLatin1String("postgres")) ||
        url.host().isEmpty() || url.userName().isEmpty() || database.isEmpty() ||
        database.contains(QLatin1Char('/')) || url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("the central database is named as "
                                "postgresql://USER@HOST[:PORT]/DATABASE");
        return false;
    }
    if (!url.password().isEmpty()) {
        *error = QStringLiteral("the central database's address carries no password: it comes "
                                "from PGPASSWORD");
        return false;
    }
    // The address is filled in after all checks, so a refused text leaves the caller's value
    // untouched. Without a port in the text, PostgreSQL's usual 5432 is taken.
    address->host = url.host();
    address->port = url.port(5432);
    address->database = database;
    address->user = url.userName();
    address->password = qEnvironmentVariable("PGPASSWORD");
    return true;
}

bool DemoSiteCentralWriter::write(const Address &address,
                                  const QList<DemoSiteRows::EntityRows> &rows, QString *error)
{
    ModelSchemaWriter model;
    if (!model.loadFile(kr::DbStructCollection::modelFile(), error))
        return false;
    const QString name = QStringLiteral("demo_site_central");
    bool written = false;
    {
        // The block makes db and query go away before removeDatabase(), which Qt requires: a
        // connection still referenced there would be reported as in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(address.host);
        db.setPort(address.port);
        db.setDatabaseName(address.database);
        db.setUserName(address.user);
        db.setPassword(address.password);
        if (!db.open()) {
            *error = QStringLiteral("cannot open the central database %1: %2")
                         .arg(address.text(), db.lastError().text());
        } else {
            QSqlQuery query(db);
            written =
                prepareDatabase(address, model, &query, error) && writeRows(db, model, rows, error);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return written;
}
