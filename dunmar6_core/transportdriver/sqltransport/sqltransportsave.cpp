// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's single objects written: save and delete through the row messenger,
// and the record a save writes.
#include "sqltransport.h"
#include "sqltransportsql.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <stdexcept>

namespace kr {

using SqlTransportSql::ident;
using SqlTransportSql::valueLiteral;

// Writes and deletes single data objects. A save turns the object's fields into a record, with
// empty values made null and arrays made literals, and passes it with the id field to the row
// messenger, then copies the results back into the object. A delete compares modification times so
// that it cannot remove a row changed later; when no row has the object's id it may look for one
// row with equal search fields. Messenger failures arrive as exceptions and are turned into
// m_lastError and a false result.
static QSqlField idFieldOf(const kr::DataObject &object)
{
    const QVariant id = object.idValue();
    QSqlField field(object.idField(), id.metaType());
    field.setValue(id);
    return field;
}

// An array field's value as the PostgreSQL array literal, null for an empty array.
static QVariant arrayLiteral(QVariant value)
{
    if (value.metaType().id() == QMetaType::QVariantList && value.toList().isEmpty())
        return QVariant();
    const int type = value.metaType().id();
    // A single uuid or integer in an array field is wrapped as a list of one, so 7 is written as
    // an array holding 7.
    if (type == QMetaType::QUuid || type == QMetaType::Int || type == QMetaType::LongLong)
        value = QVariantList{value};
    // The prefix and suffix bring the quotes as well as the braces, so the text is a finished
    // literal and must not be quoted again.
    const QString text = kr::variantops::variantToSql(
        value, QStringLiteral("NULL"), true, QStringLiteral("'{"), QStringLiteral("}'"), false);
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// A value that stands for "nothing" is written as NULL.
static QVariant preparedValue(const QVariant &value, const QString &className, const QString &field)
{
    // Logs which field was emptied and why, and returns the empty QVariant that is written as
    // NULL.
    const auto nullWith = [&](const char *what) {
        qDebug().noquote() << "value in " << className << " for field " << field << what;
        return QVariant();
    };
    switch (value.metaType().id()) {
    case QMetaType::QString:
        // Text made only of spaces, tabs or line breaks counts as empty. Other text is returned as
        // it was, with its outer spaces kept.
        if (value.toString().simplified().isEmpty())
            return nullWith(" must be NULL but their is empty string");
        break;
    case QMetaType::QUuid:
        if (value.toUuid().isNull())
            return nullWith(" is null uuid, convert to QVariant()");
        break;
    case QMetaType::QVariantList:
        if (value.toList().isEmpty())
            return nullWith(" must be NULL but their is empty QVariantList");
        break;
    case QMetaType::QStringList:
        if (value.toStringList().isEmpty())
            return nullWith(" must be NULL but their is empty QStringList");
        break;
    case QMetaType::QJsonObject: {
        const QJsonObject json = value.toJsonObject();
        qDebug().noquote() << "value " << QJsonDocument(json).toJson(QJsonDocument::Compact)
                           << " is QJsonObject for field " << field;
        if (json.isEmpty())
            return QVariant();
        // A filled JSON object is written as compact text.
        return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
    }
    default:
        break;
    }
    return value;
}

// Builds the record for a save from the modifiable fields. With namesOnly it covers the full field
// list and leaves the values unset, so that only names and types are given.
QSqlRecord SqlTransport::generateRecord(const kr::DataObject *object, bool namesOnly) const
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    const QStringList names = namesOnly ? object->fieldList() : object->modifiableFieldList();
    QSqlRecord record;
    for (const QString &name : names) {
        const kr::ObjectField description = entity ? entity->field(name) : kr::ObjectField();
        if (description.isComputed())
            continue;
        QVariant value = object->fieldData(name);
        const bool array = description.isArray();
        if (!namesOnly) {
            // The order matters: the array becomes literal text first, and preparedValue then sees
            // a non-empty string and lets it through. An array that came out null skips the second
            // step.
            if (array && !value.isNull())
                value = arrayLiteral(value);
            if (!value.isNull())
                value = preparedValue(value, object->className(), name);
        }
        // The list type makes the Qt driver paste an array literal as it stands.
        QSqlField field(name, array ? QMetaType(QMetaType::QVariantList) : value.metaType());
        if (!namesOnly)
            field.setValue(value);
        record.append(field);
    }
    return record;
}

// Inserts the object with asNew, otherwise leaves the writing to the messenger's write. The
// unnamed parameters have no effect.
bool SqlTransport::saveObject(kr::DataObject *object, bool asNew, bool reload,
                              QMap<QString, QString> *, bool, bool, QMap<QString, QString> *)
{
    // The id field and the record live outside the lambda below because both are read again after
    // the write.
    QSqlField id = idFieldOf(*object);
    if (!kr::DbStructCollection::init(object->className())) {
        qCritical().noquote() << "Failed to save data object '" << object->className()
                              << "' : no XML entity recieved.";
        return false;
    }
    QSqlRecord record = generateRecord(object, false);
    const QString table = objectTable(*object);
    try {
        // The body may run more than once if the connection is lost, so it should hold nothing but
        // the messenger call.
        runAgainAfterLoss([&] {
            if (asNew)
                m_messenger.insert(record, id, table, true);
            else
                m_messenger.write(record, id, table, nullptr, true);
        });
    } catch (const std::runtime_error &error) {
        m_lastError =
            kr::TransportError(QStringLiteral("Failed to save object: ") + object->className(),
                               QString::fromUtf8(error.what()), QString(), 3, QStringLiteral("3"));
        qDebug().noquote() << "Failed to save data object '" << object->toString();
        return false;
    }
    // Refills the object from the record, not from a new query. The id is set after this, so it
    // holds whatever the refill did.
    if (reload)
        parseRecord(record, object);
    object->setIdValue(id.value());
    return true;
}

// Returns true when a row was removed, or when it was kept because it is newer than the object.
// With idOnly a missing row gives false; otherwise the search for an equal row decides.
bool SqlTransport::delObject(const kr::DataObject *object, bool idOnly)
{
    const QSqlField id = idFieldOf(*object);
    if (!kr::DbStructCollection::init(object->className())) {
        qCritical().noquote() << "Failed to remove data object '" << object->className()
                              << "' : no XML entity recieved.";
        return false;
    }
    const QString table = objectTable(*object);
    const QVariant date = object->fieldData(QStringLiteral("date_time_mod"));
    bool removed = false;
    // The time check needs both an id and a modification time; without either, the messenger
    // deletes by id alone.
    if (!id.isNull() && !date.isNull()) {
        // A row changed after the object was read stays: this delete is older than that change.
        // The object's time came through Qt in whole milliseconds; the server keeps microseconds.
        const QString byId = QStringLiteral("%1=%2").arg(
            ident(id.name()), valueLiteral(id.value(), QStringLiteral("NULL")));
        QSqlQuery query(QSqlDatabase::database(connectionName(), true));
        // Reads the query's error at the moment of the call, so it serves both statements below.
        const auto failed = [&] {
            m_lastError = kr::TransportError(
                QStringLiteral("Failed to delete object: ") + object->className(),
                query.lastError().text(), QString(), 3, QStringLiteral("3"));
            return false;
        };
        // A row stored at 12:00:00.123456 was read as 12:00:00.123. Compared directly it would
        // look newer than the object and stay; cut to milliseconds the two are equal and the row
        // is deleted.
        if (!execQuery(&query,
                       QStringLiteral("DELETE FROM %1 WHERE %2 AND date_trunc('milliseconds', "
                                      "date_time_mod)<=%3")
                           .arg(table, byId, valueLiteral(date, QStringLiteral("NULL"))),
                       true)) {
            return failed();
        }
        removed = query.numRowsAffected() > 0;
        // No deleted row can mean that the row is gone or that it is newer. The second query tells
        // these apart, and only a missing row goes on to the search by values.
        if (!removed) {
            if (!execQuery(&query, QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(table, byId),
                           true)) {
                return failed();
            }
            if (query.next())
                return true; // held back: the newer change wins
        }
    } else {
        try {
            runAgainAfterLoss([&] { removed = m_messenger.remove(id, table); });
        } catch (const std::runtime_error &error) {
            m_lastError = kr::TransportError(
                QStringLiteral("Failed to delete object: ") + object->className(),
                QString::fromUtf8(error.what()), QString(), 3, QStringLiteral("3"));
            return false;
        }
    }
    if (idOnly || removed)
        return removed;
    const QStringList searchFields = object->searchExchangeFieldList();
    // An object holding at most one value has too little to recognise an equal row by.
    if (searchFields.isEmpty() || object->fieldsData().size() <= 1)
        return false;
    return deleteExactTwin(*object, table, searchFields);
}

// Deletes the one row whose search fields all equal the object's, for an object whose id is not
// stored. No such row counts as success, several count as failure.
bool SqlTransport::deleteExactTwin(const kr::DataObject &object, const QString &table,
                                   const QStringList &searchFields)
{
    // Exact values only: a look-alike by first letter or year is another record.
    QStringList conditions;
    for (const QString &name : searchFields) {
        const QVariant value = object.fieldData(name);
        // In SQL a comparison with NULL is never true, so a null field needs IS NULL. It then
        // matches only rows where that column is null too, and is not left out of the search.
        conditions.append(ident(name) +
                          (value.isNull()
                               ? QStringLiteral(" IS NULL")
                               : QLatin1Char('=') + valueLiteral(value, QStringLiteral("NULL"))));
    }
    QSqlDatabase db = QSqlDatabase::database(connectionName(), true);
    QSqlQuery search(db);
    // Two rows are enough to tell a single match from an ambiguous one.
    if (!execQuery(
            &search,
            QStringLiteral("SELECT %1 FROM %2 WHERE %3 LIMIT 2")
                .arg(ident(object.idField()), table, conditions.join(QLatin1String(" AND "))),
            true)) {
        return false;
    }
    QVariantList found;
    while (search.next())
        found.append(search.value(0));
    if (found.isEmpty())
        return true; // already gone
    // Nothing is deleted when the values fit several rows, since they do not show which one is
    // meant.
    if (found.size() > 1) {
        m_lastError =
            kr::TransportError(QStringLiteral("Failed to delete object: ") + object.className(),
                               QStringLiteral("several stored rows match its values"), QString(), 3,
                               QStringLiteral("3"));
        return false;
    }
    QSqlQuery remove(db);
    // The object's time came through Qt in whole milliseconds; the server keeps microseconds.
    const QString sql =
        QStringLiteral(
            "DELETE FROM %1 WHERE %2=%3 AND date_trunc('milliseconds', date_time_mod)<=%4")
            .arg(table, ident(object.idField()),
                 valueLiteral(found.first(), QStringLiteral("NULL")),
                 valueLiteral(object.fieldData(QStringLiteral("date_time_mod")),
                              QStringLiteral("NULL")));
    // The row is deleted by the id found in the search, not by the object's own, under the same
    // time limit as in delObject.
    if (!execQuery(&remove, sql, true)) {
        m_lastError =
            kr::TransportError(QStringLiteral("Failed to delete object: ") + object.className(),
                               remove.lastError().text(), QString(), 3, QStringLiteral("3"));
        return false;
    }
    // True means the statement ran, not that a row went: a row changed after the object was read
    // stays and still counts as success, as in delObject.
    return true;
}

} // namespace kr
