// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "queryfixture.h"
#include "testmodel.h"

#include <krcore/dataquery.h>
#include <krcore/datasourcefunction.h>
#include <krcore/datasourcefunctioncollection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/variantops.h>

#include <modelschemawriter.h>

#include <QDate>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

using TestModel::field;

namespace QueryFixture {

// Supplies the model, computed-field functions and rows for query tests on both SQLite and
// PostgreSQL. entities() describes the tables, and registerFunctions() gives the SQL behind
// gadget's three computed fields for each engine. rowStatements() writes the same rows as INSERT
// text in either form, run() executes statements on a named connection, and rows() reads results
// back as plain text so that they can be compared across engines. PostgresDatabase builds its
// schema from the installed model file, so the model must be in place before create().
static QJsonObject computed(const QString &name, const QString &type)
{
    QJsonObject object = field(name, type);
    object.insert(QStringLiteral("computed"), true);
    return object;
}

// The system fields come first, then the entity's own, and the name serves as both entity and
// table name.
static QJsonObject entity(const QString &name, const QString &schema, const QJsonArray &own)
{
    QJsonArray fields = TestModel::systemFields(name);
    for (const QJsonValue &value : own)
        fields.append(value);
    return TestModel::entity(name, schema, name, fields);
}

QJsonArray entities()
{
    QJsonObject part = entity(QStringLiteral("gadget_part"), QStringLiteral("test"),
                              {field(QStringLiteral("gadget_id"), QStringLiteral("uuid"), false, {},
                                     false, QStringLiteral("gadget")),
                               field(QStringLiteral("part_date"), QStringLiteral("date")),
                               field(QStringLiteral("part_name"), QStringLiteral("varchar")),
                               field(QStringLiteral("row_number"), QStringLiteral("int4")),
                               field(QStringLiteral("is_first_row"), QStringLiteral("int4")),
                               field(QStringLiteral("is_last_row"), QStringLiteral("int4"))});
    // These keys refer to fields declared just above by name, so renaming gadget_id or part_date
    // means changing them here as well. rowStatements() does not write the three position columns.
    part.insert(QStringLiteral("multi_group"), true);
    part.insert(QStringLiteral("parent_group_field"), QStringLiteral("gadget_id"));
    part.insert(QStringLiteral("primary_date"), QStringLiteral("part_date"));

    // Multi-group without position columns.
    QJsonObject note = entity(QStringLiteral("gadget_note"), QStringLiteral("test"),
                              {field(QStringLiteral("gadget_id"), QStringLiteral("uuid"), false, {},
                                     false, QStringLiteral("gadget")),
                               field(QStringLiteral("note"), QStringLiteral("varchar"))});
    note.insert(QStringLiteral("multi_group"), true);
    note.insert(QStringLiteral("parent_group_field"), QStringLiteral("gadget_id"));

    QJsonObject surname = field(QStringLiteral("surname"), QStringLiteral("varchar"));
    surname.insert(QStringLiteral("search_exchange"), QStringLiteral("first_symbol"));
    QJsonObject born = field(QStringLiteral("born"), QStringLiteral("date"));
    born.insert(QStringLiteral("search_exchange"), QStringLiteral("year"));
    const QJsonObject searchable =
        entity(QStringLiteral("searchable"), QStringLiteral("test"), {surname, born});

    // parent_id refers back to place itself, which makes the hierarchy. rowStatements() fills only
    // the title and the parent, not ladder, level or has_children.
    QJsonObject place = entity(QStringLiteral("place"), QStringLiteral("test"),
                               {field(QStringLiteral("title"), QStringLiteral("varchar")),
                                field(QStringLiteral("parent_id"), QStringLiteral("uuid"), false,
                                      {}, false, QStringLiteral("place")),
                                field(QStringLiteral("ladder"), QStringLiteral("varchar")),
                                field(QStringLiteral("level"), QStringLiteral("int4")),
                                field(QStringLiteral("has_children"), QStringLiteral("bool"))});
    place.insert(QStringLiteral("tree"), true);

    QJsonObject region = entity(QStringLiteral("region"), QStringLiteral("fias"),
                                {field(QStringLiteral("code"), QStringLiteral("int4")),
                                 field(QStringLiteral("title"), QStringLiteral("varchar"))});
    // insert() has its own table name form for the fias schema, so the schema given here and that
    // case must change together.
    region.insert(QStringLiteral("storage"), QStringLiteral("fias"));

    return {TestModel::entity(QStringLiteral("users"), QStringLiteral("access_permissions_system"),
                              QStringLiteral("users"),
                              TestModel::systemFields(QStringLiteral("users"))),
            entity(QStringLiteral("maker"), QStringLiteral("test"),
                   {field(QStringLiteral("title"), QStringLiteral("varchar")),
                    field(QStringLiteral("country"), QStringLiteral("varchar"))}),
            entity(QStringLiteral("gadget"), QStringLiteral("test"),
                   {field(QStringLiteral("name"), QStringLiteral("varchar")),
                    field(QStringLiteral("made"), QStringLiteral("date")),
                    field(QStringLiteral("weight"), QStringLiteral("int4")),
                    field(QStringLiteral("tags"), QStringLiteral("varchar"), false, {}, true),
                    field(QStringLiteral("maker_id"), QStringLiteral("uuid"), false, {}, false,
                          QStringLiteral("maker")),
                    computed(QStringLiteral("label"), QStringLiteral("varchar")),
                    computed(QStringLiteral("maker_title"), QStringLiteral("varchar")),
                    computed(QStringLiteral("loud_name"), QStringLiteral("varchar"))}),
            part,
            note,
            place,
            region,
            searchable};
}

// The entities that rowStatements() fills. users is in the model as well, but it is not listed
// here and gets no rows.
QStringList entityNames()
{
    return {QStringLiteral("maker"),       QStringLiteral("gadget"), QStringLiteral("gadget_part"),
            QStringLiteral("gadget_note"), QStringLiteral("place"),  QStringLiteral("region"),
            QStringLiteral("searchable")};
}

void registerFunctions()
{
    // The same definitions are registered once per engine, which works because both || and upper()
    // exist in SQLite and PostgreSQL.
    for (const QString &type : {QStringLiteral("sqlite"), QStringLiteral("pgsql")}) {
        // Kind 1: stored text.
        kr::DataSourceFunction label(QStringLiteral("gadget"), QStringLiteral("label"), type);
        // Between colons stands a field of the gadget itself: the name Anvil gives the label
        // Anvil#, and a NULL name would give NULL.
        label.setSqlText(QStringLiteral(":name: || '#'"));
        kr::DataSourceFunctionCollection::add(label);
        // Kind 2: a query over the maker the gadget points to.
        kr::DataQuery makerTitle(QStringLiteral("maker"), QStringLiteral("m"));
        makerTitle.addField(kr::ObjectField(QStringLiteral("title"), QStringLiteral("m")));
        // The left side belongs to the maker through its alias m, while :maker_id: has no alias
        // and means the gadget's own field. The gadget Ёлка points to maker 1, so its title is
        // Acme; Plain has no maker, so nothing matches.
        makerTitle.append(kr::DataExpression(
            QStringLiteral("="), kr::ObjectField(QStringLiteral("id"), QStringLiteral("m")),
            kr::ObjectField(QStringLiteral(":maker_id:"))));
        kr::DataSourceFunction title(QStringLiteral("gadget"), QStringLiteral("maker_title"), type);
        title.setQuery(makerTitle);
        kr::DataSourceFunctionCollection::add(title);
        // Kind 3: a function node.
        kr::DataSourceFunction loud(QStringLiteral("gadget"), QStringLiteral("loud_name"), type);
        // %1 is filled by the appended argument. SQLite's built-in upper() changes only ASCII
        // letters, so a name such as ёжик can differ from PostgreSQL's result unless the
        // connection replaces that function.
        loud.setFunctionNode(kr::DataFunction(QStringLiteral("upper"), QStringLiteral("upper(%1)"))
                                 .append(kr::ObjectField(QStringLiteral(":name:"))));
        kr::DataSourceFunctionCollection::add(loud);
    }
}

// Writes one INSERT with its values as literals, not bound parameters. The map is sorted by key,
// so a maker's columns come out as country, id, title; names and literals are collected in the
// same pass and stay paired. Column names are not quoted, so a reserved word as a field name would
// break the statement.
static QString insert(int scriptType, const QString &schema, const QString &table,
                      const QVariantMap &values)
{
    QStringList columns;
    QStringList literals;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        columns.append(it.key());
        // Quoting and escaping rest entirely on variantToSql(), whose last argument is true just
        // for script type 1. An invalid variant is meant to come out as NULL.
        literals.append(
            kr::variantops::variantToSql(it.value(), QStringLiteral("NULL"), scriptType == 1));
    }
    // For script type 1 the maker table is "test"."maker". Otherwise the schema becomes part of
    // the table name, "test_maker_real", except that fias stays a qualifier, as in
    // fias."region_real".
    const QString name = scriptType == 1 ? QStringLiteral("\"%1\".\"%2\"").arg(schema, table)
                         : schema == QLatin1String("fias")
                             ? QStringLiteral("fias.\"%1_real\"").arg(table)
                             : QStringLiteral("\"%1_%2_real\"").arg(schema, table);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(name, columns.join(QLatin1String(", ")), literals.join(QLatin1String(", ")));
}

// Pads the decimal number to twelve digits, so 100 gives 00000000-0000-4000-8000-000000000100. The
// ids are the same on each run and engine.
static QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Rows go in with the referenced ones first: makers before gadgets, gadgets before parts and
// notes, the root place before its children. Ids use separate number ranges, such as 1 to 3 for
// makers, 100 to 106 for gadgets, 200 to 203 for parts and 300 to 302 for places.
QStringList rowStatements(int type)
{
    QStringList sql;
    const QStringList makers{QStringLiteral("Acme"), QStringLiteral("Заря"),
                             QStringLiteral("O'Neil \\ Co")};
    // Read with the same index as makers, so both lists must have the same length.
    const QStringList countries{QStringLiteral("US"), QStringLiteral("RU"), QStringLiteral("IE")};
    for (int i = 0; i < makers.size(); ++i) {
        sql.append(insert(type, QStringLiteral("test"), QStringLiteral("maker"),
                          {{QStringLiteral("id"), uuid(i + 1)},
                           {QStringLiteral("title"), makers.at(i)},
                           {QStringLiteral("country"), countries.at(i)}}));
    }
    // The names include a quote and a backslash, which come back intact only if the literals are
    // escaped correctly. Ё and ё lie outside the main run of Cyrillic letters in Unicode, so code
    // point order and alphabetical order place them differently.
    const QStringList names{QStringLiteral("Ёлка"),         QStringLiteral("ёжик"),
                            QStringLiteral("Anvil"),        QStringLiteral("rocket"),
                            QStringLiteral("x' OR '1'='1"), QStringLiteral("back\\slash"),
                            QStringLiteral("Plain")};
    for (int i = 0; i < names.size(); ++i) {
        // Gadget 4 gets weight 40, the date 2024-05-10 and maker 2, from 1 + 4 % 3. Gadgets 0 to 5
        // give each maker two gadgets. Index 6, the last name, has neither date nor maker; adding
        // or moving names means revisiting both checks for 6. The month is 1 + i, so the list can
        // grow to twelve names before dates become invalid.
        sql.append(insert(
            type, QStringLiteral("test"), QStringLiteral("gadget"),
            {{QStringLiteral("id"), uuid(100 + i)},
             {QStringLiteral("name"), names.at(i)},
             {QStringLiteral("made"), i == 6 ? QVariant() : QVariant(QDate(2024, 1 + i, 10))},
             {QStringLiteral("weight"), i * 10},
             {QStringLiteral("tags"),
              QVariant(QStringList{QStringLiteral("тег%1").arg(i), QStringLiteral("t%1").arg(i)})},
             {QStringLiteral("maker_id"), i == 6 ? QVariant() : QVariant(uuid(1 + i % 3))}}));
    }
    // Pairs of gadget number and part count: three parts for gadget 100, one for 101 and none for
    // the rest.
    const QList<std::pair<int, int>> parts{{100, 3}, {101, 1}};
    int n = 0;
    for (const auto &[gadget, count] : parts) {
        for (int i = 0; i < count; ++i) {
            // Braced lists are evaluated left to right, so n has already grown when the name is
            // made: the first part has id 200 and name p1. Dates run against insertion order, p1
            // on 3 March down to p3 on 1 March, so sorting by date reverses them. A count above
            // three would produce an invalid day.
            sql.append(insert(type, QStringLiteral("test"), QStringLiteral("gadget_part"),
                              {{QStringLiteral("id"), uuid(200 + n++)},
                               {QStringLiteral("gadget_id"), uuid(gadget)},
                               {QStringLiteral("part_date"), QDate(2024, 3, 3 - i)},
                               {QStringLiteral("part_name"), QStringLiteral("p%1").arg(n)}}));
        }
    }
    // Both notes belong to gadget 100, so the other gadgets have none.
    for (int i = 0; i < 2; ++i) {
        sql.append(insert(type, QStringLiteral("test"), QStringLiteral("gadget_note"),
                          {{QStringLiteral("id"), uuid(250 + i)},
                           {QStringLiteral("gadget_id"), uuid(100)},
                           {QStringLiteral("note"), QStringLiteral("n%1").arg(i)}}));
    }
    sql.append(insert(type, QStringLiteral("test"), QStringLiteral("searchable"),
                      {{QStringLiteral("id"), uuid(500)},
                       {QStringLiteral("surname"), QStringLiteral("Иванов")},
                       {QStringLiteral("born"), QDate(1980, 5, 6)}}));
    // The root's parent_id is left out of the INSERT; the two places added next point to it.
    sql.append(insert(
        type, QStringLiteral("test"), QStringLiteral("place"),
        {{QStringLiteral("id"), uuid(300)}, {QStringLiteral("title"), QStringLiteral("Край")}}));
    for (int i = 1; i <= 2; ++i) {
        sql.append(insert(type, QStringLiteral("test"), QStringLiteral("place"),
                          {{QStringLiteral("id"), uuid(300 + i)},
                           {QStringLiteral("title"), QStringLiteral("Город %1").arg(i)},
                           {QStringLiteral("parent_id"), uuid(300)}}));
    }
    // The loop starts at 1, so the codes are 78, 79 and 80.
    for (int i = 1; i <= 3; ++i) {
        sql.append(insert(type, QStringLiteral("fias"), QStringLiteral("region"),
                          {{QStringLiteral("id"), uuid(400 + i)},
                           {QStringLiteral("code"), 77 + i},
                           {QStringLiteral("title"), QStringLiteral("Регион %1").arg(i)}}));
    }
    return sql;
}

// Stops at the first failure and leaves earlier statements in effect. A transaction around the
// loop would break create(), since PostgreSQL refuses CREATE DATABASE inside one. `error` must not
// be null.
bool run(const QString &connection, const QStringList &statements, QString *error)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    for (const QString &sql : statements) {
        if (!query.exec(sql)) {
            *error = sql + QLatin1String(": ") + query.lastError().text();
            return false;
        }
    }
    return true;
}

PostgresDatabase::~PostgresDatabase()
{
    // This side's connection closes first, then the admin connection drops the database, and only
    // then is the admin connection removed.
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    if (!m_admin.isEmpty()) {
        if (!m_database.isEmpty()) {
            // Kept in this inner block so that the query is destroyed before its connection is
            // removed.
            QSqlQuery drop(QSqlDatabase::database(m_admin, false));
            drop.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                          .arg(ModelSchemaWriter::quoteIdentifier(m_database)));
        }
        QSqlDatabase::database(m_admin, false).close();
        QSqlDatabase::removeDatabase(m_admin);
    }
}

bool PostgresDatabase::create(const TestSupport::PostgresAddress &server, QString *error)
{
    m_server = server;
    m_admin = TestSupport::openPostgres(server, error);
    if (m_admin.isEmpty())
        return false;
    // The model is loaded before the database is made, so an unreadable file leaves nothing to
    // drop.
    ModelSchemaWriter writer;
    if (!writer.loadFile(kr::DbStructCollection::modelFile(), error))
        return false;
    m_database = QStringLiteral("tarn_query_") + QUuid::createUuid().toString(QUuid::Id128);
    if (!run(m_admin,
             {QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'")
                  .arg(ModelSchemaWriter::quoteIdentifier(m_database))},
             error)) {
        // An empty name tells the destructor that there is no database to drop.
        m_database.clear();
        return false;
    }
    TestSupport::PostgresAddress address = server;
    address.database = m_database;
    m_connection = TestSupport::openPostgres(address, error);
    if (m_connection.isEmpty())
        return false;
    // The extension comes first so that the schema can use its functions.
    return run(m_connection,
               {QStringLiteral("CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\""), writer.schemaSql()},
               error);
}

// Brings a value to one text form whichever engine returned it. NULL gets its own marker, which
// keeps it apart from an empty string.
QString comparable(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("<null>");
    switch (value.metaType().id()) {
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    // Lists are joined with a bar, the same form the array text below ends in: both a list of тег0
    // and t0 and the text {тег0,t0} give тег0|t0.
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return value.toStringList().join(QLatin1Char('|'));
    default:
        break;
    }
    // The check below goes by the braces alone, so other text that starts and ends with them, such
    // as a JSON object, is also parsed as an array.
    const QString text = value.toString();
    // PostgreSQL hands arrays over as their text.
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}')))
        return kr::variantops::parseStringToArray(text).join(QLatin1Char('|'));
    return text;
}

// Returns an empty list both on failure and when nothing matched; only a failure writes to
// `error`, so callers tell the two apart by it.
QList<QStringList> rows(const QString &connection, const QString &sql, QString *error)
{
    QList<QStringList> result;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    // Has to be set before exec() to take effect. The rows are read once, in order, so the driver
    // need not keep them for going back.
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        *error = sql + QLatin1String(": ") + query.lastError().text();
        return result;
    }
    while (query.next()) {
        QStringList row;
        for (int i = 0; i < query.record().count(); ++i)
            row.append(comparable(query.value(i)));
        result.append(row);
    }
    return result;
}

} // namespace QueryFixture
