// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "codifierrow.h"

#include <krcore/secretrule.h>
#include <service_global/tarndbapicontroller.h>
#include <tarnapihandler/jsonrpcmessage.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlField>
#include <QSqlRecord>

namespace {

// Turns one database record into the JSON object of a list's answer. toJson passes over null
// columns and asks columnValue for the others; columnValue applies the rules against secrets
// first, then encodes binary columns, and converts what is left in the common way. The rules go by
// list name and column name, so an alias in a SQL text has to keep the name its rule expects.
bool isTextual(const QVariant &value)
{
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

// A stored JSON object or array without its secrets; null for any other text.
QJsonValue parsedWithoutSecrets(const QVariant &value)
{
    const QJsonDocument document = QJsonDocument::fromJson(
        value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8());
    if (document.isObject())
        return CodifierRow::withoutSecrets(document.object());
    if (document.isArray())
        return CodifierRow::withoutSecrets(document.array());
    // Callers treat this null differently: skud_services sends it as it is, controllers falls back
    // to the redacted text.
    return QJsonValue();
}

// Expects an object or an array; any other value would come out as {}.
QString compactText(const QJsonValue &value)
{
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

} // namespace

CodifierRow::CodifierRow(const QString &codifier, const QSet<QString> &binaryFields)
    : m_codifier(codifier), m_binaryFields(binaryFields)
{
}

QJsonObject CodifierRow::toJson(const QSqlRecord &record) const
{
    QJsonObject object;
    for (int column = 0; column < record.count(); ++column) {
        QJsonValue value;
        // If two columns share a name, as a join can produce, the later one that is sent replaces
        // the earlier.
        if (!record.isNull(column) && columnValue(record, column, &value))
            object.insert(record.fieldName(column), value);
    }
    return object;
}

bool CodifierRow::columnValue(const QSqlRecord &record, int column, QJsonValue *value) const
{
    const QString name = record.fieldName(column);
    const QVariant data = record.value(column);
    const bool secretsInside =
        m_codifier == QLatin1String("skud_services") || m_codifier == QLatin1String("controllers");
    // The whole column is dropped by its name, before its content is looked at.
    if (secretsInside && kr::SecretRule::isSecretKey(name))
        return false;
    if (m_codifier == QLatin1String("skud_services")) {
        // A config that is not text passes on to the common conversion below.
        if (name == QLatin1String("config") && isTextual(data)) {
            *value = parsedWithoutSecrets(data);
            return true;
        }
    } else if (m_codifier == QLatin1String("controllers") && name == QLatin1String("config") &&
               isTextual(data)) {
        // The text form stays: callers parse it themselves.
        const QJsonValue parsed = parsedWithoutSecrets(data);
        *value =
            parsed.isNull()
                ? kr::SecretRule::withoutUrlUserInfo(JsonRpcMessage::redactedText(data.toString()))
                : compactText(parsed);
        return true;
    } else if (m_codifier == QLatin1String("cameras") && name == QLatin1String("image_folder")) {
        *value = kr::SecretRule::withoutUrlUserInfo(data.toString());
        return true;
    } else if (m_codifier == QLatin1String("global_settings") &&
               name == QLatin1String("settings_value") &&
               kr::SecretRule::isSecretKey(
                   record.value(QStringLiteral("settings_param")).toString())) {
        // The decision rests on another column of the same row: settings_param names the setting.
        // The row is still sent, without its value.
        return false;
    }
    if (m_binaryFields.contains(name)) {
        // Base64: a byte array as JSON text would lose every byte that is not UTF-8.
        *value = QString::fromLatin1(data.toByteArray().toBase64());
        return true;
    }
    *value = TarnDbApiController::variantToJsonValue(data);
    return true;
}

QJsonValue CodifierRow::withoutSecrets(const QJsonValue &value)
{
    return kr::SecretRule::redacted(value, kr::SecretRule::Form::Drop);
}
