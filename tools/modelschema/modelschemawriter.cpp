// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "modelschemawriter.h"

#include <krcore/centralstampdefault.h>
#include <tarncore/tarnpgsqlnotifier.h>

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace {

// uuid_generate_v4() comes from "uuid-ossp"; where the extension cannot be installed the
// same name is provided on top of the built-in gen_random_uuid(). An extension already there is
// left without a word (IF NOT EXISTS would say it skipped).
const char UUID_FUNCTION_SQL[] = R"(DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'uuid-ossp') THEN
        CREATE EXTENSION "uuid-ossp";
    END IF;
EXCEPTION WHEN OTHERS THEN
    CREATE OR REPLACE FUNCTION public.uuid_generate_v4() RETURNS uuid
        LANGUAGE sql VOLATILE AS 'SELECT gen_random_uuid()';
END
$$;
)";

// Tolerant comparison of person names and document texts, the same as the service's own
// normalisation: upper case, Ё as Е, every character other than a letter, a digit, '%' or '_'
// as a blank, blanks collapsed and trimmed. Letters are Latin and Cyrillic, mapped explicitly so
// that the result does not depend on the server's locale.
const char NORMALIZE_FIO_SQL[] =
    R"(CREATE OR REPLACE FUNCTION public.normalize_fio_strings(value text)
    RETURNS text LANGUAGE sql IMMUTABLE AS $fn$
SELECT btrim(regexp_replace(
    replace(translate(value, 'абвгдеёжзийклмнопрстуфхцчшщъыьэюяabcdefghijklmnopqrstuvwxyz',
                             'АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯABCDEFGHIJKLMNOPQRSTUVWXYZ'),
            'Ё', 'Е'),
    '[^0-9A-ZА-Я%_]+', ' ', 'g'))
$fn$;
)";

// Announces a row's change on "<TG_ARGV[0]>_changed" / "<TG_ARGV[0]>_removed" with the key
// column TG_ARGV[1] as {"id": ...}. The channel and the payload are arguments of pg_notify,
// so nothing of a row becomes statement text.
const char ANNOUNCE_FUNCTION_SQL[] = R"(CREATE OR REPLACE FUNCTION public.tarn_announce_change()
    RETURNS trigger LANGUAGE plpgsql AS $fn$
DECLARE
    new_key text;
    old_key text;
BEGIN
    IF TG_OP <> 'INSERT' THEN
        old_key := to_jsonb(OLD) ->> TG_ARGV[1];
    END IF;
    IF TG_OP <> 'DELETE' THEN
        new_key := to_jsonb(NEW) ->> TG_ARGV[1];
    END IF;
    IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND old_key IS DISTINCT FROM new_key) THEN
        PERFORM pg_notify(TG_ARGV[0] || '_removed', json_build_object('id', old_key)::text);
    END IF;
    IF TG_OP <> 'DELETE' THEN
        PERFORM pg_notify(TG_ARGV[0] || '_changed', json_build_object('id', new_key)::text);
    END IF;
    RETURN NULL;
END
$fn$;
)";

// A column type is pasted into the script, so it may only be a plain type name such as
// "timestamp without time zone" or "numeric(12,2)".
bool isPlainType(const QString &type)
{
    // Anchored at both ends, so nothing can follow the type: "text; x" is refused. So are
    // capitals, and "text[]" too, because arrays are marked by the field's own flag.
    static const QRegularExpression pattern(
        QStringLiteral("^[a-z][a-z0-9_]*( [a-z][a-z0-9_]*)*( ?\\([0-9]+( ?, ?[0-9]+)?\\))?$"));
    return pattern.match(type).hasMatch();
}

// Any other character is allowed, since quoteIdentifier() takes care of it. A zero character
// cannot stand in PostgreSQL text at all.
bool isUsableIdentifier(const QString &name)
{
    return !name.trimmed().isEmpty() && !name.contains(QChar(0));
}

// A missing key and a value that is not a string both give an empty string, so "type": 5 is
// refused just like no type.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Returns an empty string on success and the reason otherwise, as readEntity() and
// checkReferences() do. The link is only copied here; it can be checked only against other
// entities.
QString readField(const QJsonObject &object, ModelSchemaWriter::Field *field)
{
    field->name = text(object, "name");
    field->type = text(object, "type").trimmed();
    field->isArray = object.value(QLatin1String("array")).toBool();
    field->isNotNull = object.value(QLatin1String("not_null")).toBool();
    // Trimmed so that a default of nothing but blanks counts as none in columnSql().
    field->defaultValue = text(object, "default").trimmed();
    field->link = text(object, "link");
    field->linkField = text(object, "link_field");
    // The name is checked first because the message about the type quotes it.
    if (!isUsableIdentifier(field->name))
        return QStringLiteral("a field without a usable name");
    if (!isPlainType(field->type))
        return QStringLiteral("field %1 has an unusable type \"%2\"").arg(field->name, field->type);
    return {};
}

// Checks what can be judged from the entity alone; load() has checkReferences() do the rest. On
// failure the entity stays partly filled, and load() still takes its name for the message.
QString readEntity(const QJsonObject &object, ModelSchemaWriter::Entity *entity)
{
    entity->entity = text(object, "entity");
    entity->schema = text(object, "schema");
    entity->table = text(object, "table");
    entity->primaryKey = text(object, "primary_key");
    entity->inherits = text(object, "inherits");
    entity->viewOf = text(object, "view_of");
    for (const QString &name : {entity->entity, entity->schema, entity->table}) {
        if (!isUsableIdentifier(name))
            return QStringLiteral("an entity without a usable entity, schema or table name");
    }
    QSet<QString> names;
    const QJsonArray fields = object.value(QLatin1String("fields")).toArray();
    for (const QJsonValue &value : fields) {
        ModelSchemaWriter::Field field;
        const QString error = readField(value.toObject(), &field);
        if (!error.isEmpty())
            return error;
        // The comparison is case-sensitive, as quoted PostgreSQL names are: "Id" and "id" are two
        // columns.
        if (names.contains(field.name))
            return QStringLiteral("field %1 appears twice").arg(field.name);
        names.insert(field.name);
        entity->fields.append(field);
    }
    if (entity->fields.isEmpty())
        return QStringLiteral("no fields");
    // This also refuses a missing primary key, since no field has an empty name. Views need one as
    // well.
    if (!entity->field(entity->primaryKey))
        return QStringLiteral("primary key \"%1\" is not a field").arg(entity->primaryKey);
    return {};
}

// References must point backwards (model order) or, for links, at the entity itself.
QString checkReferences(const ModelSchemaWriter &writer, const ModelSchemaWriter::Entity &entity,
                        const QSet<QString> &earlier)
{
    // The set holds only entities accepted so far, so an entity cannot be its own base. The script
    // can then follow model order, with a base ahead of what is built on it.
    for (const QString &base : {entity.inherits, entity.viewOf}) {
        if (!base.isEmpty() && !earlier.contains(base))
            return QStringLiteral("base entity %1 is not defined before it").arg(base);
    }
    if (!entity.viewOf.isEmpty()) {
        // Not null: the loop above found the name among the earlier ones, and load() records names
        // and entities together.
        const ModelSchemaWriter::Entity *base = writer.entity(entity.viewOf);
        for (const ModelSchemaWriter::Field &field : entity.fields) {
            // Only the base's own list is searched, so a column that the base merely inherits must
            // be listed there too before a view can show it.
            if (!base->field(field.name))
                return QStringLiteral("view field %1 is not in %2").arg(field.name, base->entity);
        }
    }
    for (const ModelSchemaWriter::Field &field : entity.fields) {
        if (field.link.isEmpty())
            continue;
        if (field.link != entity.entity && !earlier.contains(field.link))
            return QStringLiteral("field %1 links to %2, which is not defined before it")
                .arg(field.name, field.link);
        // An entity that links to itself is not yet among the writer's entities, so a lookup by
        // name would give null.
        const ModelSchemaWriter::Entity *target =
            field.link == entity.entity ? &entity : writer.entity(field.link);
        // A link without a field means the target's primary key; foreignKeySql() applies the same
        // rule.
        const QString linkField = field.linkField.isEmpty() ? target->primaryKey : field.linkField;
        if (!target->field(linkField))
            return QStringLiteral("field %1 links to the missing field %2.%3")
                .arg(field.name, target->entity, linkField);
    }
    return {};
}

// One line of CREATE TABLE without its comma: a "tags" array of text that may not be null gives
// "tags" text[] NOT NULL. The type goes in unquoted, which relies on isPlainType() having accepted
// it.
QString columnSql(const ModelSchemaWriter::Field &field)
{
    QString sql = QStringLiteral("    ") % ModelSchemaWriter::quoteIdentifier(field.name) %
                  QLatin1Char(' ') % field.type %
                  (field.isArray ? QStringLiteral("[]") : QString());
    if (field.isNotNull)
        sql += QStringLiteral(" NOT NULL");
    // The array brackets are part of the type handed over, so the default is worked out for the
    // column as declared, text[] and not text.
    if (!field.defaultValue.isEmpty())
        sql += QStringLiteral(" DEFAULT ") +
               kr::centralColumnDefault(
                   field.name, field.isArray ? field.type + QStringLiteral("[]") : field.type,
                   field.defaultValue);
    return sql;
}

} // namespace

// The pointer leads into the entity's own list and holds only while that list is unchanged. Null
// when there is no such field.
const ModelSchemaWriter::Field *ModelSchemaWriter::Entity::field(const QString &fieldName) const
{
    for (const Field &candidate : fields) {
        if (candidate.name == fieldName)
            return &candidate;
    }
    return nullptr;
}

// Takes the entities in a single pass: each is read, checked against those before it and only then
// added. A second call replaces the model, and *error is left alone on success.
bool ModelSchemaWriter::load(const QByteArray &json, QString *error)
{
    m_modelName.clear();
    m_entities.clear();
    // Clears again because the entities ahead of the faulty one have already been added by then.
    const auto fail = [this, error](const QString &reason) {
        m_modelName.clear();
        m_entities.clear();
        if (error)
            *error = reason;
        return false;
    };

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object: %1").arg(parseError.errorString()));
    const QJsonObject root = document.object();
    m_modelName = text(root, "name");
    const QJsonArray entities = root.value(QLatin1String("entities")).toArray();

    QSet<QString> earlier;
    for (const QJsonValue &value : entities) {
        Entity entity;
        const QString reason = readEntity(value.toObject(), &entity);
        // Worked out before the reason is looked at, since the failure may be that the entity has
        // no name; the message then says "?".
        const QString name = entity.entity.isEmpty() ? QStringLiteral("?") : entity.entity;
        if (!reason.isEmpty())
            return fail(QStringLiteral("entity %1: %2").arg(name, reason));
        if (earlier.contains(entity.entity))
            return fail(QStringLiteral("entity %1 appears twice").arg(name));
        // Runs before the entity is recorded, so a base of the same name is refused while a link
        // to itself is let through.
        const QString referenceError = checkReferences(*this, entity, earlier);
        if (!referenceError.isEmpty())
            return fail(QStringLiteral("entity %1: %2").arg(name, referenceError));
        // Both are extended together, so entity() finds whatever name this set holds.
        earlier.insert(entity.entity);
        m_entities.append(entity);
    }
    return true;
}

bool ModelSchemaWriter::loadFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return load(file.readAll(), error);
}

// The pointer is good until the next load. An empty name gives null, because load() accepts no
// nameless entity; tableSql() and foreignKeySql() rely on that for entities without a base and
// fields without a link.
const ModelSchemaWriter::Entity *ModelSchemaWriter::entity(const QString &entityName) const
{
    for (const Entity &candidate : m_entities) {
        if (candidate.entity == entityName)
            return &candidate;
    }
    return nullptr;
}

// Doubles the quotes inside: it's "table" becomes "it's ""table""". Quoting also keeps capitals,
// which PostgreSQL would otherwise fold to lower case.
QString ModelSchemaWriter::quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') % quoted % QLatin1Char('"');
}

// Turns it's into 'it''s'. Backslashes stay as they are, which fits PostgreSQL's default
// standard_conforming_strings.
QString ModelSchemaWriter::quoteLiteral(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') % quoted % QLatin1Char('\'');
}

// One unusable name refuses the whole list, and *sql is written only on success, so a caller never
// gets part of a script. The function comes first because the triggers name it.
bool ModelSchemaWriter::changeNotificationsSql(const QStringList &entityNames, QString *sql,
                                               QString *error) const
{
    QString script = QString::fromLatin1(ANNOUNCE_FUNCTION_SQL);
    for (const QString &name : entityNames) {
        const Entity *table = entity(name);
        QString reason;
        // Views are refused because PostgreSQL allows no AFTER ... FOR EACH ROW trigger on them.
        if (!table || !table->viewOf.isEmpty())
            reason = QStringLiteral("entity %1 is no table of the model").arg(name);
        else if (!TarnPgsqlNotifier::isValidChannelName(name + QStringLiteral("_changed")) ||
                 !TarnPgsqlNotifier::isValidChannelName(name + QStringLiteral("_removed")))
            reason = QStringLiteral("entity %1 makes no channel name").arg(name);
        if (!reason.isEmpty()) {
            if (error)
                *error = reason;
            return false;
        }
        // Trigger names need to be unique only within their table, so the schema is not part of
        // the name.
        const QString trigger = quoteIdentifier(table->table + QStringLiteral("_tarn_announce"));
        // Dropping the trigger first lets the script run again. The entity name and the key column
        // go in as string literals and reach the function as TG_ARGV[0] and TG_ARGV[1]: for client
        // they are 'client' and 'id', while the trigger is "client_tarn_announce".
        script +=
            QStringLiteral("DROP TRIGGER IF EXISTS ") % trigger % QStringLiteral(" ON ") %
            qualifiedName(*table) % QStringLiteral(";\nCREATE TRIGGER ") % trigger %
            QStringLiteral(" AFTER INSERT OR UPDATE OR DELETE ON ") % qualifiedName(*table) %
            QStringLiteral("\n    FOR EACH ROW EXECUTE FUNCTION public.tarn_announce_change(") %
            quoteLiteral(name) % QStringLiteral(", ") % quoteLiteral(table->primaryKey) %
            QStringLiteral(");\n");
    }
    *sql = script;
    return true;
}

// The parts are quoted one by one, so a dot inside a name stays in that name: schema a.b and table
// t give "a.b"."t".
QString ModelSchemaWriter::qualifiedName(const Entity &entity)
{
    return quoteIdentifier(entity.schema) % QLatin1Char('.') % quoteIdentifier(entity.table);
}

QString ModelSchemaWriter::functionsSql() const
{
    // The normalising function holds Cyrillic letters and must be read as UTF-8; the other text is
    // plain ASCII.
    return QLatin1String(UUID_FUNCTION_SQL) % QLatin1Char('\n') %
           QString::fromUtf8(NORMALIZE_FIO_SQL) % QLatin1Char('\n');
}

// Views keep model order, so a view on another view comes after it.
QString ModelSchemaWriter::viewsSql() const
{
    QString sql;
    for (const Entity &entity : m_entities) {
        if (!entity.viewOf.isEmpty())
            sql += viewSql(entity) % QLatin1Char('\n');
    }
    return sql;
}

// The order matters: functions before the tables whose defaults may call them, schemas before what
// lies in them, tables before views and foreign keys. Tables are made with plain CREATE TABLE, so
// the script stops at one that already exists.
QString ModelSchemaWriter::schemaSql() const
{
    // Raising the level hides notices, such as the one PostgreSQL gives when a child table repeats
    // a column of its parent or a schema is already there.
    QString sql = QStringLiteral("-- Central database schema of the access-data model \"%1\".\n"
                                 "SET client_min_messages = warning;\n\n")
                      .arg(m_modelName);
    sql += QLatin1String(UUID_FUNCTION_SQL) % QLatin1Char('\n');

    QStringList schemas;
    for (const Entity &entity : m_entities) {
        // Each schema is named once, in order of first use. IF NOT EXISTS lets a model use one
        // that the database already has, such as public.
        if (!schemas.contains(entity.schema))
            schemas.append(entity.schema);
    }
    for (const QString &schema : schemas)
        sql += QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") % quoteIdentifier(schema) %
               QStringLiteral(";\n");
    sql += QLatin1Char('\n') % QString::fromUtf8(NORMALIZE_FIO_SQL) % QLatin1Char('\n');

    for (const Entity &entity : m_entities) {
        if (entity.viewOf.isEmpty())
            sql += tableSql(entity) % QLatin1Char('\n');
    }
    sql += viewsSql();
    // Added when all tables stand, as separate statements.
    for (const Entity &entity : m_entities) {
        for (const QString &statement : foreignKeySql(entity))
            sql += statement % QLatin1Char('\n');
    }
    return sql;
}

QString ModelSchemaWriter::tableSql(const Entity &entity) const
{
    QStringList lines;
    for (const Field &field : entity.fields)
        lines.append(columnSql(field));
    // PostgreSQL does not pass a primary key on to inheriting tables, so each table states its
    // own. As the last entry of the list it gets no comma after it: client ends with CONSTRAINT
    // "client_pkey" PRIMARY KEY ("id").
    lines.append(QStringLiteral("    CONSTRAINT ") %
                 quoteIdentifier(entity.table + QStringLiteral("_pkey")) %
                 QStringLiteral(" PRIMARY KEY (") % quoteIdentifier(entity.primaryKey) %
                 QLatin1Char(')'));
    QString sql = QStringLiteral("CREATE TABLE ") % qualifiedName(entity) % QStringLiteral(" (\n") %
                  lines.join(QStringLiteral(",\n")) % QStringLiteral("\n)");
    // A PostgreSQL parent table also shows the rows of the tables that inherit from it.
    if (const Entity *base = this->entity(entity.inherits))
        sql += QStringLiteral(" INHERITS (") % qualifiedName(*base) % QLatin1Char(')');
    return sql % QStringLiteral(";\n");
}

// Names its columns one by one, so a view may show fewer than its base, in an order of its own.
// The base is there because load() refuses a view without one.
QString ModelSchemaWriter::viewSql(const Entity &entity) const
{
    QStringList columns;
    for (const Field &field : entity.fields)
        columns.append(quoteIdentifier(field.name));
    return QStringLiteral("CREATE OR REPLACE VIEW ") % qualifiedName(entity) %
           QStringLiteral(" AS\n    SELECT ") % columns.join(QStringLiteral(", ")) %
           QStringLiteral("\n    FROM ") % qualifiedName(*this->entity(entity.viewOf)) %
           QStringLiteral(";\n");
}

// Gives complete statements without line ends; the result is empty for a view, which can hold no
// constraint.
QStringList ModelSchemaWriter::foreignKeySql(const Entity &entity) const
{
    QStringList statements;
    if (!entity.viewOf.isEmpty())
        return statements;
    for (const Field &field : entity.fields) {
        // Array links and links to views or to non-key fields have no foreign key.
        const Entity *target = this->entity(field.link);
        if (field.link.isEmpty() || field.isArray || !target || !target->viewOf.isEmpty())
            continue;
        const QString linkField = field.linkField.isEmpty() ? target->primaryKey : field.linkField;
        // A foreign key needs a unique target, and the primary key is the only uniqueness these
        // tables declare. A link to another field is checked by load() but gets no constraint
        // here.
        if (linkField != target->primaryKey)
            continue;
        // A linked field owner in a table cards gives "cards_owner_fkey".
        const QString name = entity.table % QLatin1Char('_') % field.name % QStringLiteral("_fkey");
        statements.append(QStringLiteral("ALTER TABLE ") % qualifiedName(entity) %
                          QStringLiteral(" ADD CONSTRAINT ") % quoteIdentifier(name) %
                          QStringLiteral(" FOREIGN KEY (") % quoteIdentifier(field.name) %
                          QStringLiteral(") REFERENCES ") % qualifiedName(*target) %
                          QStringLiteral(" (") % quoteIdentifier(linkField) % QStringLiteral(");"));
    }
    return statements;
}
