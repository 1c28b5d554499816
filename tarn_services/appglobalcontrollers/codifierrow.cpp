// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "codifierrow.h"

#include <service_global/tarndbapicontroller.h>
#include <tarnapihandler/jsonrpcmessage.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlField>
#include <QSqlRecord>
#include <QUrl>

namespace {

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
    return QJsonValue();
}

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
        if (!record.isNull(column) && columnValue(record, column, &value))
            object.insert(record.fieldName(column), value);
    }
    return object;
}

bool CodifierRow::columnValue(const QSqlRecord &record, int column, QJsonValue *value) const
{
    const QString name = record.fieldName(column);
    const QVariant data = record.value(column);
    if (m_codifier == QLatin1String("skud_services")) {
        if (name == QLatin1String("api_key") || name == QLatin1String("pin_code"))
            return false;
        if (name == QLatin1String("config") && isTextual(data)) {
            *value = parsedWithoutSecrets(data);
            return true;
        }
    } else if (m_codifier == QLatin1String("controllers") && name == QLatin1String("config") &&
               isTextual(data)) {
        // The text form stays: callers parse it themselves.
        const QJsonValue parsed = parsedWithoutSecrets(data);
        *value = parsed.isNull() ? JsonRpcMessage::redactedText(data.toString()) : compactText(parsed);
        return true;
    } else if (m_codifier == QLatin1String("cameras") && name == QLatin1String("image_folder")) {
        *value = withoutUserInfo(data.toString());
        return true;
    } else if (m_codifier == QLatin1String("global_settings") &&
               name == QLatin1String("settings_value") &&
               JsonRpcMessage::isSecretKey(record.value(QStringLiteral("settings_param")).toString())) {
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
    if (value.isObject()) {
        const QJsonObject source = value.toObject();
        QJsonObject object;
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            if (!JsonRpcMessage::isSecretKey(it.key()))
                object.insert(it.key(), withoutSecrets(it.value()));
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array;
        const QJsonArray source = value.toArray();
        for (const QJsonValue &element : source)
            array.append(withoutSecrets(element));
        return array;
    }
    return value;
}

QString CodifierRow::withoutUserInfo(const QString &url)
{
    QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.userInfo().isEmpty())
        return url;
    parsed.setUserInfo(QString());
    return parsed.toString();
}
