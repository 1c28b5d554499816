// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checksfixture.h"

#include "../../tests/testmodel.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/pluginscollection.h>
#include <krcore/session.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QUuid>

#include <algorithm>

namespace ChecksFixture {

using TestModel::field;

// The one place where the path of the prepared folder is kept: prepare() writes through the
// returned reference and each Folder::open() reads it. It is empty until prepare() has run, and a
// second prepare() redirects the folders opened after it.
static QString &templateFolder()
{
    static QString path;
    return path;
}

// Works on its own copy and returns it, so a key can be added in the middle of a nested
// initializer without a named variable.
static QJsonObject withKey(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// For entities built with TestModel::entity(), which is given the complete field list. Those built
// with TestModel::groupEntity() pass only their own fields and do not go through here.
static QJsonArray fields(const QString &entity, const QJsonArray &own)
{
    QJsonArray all = TestModel::systemFields(entity);
    for (const QJsonValue &value : own)
        all.append(value);
    return all;
}

// The name and type of the date field are parameters because the two users differ there:
// order_line has a date, order_stage a timestamp.
static QJsonObject groupEntity(const QString &name, const QString &dateField,
                               const QString &dateType)
{
    // The qualification is needed: inside this namespace the bare name would find this function
    // itself.
    QJsonObject entity = TestModel::groupEntity(
        name, {field(dateField, dateType), field(QStringLiteral("qty"), QStringLiteral("integer")),
               field(QStringLiteral("row_number"), QStringLiteral("integer")),
               field(QStringLiteral("is_first_row"), QStringLiteral("boolean")),
               field(QStringLiteral("is_last_row"), QStringLiteral("boolean"))});
    // Points at the date field added above, so the two can never name different columns.
    entity.insert(QStringLiteral("primary_date"), dateField);
    return entity;
}

QJsonArray entities()
{
    const QString varchar = QStringLiteral("varchar");
    // The real entities come first and the fixture's own follow; none of them is replaced at this
    // stage.
    QJsonArray result = TestModel::realEntities();
    result.append(TestModel::entity(
        QStringLiteral("orders"), QStringLiteral("public"), QStringLiteral("orders"),
        fields(QStringLiteral("orders"),
               {field(QStringLiteral("title"), varchar),
                field(QStringLiteral("price"), QStringLiteral("double precision"))})));
    result.append(groupEntity(QStringLiteral("order_line"), QStringLiteral("line_date"),
                              QStringLiteral("date")));
    result.append(TestModel::entity(
        QStringLiteral("order_note"), QStringLiteral("public"), QStringLiteral("order_note"),
        fields(QStringLiteral("order_note"),
               {field(QStringLiteral("order_id"), QStringLiteral("uuid"), false, QString(), false,
                      QStringLiteral("orders")),
                field(QStringLiteral("text"), varchar)})));
    {
        // order_note is built as a plain entity without position columns, so the keys that make it
        // a group entity are set by hand. toObject() returns a copy, and the changed object
        // therefore has to be put back into the array with replace().
        QJsonObject note = result.last().toObject();
        note.insert(QStringLiteral("multi_group"), true);
        note.insert(QStringLiteral("parent_group_field"), QStringLiteral("order_id"));
        result.replace(result.size() - 1, note);
    }
    result.append(groupEntity(QStringLiteral("order_stage"), QStringLiteral("stage_time"),
                              QStringLiteral("timestamp without time zone")));
    // Both floating types stand beside an integer field, so a check of number columns meets fields
    // it should treat and one it should not.
    result.append(TestModel::entity(
        QStringLiteral("measure"), QStringLiteral("public"), QStringLiteral("measure"),
        fields(QStringLiteral("measure"),
               {field(QStringLiteral("label"), varchar),
                field(QStringLiteral("weight"), QStringLiteral("double precision")),
                field(QStringLiteral("amount"), QStringLiteral("integer")),
                field(QStringLiteral("ratio"), QStringLiteral("real"))})));
    // The list is passed without fields(), so the enumeration has no system fields: its key is an
    // integer id, flagged by the `true`, and not a uuid.
    result.append(
        TestModel::entity(QStringLiteral("colour_enum"), QStringLiteral("enum_codifiers"),
                          QStringLiteral("colour_enum"),
                          {field(QStringLiteral("id"), QStringLiteral("integer"), true),
                           field(QStringLiteral("name"), varchar),
                           field(QStringLiteral("shade"), QStringLiteral("double precision"))}));
    // Besides the schema this entity needs the "storage" key, added to the finished object. Its
    // table is then addressed as "fias.fias_point_real", where those in "public" have the schema
    // as a prefix of the table name.
    result.append(withKey(
        TestModel::entity(QStringLiteral("fias_point"), QStringLiteral("fias"),
                          QStringLiteral("fias_point"),
                          fields(QStringLiteral("fias_point"),
                                 {field(QStringLiteral("name"), varchar),
                                  field(QStringLiteral("height"), QStringLiteral("real"))})),
        QStringLiteral("storage"), QStringLiteral("fias")));
    return result;
}

// Marks a field as showing a value that belongs to the person entity. The source name is passed
// separately because it can differ from the field's own: person_id takes over "id", while surname
// takes over "surname".
static QJsonObject takenOver(QJsonObject object, const QString &sourceField)
{
    object.insert(QStringLiteral("external_class"), QStringLiteral("person_common_data"));
    object.insert(QStringLiteral("external_field"), sourceField);
    return object;
}

// The fields shared by the entities that show a person. All of them, the link included, are marked
// as taken over; the caller appends what is the entity's own, such as card_no, afterwards.
static QJsonArray personFields(bool withSex)
{
    const QString varchar = QStringLiteral("varchar");
    QJsonArray own{takenOver(field(QStringLiteral("person_id"), QStringLiteral("uuid"), false,
                                   QString(), false, QStringLiteral("person_common_data")),
                             QStringLiteral("id"))};
    for (const char *name : {"surname", "name", "middlename"})
        own.append(takenOver(field(QLatin1String(name), varchar), QLatin1String(name)));
    own.append(takenOver(field(QStringLiteral("birthday"), QStringLiteral("date")),
                         QStringLiteral("birthday")));
    // Left out for patient_visit, so that the model also has an entity showing a person without
    // this field.
    if (withSex)
        own.append(takenOver(field(QStringLiteral("sex"), QStringLiteral("integer")),
                             QStringLiteral("sex")));
    return own;
}

QJsonArray personEntities()
{
    const QString varchar = QStringLiteral("varchar");
    QJsonArray result;
    const QString person = QStringLiteral("person_common_data");
    // The person's own fields carry no external marks, as they are the source the other entities
    // take from.
    result.append(TestModel::entity(
        person, QStringLiteral("public"), person,
        fields(person,
               {field(QStringLiteral("number"), varchar), field(QStringLiteral("surname"), varchar),
                field(QStringLiteral("name"), varchar),
                field(QStringLiteral("middlename"), varchar),
                field(QStringLiteral("birthday"), QStringLiteral("date")),
                field(QStringLiteral("sex"), QStringLiteral("integer"))})));
    QJsonArray card = personFields(true);
    card.append(field(QStringLiteral("card_no"), varchar));
    result.append(TestModel::entity(QStringLiteral("patient_card"), QStringLiteral("public"),
                                    QStringLiteral("patient_card"),
                                    fields(QStringLiteral("patient_card"), card)));
    QJsonArray visit = personFields(false);
    visit.append(field(QStringLiteral("visit_date"), QStringLiteral("date")));
    result.append(TestModel::entity(QStringLiteral("patient_visit"), QStringLiteral("public"),
                                    QStringLiteral("patient_visit"),
                                    fields(QStringLiteral("patient_visit"), visit)));
    // Here person_id goes without takenOver(): the entity refers to a person but shows none of the
    // person's values.
    result.append(TestModel::entity(
        QStringLiteral("person_note"), QStringLiteral("public"), QStringLiteral("person_note"),
        fields(QStringLiteral("person_note"),
               {field(QStringLiteral("person_id"), QStringLiteral("uuid"), false, QString(), false,
                      person),
                field(QStringLiteral("text"), varchar)})));
    return result;
}

// With `link` the field becomes a uuid referring to the person entity; without it, a varchar with
// no reference. So person_id is made with the source "id" and `link` true, surname with the source
// "surname" alone.
static QJsonObject personValue(const QString &name, const QString &source, bool link = false)
{
    return takenOver(field(name, link ? QStringLiteral("uuid") : QStringLiteral("varchar"), false,
                           QString(), false,
                           link ? QStringLiteral("person_common_data") : QString()),
                     source);
}

QJsonArray duplicateEntities()
{
    const QString varchar = QStringLiteral("varchar");
    const QString item = QStringLiteral("order_item");
    QJsonArray result;
    // Two keys are added at different levels: "search_exchange" to the field code, so that code is
    // compared and qty is not, and "primary_date" to the entity as a whole.
    result.append(
        withKey(TestModel::groupEntity(
                    item, {withKey(field(QStringLiteral("code"), varchar),
                                   QStringLiteral("search_exchange"), QStringLiteral("whole")),
                           field(QStringLiteral("qty"), QStringLiteral("integer"))}),
                QStringLiteral("primary_date"), QStringLiteral("date_vnes_inf")));
    QJsonObject visit =
        TestModel::groupEntity(QStringLiteral("order_visit"),
                               {field(QStringLiteral("visit_date"), QStringLiteral("date"))});
    // "primary_date" alone only names the date; it is "primary_date_unique" that makes the visit
    // date count when records are compared.
    visit.insert(QStringLiteral("primary_date"), QStringLiteral("visit_date"));
    visit.insert(QStringLiteral("primary_date_unique"), true);
    result.append(visit);
    result.append(TestModel::groupEntity(
        QStringLiteral("order_person"),
        {personValue(QStringLiteral("person_id"), QStringLiteral("id"), true),
         personValue(QStringLiteral("surname"), QStringLiteral("surname")),
         personValue(QStringLiteral("name"), QStringLiteral("name"))}));
    // Both fields refer to order_item and differ in the flag before the entity name: false makes a
    // scalar link, true a list of links.
    const QString ref = QStringLiteral("item_ref");
    result.append(
        TestModel::entity(ref, QStringLiteral("public"), ref,
                          fields(ref, {field(QStringLiteral("item_id"), QStringLiteral("uuid"),
                                             false, QString(), false, item),
                                       field(QStringLiteral("items_id"), QStringLiteral("uuid"),
                                             false, QString(), true, item)})));
    return result;
}

// An entity that replaces another goes to the end of the array and does not keep the old position.
// If `extra` holds the same name twice, the later one stays.
QJsonArray entities(const QJsonArray &extra)
{
    QJsonArray all = entities();
    for (const QJsonValue &entity : extra) {
        const QString name = entity.toObject().value(QStringLiteral("entity")).toString();
        for (qsizetype i = 0; i < all.size(); ++i) {
            // After a removal the next element moves to index i, so i steps back for the loop's
            // ++i to land on it again. Removing at index 0 makes i -1 for a moment, which is fine
            // because qsizetype is signed.
            if (all.at(i).toObject().value(QStringLiteral("entity")).toString() == name)
                all.removeAt(i--);
        }
        all.append(entity);
    }
    return all;
}

// Does the slow work of creating all tables once, so that each Folder only has to copy files. The
// model must be installed before the driver is used, since the tables are created from it.
void prepare(const QString &configPath, const QJsonArray &extra)
{
    const QJsonArray all = entities(extra);
    TestModel::install(QDir(configPath).filePath(QStringLiteral("model.json")), all);
    // Finding a description of the fixture's own entity shows that the installed model is the one
    // in use, before any table is built from it.
    QVERIFY(kr::DbStructCollection::init(QStringLiteral("fias_point")));
    templateFolder() = QDir(configPath).filePath(QStringLiteral("prepared"));
    QVERIFY(QDir().mkpath(templateFolder()));
    kr::SqliteTransportDriver driver;
    QVERIFY2(driver.open(templateFolder(), QString(), QString(), QString(), 0, QString()),
             qPrintable(driver.lastError().text()));
    const QStringList names = kr::DbStructCollection::completeEntitiesList();
    // One entity that fails ends the whole preparation, since QVERIFY2 returns from the function;
    // the message starts with the entity's name.
    for (const QString &name : names)
        QVERIFY2(driver.restoreClassScheme(name), qPrintable(name + driver.lastError().text()));
    // Set up already, as the driver marks a database it seeded.
    QSqlQuery query(driver.connection());
    // The table is created without a row. It lies in the prepared database, so each copy brings
    // the mark along.
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS fullrestoreschema (restored_at "
                                      "TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)")));
    // Assigning an empty query releases the statement and its hold on the connection, which has to
    // happen before the driver closes. Closing in turn comes before any Folder copies the files.
    query = QSqlQuery();
    driver.close();
}

Folder::Folder() = default;

Folder::~Folder()
{
    // The driver has to let go of the database files before the folder is deleted, and m_dir
    // removes it only after this body has ended.
    m_driver.reset();
}

// Needs a completed prepare() and works once per Folder: QFile::copy() does not overwrite, so a
// second call would fail on the first file. `error` must not be null, unlike in exec(), because
// each failure writes to it.
bool Folder::open(QString *error)
{
    const QDir source(templateFolder());
    // Takes only the files lying directly in the prepared folder; subfolders are not copied.
    const QStringList files = source.entryList(QDir::Files);
    for (const QString &name : files) {
        if (!QFile::copy(source.filePath(name), QDir(m_dir.path()).filePath(name))) {
            *error = QStringLiteral("cannot copy ") + name;
            return false;
        }
    }
    m_driver = std::make_unique<kr::SqliteTransportDriver>();
    if (!m_driver->open(m_dir.path(), QString(), QString(), QString(), 0, QString())) {
        *error = m_driver->lastError().text();
        return false;
    }
    // Set only after the driver has opened. The first id is the same in every Folder, while the
    // one from createUuid() is new each time.
    m_driver->setCurrentSession(kr::Session(
        QUuid(QStringLiteral("5b0c1a52-7c1e-4f57-9a0a-3c2d6a8e9f10")), QStringLiteral("tester"),
        QStringLiteral("Tester"), QUuid::createUuid(), QUuid(), {}));
    return true;
}

// The name depends on the entity's schema, so tests ask for it here and do not spell it out. An
// entity the model does not know gives an empty string, and a statement built with that fails when
// run.
QString Folder::table(const QString &entity) const
{
    const kr::KoDbStruct *description = kr::DbStructCollection::init(entity);
    return description ? m_driver->convTableRealName(description->tableName(),
                                                     description->schemaName(), false, true)
                       : QString();
}

bool Folder::exec(const QString &sql, QString *error) const
{
    QSqlQuery query(m_driver->connection());
    if (query.exec(sql))
        return true;
    // The message begins with the statement, so a failed test shows which SQL was refused.
    if (error)
        *error = sql + QLatin1String(": ") + query.lastError().text();
    return false;
}

QVariant Folder::value(const QString &sql) const
{
    QSqlQuery query(m_driver->connection());
    // A query starts before its first row, hence next() ahead of value(). A refused statement and
    // an empty result look the same to the caller; rows() tells them apart.
    return query.exec(sql) && query.next() ? query.value(0) : QVariant();
}

// A failure comes back as a single row starting with "failed: ", so comparing with the expected
// rows fails and shows the database's message. NULL turns into empty text: the row (NULL, 5)
// becomes "|5".
QStringList Folder::rows(const QString &sql) const
{
    QStringList result;
    QSqlQuery query(m_driver->connection());
    if (!query.exec(sql))
        return {QStringLiteral("failed: ") + query.lastError().text()};
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < query.record().count(); ++i)
            columns.append(query.value(i).toString());
        result.append(columns.join(QLatin1Char('|')));
    }
    return result;
}

QString uuid(int n)
{
    // Pads the number to twelve places in base 10, so the digits read as the number itself: 12
    // ends in "12", not in "c". An int has at most ten digits and always fits. n is expected not
    // to be negative.
    return QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QString insertOrder(const Folder &folder, const QString &title)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The three values go into a single arg() call, which fills the places in one pass, so a title
    // containing "%1" is stored as it is.
    folder.exec(QStringLiteral("INSERT INTO %1(id, title) VALUES ('%2', '%3')")
                    .arg(folder.table(QStringLiteral("orders")), id, title));
    return id;
}

// Reads logs.db over a connection of its own, apart from the driver's, so it needs just the
// folder's path. A log that cannot be opened gives an empty list, the same as a log without
// deletions.
QStringList deletionLog(const QString &folderPath)
{
    QStringList result;
    {
        // The inner block matters: the database handle and the query must be gone before
        // removeDatabase(), or Qt warns that the connection is still in use. The name is the same
        // on each call, so it has to be free again at the end.
        QSqlDatabase logs =
            QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), QStringLiteral("checks_logs"));
        logs.setDatabaseName(QDir(folderPath).filePath(QStringLiteral("logs.db")));
        if (logs.open()) {
            QSqlQuery query(logs);
            // Rows of the enumeration schema are left out, so deletions in colour_enum never
            // appear. Sorting by rowid gives the order in which the rows were written.
            query.exec(QStringLiteral(
                "SELECT object_name || ':' || object_id FROM base_logs "
                "WHERE flag_mod = 1 AND object_schema <> 'enum_codifiers' ORDER BY rowid"));
            while (query.next())
                result.append(query.value(0).toString());
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("checks_logs"));
    return result;
}

} // namespace ChecksFixture
