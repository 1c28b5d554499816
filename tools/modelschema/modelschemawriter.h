// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QJsonObject;

// Turns the access-data model description into the SQL script of the central PostgreSQL
// database: extensions, schemas, the name-normalising function, tables, views, then foreign
// keys. Every identifier in the script comes from the model and is double-quoted.
class ModelSchemaWriter
{
public:
    struct Field
    {
        QString name;
        QString type;
        bool isArray = false;
        bool isNotNull = false;
        QString defaultValue;
        QString link;
        QString linkField;
    };

    struct Entity
    {
        QString entity;
        QString schema;
        QString table;
        QString primaryKey;
        QString inherits;
        QString viewOf;
        QList<Field> fields;

        const Field *field(const QString &fieldName) const;
    };

    // Reads and checks a model; on failure nothing is kept and *error says why.
    bool load(const QByteArray &json, QString *error = nullptr);
    bool loadFile(const QString &path, QString *error = nullptr);

    QString modelName() const { return m_modelName; }
    const QList<Entity> &entities() const { return m_entities; }
    const Entity *entity(const QString &entityName) const;

    QString schemaSql() const;
    // The parts of the script around the tables: the functions the tables' defaults and the
    // queries call, and the views. A database whose tables are built otherwise (by the
    // PostgreSQL transport driver) takes these two.
    QString functionsSql() const;
    QString viewsSql() const;

    // The central side's change announcements for the named entities: after every insert,
    // update and delete of a row, NOTIFY "<entity>_changed" (insert, update) or
    // "<entity>_removed" (delete; also the old key of an update that changes the key), with
    // {"id": "<primary key as text>"} as payload. Each name must be a table entity of the model
    // whose two channel names the listener can take. Rerunnable. False with *error otherwise.
    bool changeNotificationsSql(const QStringList &entityNames, QString *sql,
                                QString *error = nullptr) const;

    static QString quoteIdentifier(const QString &name);
    static QString quoteLiteral(const QString &text);
    static QString qualifiedName(const Entity &entity);

private:
    QString tableSql(const Entity &entity) const;
    QString viewSql(const Entity &entity) const;
    QStringList foreignKeySql(const Entity &entity) const;

    QString m_modelName;
    QList<Entity> m_entities;
};
