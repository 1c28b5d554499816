// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "objectsfixture.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <krcore/session.h>

#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

namespace ObjectsFixture {

using TestModel::field;

// Supplies a small test model and a temporary folder in which the SQLite driver holds its tables.
// The JSON helpers take a description and return a changed copy, so their calls can be nested;
// entities() assembles the model from them and entityNames() reads the names back from it.
// Folder::open restores the tables by those names and sets a session for the fixed test user.
// Tests can then build objects with object() and use scalar and exec to reach the database by
// plain SQL.
static QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// Marks a field with its kind of search; the kinds used below are whole, first_symbol and year.
static QJsonObject searched(const QJsonObject &object, const QString &kind)
{
    return with(object, QStringLiteral("search_exchange"), kind);
}

// Ties a field to a column of person_common_data. Both keys are set together, and the class is
// fixed because visitor is the one entity here that borrows fields.
static QJsonObject external(const QJsonObject &object, const QString &externalField)
{
    return with(
        with(object, QStringLiteral("external_class"), QStringLiteral("person_common_data")),
        QStringLiteral("external_field"), externalField);
}

// The system fields come first and the entity's own after them. Nothing is merged, so an own field
// must not repeat a system name.
static QJsonArray fields(const QString &entity, const QJsonArray &own)
{
    QJsonArray all = TestModel::systemFields(entity);
    for (const QJsonValue &value : own)
        all.append(value);
    return all;
}

QJsonArray entities()
{
    const QString varchar = QStringLiteral("varchar");
    const QString uuid = QStringLiteral("uuid");
    const QString integer = QStringLiteral("integer");
    const QString date = QStringLiteral("date");
    // The entities differ on purpose in shape: item and counter link to themselves, counter with
    // an integer id; place is a tree with a parent and an array field; visitor takes columns from
    // person_common_data; order_line and order_note are group entities. For stamp, with() replaces
    // the primary_key entry that the entity description may already hold, and its list has no id
    // column.
    QJsonArray result{
        TestModel::entity(
            QStringLiteral("item"), QStringLiteral("public"), QStringLiteral("item"),
            fields(QStringLiteral("item"),
                   {searched(field(QStringLiteral("name"), varchar), QStringLiteral("whole")),
                    field(QStringLiteral("serial"), integer),
                    field(QStringLiteral("note"), varchar, false, QStringLiteral("'none'")),
                    field(QStringLiteral("owner_id"), uuid, false, QString(), false,
                          QStringLiteral("item")),
                    field(QStringLiteral("label"), varchar)})),
        TestModel::entity(
            QStringLiteral("counter"), QStringLiteral("public"), QStringLiteral("counter"),
            {field(QStringLiteral("id"), integer, true),
             field(QStringLiteral("date_vnes_inf"), QStringLiteral("timestamp")),
             field(QStringLiteral("date_time_mod"), QStringLiteral("timestamp")),
             field(QStringLiteral("obj_name"), varchar),
             searched(field(QStringLiteral("code"), varchar), QStringLiteral("whole")),
             field(QStringLiteral("amount"), integer),
             field(QStringLiteral("next_id"), integer, false, QString(), false,
                   QStringLiteral("counter"))}),
        with(TestModel::entity(
                 QStringLiteral("place"), QStringLiteral("public"), QStringLiteral("place"),
                 fields(QStringLiteral("place"),
                        {field(QStringLiteral("parent_id"), uuid, false, QString(), false,
                               QStringLiteral("place")),
                         field(QStringLiteral("ladder"), uuid, false, QString(), true),
                         field(QStringLiteral("level"), QStringLiteral("bigint")),
                         field(QStringLiteral("has_children"), QStringLiteral("boolean")),
                         field(QStringLiteral("name"), varchar)})),
             QStringLiteral("tree"), true),
        TestModel::entity(
            QStringLiteral("person_common_data"), QStringLiteral("public"),
            QStringLiteral("person_common_data"),
            fields(QStringLiteral("person_common_data"),
                   {field(QStringLiteral("number"), varchar),
                    searched(field(QStringLiteral("surname"), varchar),
                             QStringLiteral("first_symbol")),
                    searched(field(QStringLiteral("name"), varchar), QStringLiteral("whole")),
                    searched(field(QStringLiteral("birthday"), date), QStringLiteral("year"))})),
        TestModel::entity(
            QStringLiteral("visitor"), QStringLiteral("public"), QStringLiteral("visitor"),
            fields(
                QStringLiteral("visitor"),
                {external(field(QStringLiteral("person_id"), uuid, false, QString(), false,
                                QStringLiteral("person_common_data")),
                          QStringLiteral("id")),
                 external(searched(field(QStringLiteral("surname"), varchar),
                                   QStringLiteral("first_symbol")),
                          QStringLiteral("surname")),
                 external(searched(field(QStringLiteral("name"), varchar), QStringLiteral("whole")),
                          QStringLiteral("name")),
                 external(searched(field(QStringLiteral("birthday"), date), QStringLiteral("year")),
                          QStringLiteral("birthday")),
                 field(QStringLiteral("badge"), varchar)})),
        TestModel::entity(
            QStringLiteral("orders"), QStringLiteral("public"), QStringLiteral("orders"),
            fields(QStringLiteral("orders"),
                   {searched(field(QStringLiteral("title"), varchar), QStringLiteral("whole"))})),
        with(TestModel::groupEntity(
                 QStringLiteral("order_line"),
                 {field(QStringLiteral("line_date"), date), field(QStringLiteral("qty"), integer),
                  field(QStringLiteral("row_number"), integer),
                  field(QStringLiteral("is_first_row"), QStringLiteral("boolean")),
                  field(QStringLiteral("is_last_row"), QStringLiteral("boolean"))},
                 true),
             QStringLiteral("primary_date"), QStringLiteral("line_date")),
        TestModel::groupEntity(QStringLiteral("order_note"),
                               {field(QStringLiteral("text"), varchar)}, true),
        with(TestModel::entity(
                 QStringLiteral("stamp"), QStringLiteral("public"), QStringLiteral("stamp"),
                 {field(QStringLiteral("obj_name"), varchar),
                  field(QStringLiteral("date_vnes_inf"), QStringLiteral("timestamp"))}),
             QStringLiteral("primary_key"), QString()),
        TestModel::entity(
            QStringLiteral("tag"), QStringLiteral("public"), QStringLiteral("tag"),
            fields(QStringLiteral("tag"), {field(QStringLiteral("label"), varchar, true)})),
    };
    // These entities are taken from the real model as they stand, so tests meet their actual
    // structure.
    const QStringList real{QStringLiteral("fileinfo"),
                           QStringLiteral("filelinkobject"),
                           QStringLiteral("eds"),
                           QStringLiteral("access_object_type"),
                           QStringLiteral("access_objects"),
                           QStringLiteral("groups"),
                           QStringLiteral("specific_groups_permissions")};
    // The order follows realEntities, not the list above, and a listed name that the real model
    // lacks is passed over without an error.
    for (const QJsonValue &value : TestModel::realEntities()) {
        if (real.contains(value.toObject().value(QStringLiteral("entity")).toString()))
            result.append(value);
    }
    return result;
}

// The names are read from a freshly built model, so an entity added to entities() is picked up
// here, and by Folder::open, with no second list to maintain.
QStringList entityNames()
{
    QStringList names;
    for (const QJsonValue &value : entities())
        names.append(value.toObject().value(QStringLiteral("entity")).toString());
    return names;
}

// Each entry goes through setFieldData in the key order of the map, not in the order the test
// wrote them.
kr::DataObject object(const QString &className, const QVariantMap &values)
{
    kr::DataObject result(className);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        result.setFieldData(it.key(), it.value());
    return result;
}

// Gives the plain form with hyphens and no braces, the same form as userId.
QString text(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// A constant id lets a test compare stored operator values with it; Folder::open gives the session
// the same one.
QString userId()
{
    return QStringLiteral("5b0c1a52-7c1e-4f57-9a0a-3c2d6a8e9f10");
}

// Each Folder gets a directory of its own, so tests with separate folders do not share databases.
Folder::Folder() : m_dir(std::make_unique<QTemporaryDir>()) {}

// The unique_ptr can delete QTemporaryDir only where that type is complete, as it is in this file.
// Its deletion removes the directory with the databases in it, so a driver should be done with
// them by then.
Folder::~Folder() = default;

QString Folder::path() const
{
    return m_dir->path();
}

// Opens the driver, restores the tables, leaves the set-up mark and sets the session, in that
// order. A failure returns at once without closing the driver, and error must not be null here.
bool Folder::open(kr::SqliteTransportDriver *driver, QString *error, const QStringList &entities)
{
    if (!driver->open(m_dir->path(), QString(), QString(), QString(), 0, QString())) {
        *error = driver->lastError().text();
        return false;
    }
    // An empty list stands for the whole fixture model; a test that needs few tables can name just
    // those.
    for (const QString &name : entities.isEmpty() ? entityNames() : entities) {
        if (!driver->restoreClassScheme(name)) {
            *error = name + QLatin1String(": ") + driver->lastError().text();
            return false;
        }
    }
    // Set up already: a framework connection on the folder does not seed it again.
    if (!exec(*driver, QStringLiteral("CREATE TABLE IF NOT EXISTS fullrestoreschema(id INTEGER)"),
              error)) {
        return false;
    }
    // The user stays the same on every call, while the fourth argument is a new random uuid each
    // time.
    driver->setCurrentSession(kr::Session(QUuid(userId()), QStringLiteral("tester"),
                                          QStringLiteral("Tester"), QUuid::createUuid(), QUuid(),
                                          {}));
    return true;
}

// Returns the first column of the first row and ignores the rest. A failed statement and a result
// without rows both give an invalid QVariant.
QVariant scalar(kr::SqliteTransportDriver &driver, const QString &sql)
{
    QSqlQuery query(driver.connection());
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

// Runs one statement and drops its rows.
bool exec(kr::SqliteTransportDriver &driver, const QString &sql, QString *error)
{
    QSqlQuery query(driver.connection());
    if (query.exec(sql))
        return true;
    // Here error may be null, for callers that need only the result; otherwise it gets the
    // statement followed by the database's message.
    if (error)
        *error = sql + QLatin1String(": ") + query.lastError().text();
    return false;
}

} // namespace ObjectsFixture
