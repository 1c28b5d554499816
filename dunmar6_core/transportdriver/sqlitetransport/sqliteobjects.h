// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/dataobject.h>
#include <krcore/objectfield.h>
#include <krcore/transporterror.h>

#include <QMap>
#include <QString>
#include <QVariant>

namespace kr {

class SqlStatementRunner;

// Single objects of a local folder: one loaded by id, one found by id or by its search-exchange
// values, one prepared for its save (system columns, the tree columns from the stored parent
// chain), one field of many rows updated. Statements go through the runner it is given.
class SqliteObjects
{
public:
    explicit SqliteObjects(kr::SqlStatementRunner &runner);

    bool load(kr::DataObject *object, const QVariant &id, kr::TransportError *error);
    // The stored key of the match; invalid when none. With values, by the entity's
    // search-exchange fields among them (none of them given matches nothing), else by id.
    QVariant find(const QVariant &id, const QString &className, QMap<QString, QVariant> *values,
                  kr::TransportError *error);
    // Fills the system columns left empty and, for a tree entity, the tree columns from the
    // stored parent chain; *formerParent gets the stored row's parent. False on a parent cycle.
    bool prepare(kr::DataObject *object, QVariant *formerParent, kr::TransportError *error);
    // Sets the field of each row id -> value, in batches; false at the first failed batch.
    bool updateField(const QString &entityName, const QString &fieldName,
                     const QMap<QString, QVariant> &values, kr::TransportError *error);

    // One search-exchange condition on a column: its first character, its year or the whole
    // value, as the field's flag says; value is a literal.
    static QString searchCondition(const kr::ObjectField &field, const QString &column,
                                   const QString &value);

private:
    kr::SqlStatementRunner &m_runner;
};

} // namespace kr
