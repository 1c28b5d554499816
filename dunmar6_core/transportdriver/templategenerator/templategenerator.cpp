// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "templategenerator.h"
#include "addressregisterrows.h"
#include "classifierrows.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "templaterows.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/kr.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

namespace {

// Gathers seed rows, lets the SQLite driver create the tables in a temporary folder, inserts the
// rows and copies the finished files to the output folder. generate sets the order: fixed rows,
// countries, districts and regions come first, then the tables of the model, then the rows derived
// from the model, and one loop inserts them all. The log database is built apart, over a
// connection of its own. Helpers that can fail return false with the reason in *error, and the
// first failure ends the run. adminId ties the administrator's row to the operator columns and to
// the sample log record.
const char adminId[] = "67a0bf19-9f85-87d1-3728-e49f8885e162";

using Row = TemplateRow;
using TemplateRows::systemColumns;

// Builds the rows that need neither the model nor a source file. A row may name columns or
// entities that the model lacks, because insertRow leaves those out.
QList<Row> seedRows()
{
    QList<Row> rows;
    // The position in the list becomes id, code and sort, so the order is data: "Вход в систему"
    // gets 1 and "Выход из системы" gets 8. A name put in the middle would renumber those after
    // it. Number 9 stays unused here, as createLogs records its deletion.
    rows += TemplateRows::codifier(
        QStringLiteral("access_access_type_enum"),
        {QStringLiteral("нет информации"), QStringLiteral("Вход в систему"),
         QStringLiteral("Проверка сессии"), QStringLiteral("Неудачная проверка сессии"),
         QStringLiteral("Смена пароля"), QStringLiteral("Ошибка аутентификации"),
         QStringLiteral("Блокировка пользователя"),
         QStringLiteral("Попытка авторизации заблокированного пользователя"),
         QStringLiteral("Выход из системы")});
    rows += TemplateRows::codifier(
        QStringLiteral("address_coordinates_cache_geo_coding_type_id_enum"),
        {QStringLiteral("Нет информации"), QStringLiteral("OSM"), QStringLiteral("Yandex")});
    rows += TemplateRows::codifier(
        QStringLiteral("person_common_data_sex_enum"),
        {QStringLiteral("нет информации"), QStringLiteral("М"), QStringLiteral("Ж")});

    // The ids are written out because they jump from 12 to 256. Id 1 has to stay the table type,
    // since accessObjects puts 1 into access_object_type_id of its rows.
    const QList<std::tuple<int, const char *, const char *, const char *>> objectTypes{
        {1, "Таблица", "Таблица в БД (задача)", "11111"},
        {2, "Настройка", "Настройка для конкретного объекта", "11110"},
        {3, "Безопасность", "Права доступа для системы безопасности", "11110"},
        {4, "Окно", "Окно из плагина", "10100"},
        {5, "Редактирование таблицы", "Прямой вызов окна на редактирование данных в таблице",
         "11110"},
        {6, "Отчеты", "Права на отчеты", "10001"},
        {7, "Меню", "Меню в программе", "00001"},
        {8, "Модуль", "Запуск модуля", "00001"},
        {9, "Действия", "Кнопки действий в тулбаре журнала", "00001"},
        {10, "Импорт", "Импорт данных", "00001"},
        {11, "Экспорт", "Экспорт данных", "00001"},
        {12, "Поле", "Поле в таблице", "10100"},
        {256, "Пользовательские", "Пользовательские ограничения", "11111"}};
    for (const auto &[id, name, description, permissions] : objectTypes) {
        QVariantMap values = systemColumns(QStringLiteral("access_object_type"));
        values.insert({{QStringLiteral("id"), id},
                       {QStringLiteral("name"), QString::fromUtf8(name)},
                       {QStringLiteral("description"), QString::fromUtf8(description)},
                       {QStringLiteral("used_permissons"), QString::fromLatin1(permissions)}});
        rows.append({QStringLiteral("access_object_type"), values});
    }

    // Each value is kept as text with the name of its type beside it: 33 is stored as a string and
    // marked int in settings_type.
    const QList<std::tuple<const char *, const char *, const char *, const char *>> settings{
        {"default_skud_group_id", "Группа доступа временных карт по умолчанию",
         "{e1a0b152-98ab-461d-8ede-ca54a5df2877}", "QUuid"},
        {"default_client_type_id", "Тип клиента временных карт по умолчанию", "33", "int"},
        {"default_signer_id", "Подписант временных карт по умолчанию",
         "{509681aa-68fe-44dc-b480-d8acdd54f018}", "QUuid"}};
    for (const auto &[param, caption, value, type] : settings) {
        QVariantMap values = systemColumns(QStringLiteral("global_settings"));
        values.insert({{QStringLiteral("settings_group"), QStringLiteral("temporary_cards")},
                       {QStringLiteral("settings_param"), QString::fromLatin1(param)},
                       {QStringLiteral("settings_param_name"), QString::fromUtf8(caption)},
                       {QStringLiteral("settings_value"), QString::fromLatin1(value)},
                       {QStringLiteral("settings_type"), QString::fromLatin1(type)}});
        rows.append({QStringLiteral("global_settings"), values});
    }

    // The accounts carry no usable password: set-up writes the digest of the configured one.
    const QList<std::tuple<const char *, const char *, const char *, const char *, const char *>>
        users{{adminId, "Администратор", "admin", "Администратор",
               "{01778c1f-108c-43bd-9734-2e62ec1ed9e5}"},
              {"e3dd51e1-1686-75c1-b7c5-39feed96c393", "АИБ", "aib", "Администратор безопасности",
               "{d3d6c4a8-c9b3-499a-8559-a3b8a3c5bbb3}"}};
    // One name fills surname, name and middlename alike. Both accounts carry adminId as
    // operator_id, so the administrator's row refers to itself.
    for (const auto &[id, name, login, description, groups] : users) {
        QVariantMap values = systemColumns(QStringLiteral("users"));
        // Inserting a map into a QMap replaces the values of keys already there, so these two
        // dates take the place of the 2014-01-01 from systemColumns, while obj_name stays.
        values.insert(
            {{QStringLiteral("id"), QString::fromLatin1(id)},
             {QStringLiteral("date_vnes_inf"), QStringLiteral("2013-01-29")},
             {QStringLiteral("date_time_mod"), QStringLiteral("2013-03-11")},
             {QStringLiteral("operator_id"), QString::fromLatin1(adminId)},
             {QStringLiteral("surname"), QString::fromUtf8(name)},
             {QStringLiteral("name"), QString::fromUtf8(name)},
             {QStringLiteral("middlename"), QString::fromUtf8(name)},
             {QStringLiteral("birthday"), QStringLiteral("1983-05-10")},
             {QStringLiteral("login"), QString::fromLatin1(login)},
             {QStringLiteral("password"), QStringLiteral("")},
             {QStringLiteral("expiration_date"), QStringLiteral("2100-10-10")},
             {QStringLiteral("next_change_password"), QStringLiteral("2050-01-01T00:00:00.000")},
             {QStringLiteral("description"), QString::fromUtf8(description)},
             {QStringLiteral("groups_id"), QString::fromLatin1(groups)}});
        rows.append({QStringLiteral("users"), values});
    }
    return rows;
}

// Turns a row into one INSERT with bound values. A single walk over the map fills columns, marks
// and values together, so the three lists stay in step: the keys id and name give ("id","name")
// VALUES (?,?) with the two values in the same order.
bool insertRow(const QSqlDatabase &db, const kr::SqliteTransportDriver &driver, const Row &row,
               QString *error)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(row.entity);
    if (!entity)
        return true; // a model without this entity needs no seed rows for it
    QStringList columns;
    QStringList marks;
    QVariantList values;
    for (auto it = row.values.cbegin(); it != row.values.cend(); ++it) {
        // A column the entity does not have is dropped with its value, which lets systemColumns
        // hand the same set to every row.
        if (!entity->containsField(it.key()))
            continue;
        columns.append(QLatin1Char('"') + it.key() + QLatin1Char('"'));
        marks.append(QStringLiteral("?"));
        values.append(it.value());
    }
    QSqlQuery query(db);
    // Table and column names can't be bound as parameters, so they are put into the text and only
    // the values go through marks. The arg call with three strings replaces all places in one
    // pass, so a percent sign inside a name is not taken for a place marker.
    query.prepare(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(driver.convTableRealName(entity->tableName(), entity->schemaName(), true, true),
                 columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    for (const QVariant &value : std::as_const(values))
        query.addBindValue(value);
    if (query.exec())
        return true;
    *error = QStringLiteral("seed row of %1: %2").arg(row.entity, query.lastError().text());
    return false;
}

// Creates base_logs and its one record directly through Qt SQL. The table is created without IF
// NOT EXISTS, so path must not already hold one; generate removes the file beforehand.
bool createLogs(const QString &path, QString *error)
{
    bool ok = false;
    {
        // The connection handle and the query live in this inner block because removeDatabase,
        // called after it, expects that nothing uses the connection any more.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), QStringLiteral("template_logs"));
        db.setDatabaseName(path);
        QSqlQuery query(db);
        // The chain stops at the first failing step. When ok is true the table exists and the
        // query is left prepared for the six values bound below.
        ok = db.open() &&
             query.exec(QStringLiteral(
                 "CREATE TABLE base_logs (date_time_mod TEXT NOT NULL, operator_id TEXT NOT "
                 "NULL, object_id TEXT NOT NULL, object_value TEXT NOT NULL, object_schema "
                 "TEXT, object_name TEXT, flag_mod INT)")) &&
             query.prepare(QStringLiteral(
                 "INSERT INTO base_logs (date_time_mod, operator_id, object_id, object_value, "
                 "object_schema, object_name, flag_mod) VALUES (?, ?, ?, ?, ?, ?, 1)"));
        // The deleted row is kept whole as a JSON object. Its numbers are strings too, and the
        // null QString of date_end becomes an empty string in the JSON.
        if (ok) {
            // The deletion of an access kind that the enumeration of empty.db no longer holds.
            const QJsonObject deleted{
                {QStringLiteral("code"), QStringLiteral("9")},
                {QStringLiteral("date_begin"), QStringLiteral("1900-01-01")},
                {QStringLiteral("date_end"), QString()},
                {QStringLiteral("date_time_mod"), QStringLiteral("2014-01-01")},
                {QStringLiteral("date_vnes_inf"), QStringLiteral("2014-01-01")},
                {QStringLiteral("id"), QStringLiteral("9")},
                {QStringLiteral("name"), QStringLiteral("Печать отчета")},
                {QStringLiteral("obj_name"), QStringLiteral("access_access_type_enum")},
                {QStringLiteral("operator_id"), QLatin1String(adminId)},
                {QStringLiteral("sort"), QStringLiteral("9")}};
            // The order follows the six marks: time, operator, object id, object value, schema and
            // name. The seventh column, flag_mod, is the constant 1 in the statement itself.
            for (const QVariant &value :
                 {QVariant(QStringLiteral("2014-01-01T00:00:00.000")),
                  QVariant(QLatin1String(adminId)), QVariant(QStringLiteral("9")),
                  QVariant(
                      QString::fromUtf8(QJsonDocument(deleted).toJson(QJsonDocument::Compact))),
                  QVariant(QStringLiteral("enum_codifiers")),
                  QVariant(QStringLiteral("access_access_type_enum"))}) {
                query.addBindValue(value);
            }
            ok = query.exec();
        }
        // A failed open leaves its text in the connection and a failed statement leaves it in the
        // query, so both are joined.
        if (!ok)
            *error =
                QStringLiteral("logs.db: %1").arg(query.lastError().text() + db.lastError().text());
        // Assigning an empty query lets go of the prepared statement before the connection closes.
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("template_logs"));
    return ok;
}

// QFile::copy refuses to overwrite, so the old target goes first. The result of remove needs no
// check: it is also false when there was no target, and a target that stays makes the copy fail.
bool replaceFile(const QString &from, const QString &to, QString *error)
{
    QFile::remove(to);
    if (QFile::copy(from, to))
        return true;
    *error = QStringLiteral("can't write %1").arg(to);
    return false;
}

// The names of the protected objects that the rights seed script inserts itself.
bool seededAccessObjects(const QString &script, QStringList *names, QString *error)
{
    // The script is searched as text, not parsed as SQL: a tuple that opens with a number and a
    // quoted string gives that string, so (7, 'groups', ...) yields groups.
    QFile file(script);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("can't read %1").arg(script);
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QLatin1String(":access_objects:"));
    // The stretch searched runs from the marker to the next semicolon, so the values in that
    // statement must not contain one.
    const qsizetype end = text.indexOf(QLatin1Char(';'), start);
    static const QRegularExpression row(QStringLiteral(R"(\(\s*\d+\s*,\s*'([^']+)')"));
    QRegularExpressionMatchIterator it = row.globalMatch(text.mid(start, end - start));
    while (it.hasNext())
        names->append(it.next().captured(1));
    // Finding no name counts as a failure: with an empty list accessObjects would also register
    // the entities that the script inserts itself.
    if (start >= 0 && !names->isEmpty())
        return true;
    *error = QStringLiteral("%1 inserts no protected object").arg(script);
    return false;
}

} // namespace

// All databases are built in a temporary folder that is deleted on return, so a failure before the
// copying leaves the files in outputFolder as they were. The copying itself replaces them one by
// one.
bool TemplateGenerator::generate(const QString &outputFolder, QString *error)
{
    QTemporaryDir work;
    if (!work.isValid() || !QDir().mkpath(outputFolder)) {
        *error = QStringLiteral("can't make the working folders");
        return false;
    }
    QList<Row> rows = seedRows();
    // The two sources differ in weight: an unreadable catalogue gives an empty hash and the
    // countries keep their untranslated names, while an unreadable country list ends the run.
    if (!ClassifierRows::countries(m_sources.isoCountries,
                                   ClassifierRows::gettextCatalogue(m_sources.isoCatalogue), &rows,
                                   error)) {
        return false;
    }
    rows += AddressRegisterRows::districts();
    rows += AddressRegisterRows::regions();
    const QString folder = work.filePath(QStringLiteral("db"));
    kr::SqliteTransportDriver driver;
    if (!driver.open(folder, QString(), QString(), QString(), 0, QString())) {
        *error = driver.lastError().toString();
        return false;
    }
    const QList<kr::KoDbStruct *> model = kr::DbStructCollection::completeEntitiesInstances(true);
    // A list of pointers to non-const does not convert to a list of pointers to const, so the list
    // for the TemplateRows functions is filled alongside the loop.
    QList<const kr::KoDbStruct *> entities;
    for (const kr::KoDbStruct *entity : model) {
        // Each entity's scheme is restored before the first insert, because the rows below go into
        // these tables.
        if (!driver.restoreClassScheme(entity->entityName())) {
            *error = QStringLiteral("entity %1: %2")
                         .arg(entity->entityName(), driver.lastError().toString());
            return false;
        }
        entities.append(entity);
    }
    QStringList seeded;
    if (!seededAccessObjects(m_sources.rightsSeed, &seeded, error))
        return false;
    // The names from the script have to be known by now, as accessObjects leaves those entities
    // out.
    rows += TemplateRows::accessObjects(entities, seeded);
    rows += TemplateRows::restoredEntities(entities);
    rows += TemplateRows::referenceColumns(entities);
    // The argument false keeps Qt from opening the connection by itself; the rows go through the
    // one the driver set up.
    const QSqlDatabase db = QSqlDatabase::database(driver.connectionName(), false);
    for (const Row &row : std::as_const(rows)) {
        if (!insertRow(db, driver, row, error))
            return false;
    }
    // The databases are copied as plain files further down, so the driver has to let go of them
    // first.
    driver.close();

    const QString logsPath = QDir(folder).filePath(QStringLiteral("logs.db"));
    // Clears a logs.db that may already be in the working folder; a missing file is no error.
    QFile::remove(logsPath);
    if (!createLogs(logsPath, error))
        return false;
    QDir out(outputFolder);
    // The main file changes its name on the way out: public.db becomes empty.db, while the others
    // keep theirs.
    if (!replaceFile(QDir(folder).filePath(QStringLiteral("public.db")),
                     out.filePath(QStringLiteral("empty.db")), error) ||
        !replaceFile(logsPath, out.filePath(QStringLiteral("logs.db")), error)) {
        return false;
    }
    const QStringList storages = Kr::separatelyStorages();
    // A file is expected for each separately stored schema, so a storage without one in the
    // working folder fails the run.
    for (const QString &storage : storages) {
        const QString file = storage + QLatin1String(".db");
        if (!replaceFile(QDir(folder).filePath(file), out.filePath(file), error))
            return false;
    }
    return true;
}
