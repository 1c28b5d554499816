// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The framework's defaults of the driver operations.
#include "transportdriver.h"
#include "dataresult.h"
#include "dbstructcollection.h"
#include "kodbstruct.h"
#include "objectfield.h"
#include "variantops.h"

namespace kr {

// Supplies the fallback behaviour for a driver's operations. Many defaults record an error through
// setUnsupported and return false, null or an empty value, while the session queries read
// m_currentSession. Several defaults are built on other virtual calls, so overriding the inner one
// is enough: saveObjectList runs on saveObject, createMultyGroupResults on createResult,
// mainUserBranchId on mainUserBranchIdList, and restoreTriggers on type, triggerExists and
// restoreTrigger. m_lastError is shared by them all: a later failure overwrites it and a success
// here does not clear it, so it has meaning only straight after a failed call.
void TransportDriver::setUnsupported(const char *operation)
{
    // The error type stays 0, so TransportError::isValid() recognises this error by its text
    // alone. With type() returning pgsql and the operation "open", the text reads "operation open
    // is not supported by the driver pgsql".
    m_lastError = TransportError(QStringLiteral("operation %1 is not supported by the driver %2")
                                     .arg(QLatin1String(operation), type()),
                                 QString(), QString(), 0, QString());
}

bool TransportDriver::saveObject(DataObject *, bool, bool, QMap<QString, QString> *, bool, bool,
                                 QMap<QString, QString> *)
{
    setUnsupported("saveObject");
    return false;
}

bool TransportDriver::delObject(const DataObject *, bool)
{
    setUnsupported("delObject");
    return false;
}

bool TransportDriver::mergeObjects(const QString &, const QVariant &, const QVariant &)
{
    setUnsupported("mergeObjects");
    return false;
}

// Saves through the virtual saveObject and stops at the first failure. Objects saved before it are
// not undone here, so a caller that needs all or nothing must hold a transaction around the call.
// The same idMap and tableMap pointers go to each save, and an empty list succeeds without a call.
bool TransportDriver::saveObjectList(QList<DataObject> &list, bool asNew, bool reload,
                                     QMap<QString, QString> *idMap, bool skipExchange,
                                     bool keepExisting, QMap<QString, QString> *tableMap)
{
    // The non-const reference hands saveObject the list's own element, so what it writes to the
    // object reaches the caller's list.
    for (DataObject &object : list) {
        if (!saveObject(&object, asNew, reload, idMap, skipExchange, keepExisting, tableMap))
            return false;
    }
    return true;
}

QMap<QString, QString> TransportDriver::saveBaseEntityObjectList(QList<DataObject> &, bool,
                                                                 const QString &)
{
    setUnsupported("saveBaseEntityObjectList");
    return {};
}

QMap<QString, QMap<QString, QString>>
TransportDriver::getDeletedObjects(const QString &, const QDateTime &, const QDateTime &)
{
    setUnsupported("getDeletedObjects");
    return {};
}

QVariant TransportDriver::findObject(QVariant, QString, QMap<QString, QVariant> *)
{
    setUnsupported("findObject");
    return {};
}

bool TransportDriver::updateObjectFieldData(const QString &, QString, QMap<QString, QVariant>)
{
    setUnsupported("updateObjectFieldData");
    return false;
}

// Does nothing and records no error, so m_lastError keeps its earlier content.
void TransportDriver::killIdleSessions() {}

bool TransportDriver::loadObject(DataObject *, const QVariant &)
{
    setUnsupported("loadObject");
    return false;
}

DataResult *TransportDriver::createResult(const DataQuery &)
{
    setUnsupported("createResult");
    return nullptr;
}

// Wraps the single result of createResult in a list. A null result becomes an empty list, not a
// list holding a null pointer; the reason for the failure is then in m_lastError if createResult
// set it.
QList<DataResult *> TransportDriver::createMultyGroupResults(const DataQuery &query)
{
    DataResult *result = createResult(query);
    return result ? QList<DataResult *>{result} : QList<DataResult *>();
}

Session TransportDriver::registerSession(const QString &, const QString &)
{
    setUnsupported("registerSession");
    return {};
}

Session TransportDriver::registerSession(const QString &)
{
    setUnsupported("registerSession");
    return {};
}

void TransportDriver::unregisterSession()
{
    m_currentSession.clear();
}

// setCurrentSession returns this call's answer after storing the session, so an override also
// changes what that method reports.
bool TransportDriver::isSessionActive()
{
    return m_currentSession.isValid();
}

bool TransportDriver::setCurrentBranchId(const QUuid &)
{
    setUnsupported("setCurrentBranchId");
    return false;
}

QList<std::pair<QUuid, QString>> TransportDriver::allAvailableBranches()
{
    return {};
}

QList<QUuid> TransportDriver::allAvailableBranchesList()
{
    QList<QUuid> ids;
    // The const local keeps the range loop from detaching the implicitly shared list. The ids come
    // out in the order of the pairs, duplicates included.
    const auto branches = allAvailableBranches();
    for (const auto &branch : branches)
        ids.append(branch.first);
    return ids;
}

QList<QUuid> TransportDriver::currentAvailableBranches()
{
    return m_currentSession.availableBranches();
}

QList<QUuid> TransportDriver::currentUserMainBranchIdList()
{
    return mainUserBranchIdList();
}

bool TransportDriver::changePassword(const QUuid &, const QString &, const QString &,
                                     const QString &, QString &error)
{
    setUnsupported("changePassword");
    // Must follow setUnsupported: the text is read back from m_lastError, and in the other order
    // the caller would get the message of an earlier failure.
    error = m_lastError.text();
    return false;
}

bool TransportDriver::open(const QString &, const QString &, const QString &, const QString &, int,
                           const QString &)
{
    setUnsupported("open");
    return false;
}

bool TransportDriver::truncateTable(QString)
{
    setUnsupported("truncateTable");
    return false;
}

// Clears the flag alone. m_currentSession stays as it is, and a driver that holds a real
// connection has to release it in its own override.
void TransportDriver::close()
{
    m_isOpen = false;
}

bool TransportDriver::getFile(const QString &, QIODevice *)
{
    setUnsupported("getFile");
    return false;
}

QString TransportDriver::saveFile(const QString &, const QString &, QIODevice *)
{
    setUnsupported("saveFile");
    return {};
}

QString TransportDriver::saveFile(const QString &, const QString &, const QString &, QIODevice *)
{
    setUnsupported("saveFile");
    return {};
}

QList<IConflictFunction *> TransportDriver::getConflictFunctions()
{
    return {};
}

QString TransportDriver::createView(const DataQuery &, const QString &, bool)
{
    setUnsupported("createView");
    return {};
}

void TransportDriver::dropTempViews(const QStringList &) {}

QString TransportDriver::createTempTable(const DataQuery &, const QString &, bool, bool, QString,
                                         QString, QString)
{
    setUnsupported("createTempTable");
    return {};
}

QString TransportDriver::createIndexedTempTable(const QString &, const QStringList &)
{
    setUnsupported("createIndexedTempTable");
    return {};
}

bool TransportDriver::dropTempTable(const QString &)
{
    setUnsupported("dropTempTable");
    return false;
}

bool TransportDriver::getEntityLog(const QString &, const QDateTime &, LOG_TYPE_OPERATION,
                                   QList<QVariant> *)
{
    setUnsupported("getEntityLog");
    return false;
}

// The empty answer is not equal to pgsql, so a driver that keeps this default gets true from
// restoreTriggers without any trigger being looked up.
QString TransportDriver::type() const
{
    return QString();
}

// Makes an SQL string literal by doubling the quotes inside: O'Neil becomes 'O''Neil'. The copy is
// needed because QString::replace changes the string it is called on.
static QString sqlText(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) +
           QLatin1Char('\'');
}

// The seed's functions stamp a row's change time (and its operator, entry time and object
// name) and log its changes and deletions in logs.<table>, which the sites' loads read. Only
// the PostgreSQL dialect has them.
bool TransportDriver::restoreTriggers(const QString &entityName)
{
    // Another dialect has nothing to restore, which counts as success and not as an unsupported
    // operation.
    if (type() != QLatin1String("pgsql"))
        return true;
    const KoDbStruct *entity = DbStructCollection::init(entityName);
    // These entities are skipped with success too. The key field must be known because its name is
    // the third argument of both trigger functions, and tables of the logs schema get no triggers
    // of their own.
    if (!entity || entity->isView() || entity->tableName().isEmpty() ||
        entity->schemaName() == QLatin1String("logs") || entity->pKeyField().isEmpty())
        return true;
    static const char *const stamped[] = {"date_time_mod", "date_vnes_inf", "obj_name",
                                          "operator_id"};
    // All four columns are required. If a single one is missing, neither trigger is created, so
    // such a table is not logged either.
    for (const char *name : stamped) {
        if (entity->field(QLatin1String(name)).isNull())
            return true;
    }
    // The trigger functions take their arguments as string literals, hence single quotes here and
    // identifier quoting for the trigger name. Schema sales, table orders and key id give 'sales',
    // 'orders', 'id'.
    const QString arguments = sqlText(entity->schemaName()) + QLatin1String(", ") +
                              sqlText(entity->tableName()) + QLatin1String(", ") +
                              sqlText(entity->pKeyField());
    // For the table orders the names are orders_ins_up_tr and orders_log_tr. They are also what
    // triggerExists looks up, so with a changed suffix the triggers already in a database would go
    // unnoticed and a second pair would be created.
    const QString stampName = entity->tableName() + QLatin1String("_ins_up_tr");
    const QString logName = entity->tableName() + QLatin1String("_log_tr");
    // The short circuit calls restoreTrigger only when the trigger is absent. BEFORE is needed
    // because a row can be altered by its trigger only until it is stored. The two-argument arg()
    // fills both places in one pass, so a percent sign in a name is not taken for a placeholder.
    // The :entity_native_name: marker remains in the text given to restoreTrigger and has the form
    // that replaceParams fills in.
    const bool stamp =
        triggerExists(entityName, stampName) ||
        restoreTrigger(
            entityName, stampName,
            QStringLiteral(
                "CREATE TRIGGER %1 BEFORE INSERT OR UPDATE ON :entity_native_name: FOR EACH "
                "ROW EXECUTE FUNCTION abstract.all_insert_rt_fn(%2)")
                .arg(variantops::quotedIdentStr(stampName), arguments));
    // Evaluated even if the stamp trigger failed, so one call attempts both and the result is true
    // only if both are in place. Inserts do not fire this trigger.
    const bool log =
        triggerExists(entityName, logName) ||
        restoreTrigger(
            entityName, logName,
            QStringLiteral(
                "CREATE TRIGGER %1 AFTER DELETE OR UPDATE ON :entity_native_name: FOR EACH "
                "ROW EXECUTE FUNCTION logs.table_logs_full_tr_fn(%2)")
                .arg(variantops::quotedIdentStr(logName), arguments));
    return stamp && log;
}

// With this default, restoreTriggers goes on to restoreTrigger for both names on every run.
bool TransportDriver::triggerExists(const QString &, const QString &)
{
    return false;
}

bool TransportDriver::restoreClassScheme(const QString &)
{
    setUnsupported("restoreClassScheme");
    return false;
}

bool TransportDriver::restoreClassScheme(const QString &entity, bool withTables, bool, bool,
                                         const QList<QString> &, bool)
{
    // The one-argument overload is virtual, so this non-virtual method still reaches the driver's
    // own restore.
    return !withTables || restoreClassScheme(entity);
}

bool TransportDriver::restoreFunction(const DataSourceFunction *)
{
    setUnsupported("restoreFunction");
    return false;
}

QList<std::pair<QString, QString>> TransportDriver::getParamsForEntity(const QString &) const
{
    return {};
}

QString TransportDriver::replaceParams(const QString &text,
                                       const QList<std::pair<QString, QString>> &params) const
{
    QString result = text;
    // Pairs are applied in list order over the whole text, so a value that itself contains a
    // :name: marker is expanded by a later pair but not by an earlier one. The colons on both
    // sides keep the name id from matching inside :id2:. Values go in as they are, without
    // quoting, and markers with no pair stay in the text.
    for (const auto &param : params)
        result.replace(QLatin1Char(':') + param.first + QLatin1Char(':'), param.second);
    return result;
}

// Answers true and sets no error, unlike restoreTrigger, whose default is a failure.
bool TransportDriver::restoreAccessObjectTypes()
{
    return true;
}

bool TransportDriver::fillBranchInDependsEntityes()
{
    return true;
}

bool TransportDriver::restoreTrigger(const QString &, const QString &, const QString &)
{
    setUnsupported("restoreTrigger");
    return false;
}

bool TransportDriver::isNewDb()
{
    return false;
}

bool TransportDriver::initDb()
{
    setUnsupported("initDb");
    return false;
}

// The PostgreSQL naming, quoted names through the identifier quoting.
QString TransportDriver::convTableName(const QString &table, const QString &schema, bool quoted,
                                       bool withSchema) const
{
    // Each part is quoted separately so that the dot stays outside the quotes. Unquoted, table
    // orders with schema sales gives sales.orders; an empty schema gives orders with no leading
    // dot.
    const QString name = quoted ? variantops::quotedIdentStr(table, true) : table;
    if (!withSchema || schema.isEmpty())
        return name;
    return (quoted ? variantops::quotedIdentStr(schema, true) : schema) + QLatin1Char('.') + name;
}

// Goes through the virtual convTableName, so a driver that overrides that one changes both names.
QString TransportDriver::convTableRealName(const QString &table, const QString &schema, bool quoted,
                                           bool withSchema) const
{
    return convTableName(table, schema, quoted, withSchema);
}

bool TransportDriver::reopenConnection()
{
    setUnsupported("reopenConnection");
    return false;
}

QList<std::pair<QUuid, QString>> TransportDriver::availableBranches(const QList<QUuid> &)
{
    return {};
}

QList<QUuid> TransportDriver::mainUserBranchIdList()
{
    return {};
}

// The first id of the list is the main one, so an override of mainUserBranchIdList must keep its
// order meaningful. No ids give a null QUuid.
QUuid TransportDriver::mainUserBranchId()
{
    const QList<QUuid> ids = mainUserBranchIdList();
    return ids.isEmpty() ? QUuid() : ids.first();
}

QList<QUuid> TransportDriver::allAvailableUserBrancheIds()
{
    return {};
}

QList<QUuid> TransportDriver::availableUserBrancheIds(const QList<QUuid> &)
{
    return {};
}

bool TransportDriver::isAllBranchesAvailable()
{
    return m_currentSession.isAllBranchesAvailable();
}

// Being const, it cannot call setUnsupported, which writes m_lastError; the empty string is the
// only sign that no SQL was produced.
QString TransportDriver::QueryToSQL(const DataQuery &) const
{
    return QString();
}

QString TransportDriver::replaceEntityName(QString text, const QStringList &) const
{
    return text;
}

bool TransportDriver::createSchema(QString)
{
    setUnsupported("createSchema");
    return false;
}

bool TransportDriver::createTable(const KoDbStruct *)
{
    setUnsupported("createTable");
    return false;
}

bool TransportDriver::createColumn(const KoDbStruct *, const ObjectField *)
{
    setUnsupported("createColumn");
    return false;
}

bool TransportDriver::setColumn(const KoDbStruct *, const ObjectField *)
{
    setUnsupported("setColumn");
    return false;
}

// Like the table, column and function checks below, it answers false without recording an error,
// so m_lastError does not tell an absent object from a check the driver does not implement.
bool TransportDriver::schemaExists(QString)
{
    return false;
}

bool TransportDriver::tableExists(const KoDbStruct *)
{
    return false;
}

bool TransportDriver::columnExists(const KoDbStruct *, QString)
{
    return false;
}

QList<ObjectField> TransportDriver::columnsFromBase(const KoDbStruct *)
{
    return {};
}

bool TransportDriver::functionExists(DataSourceFunction *)
{
    return false;
}

} // namespace kr

#include "moc_transportdriver.cpp"
