// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "jsonrpcmessage.h"

#include "jsonrpcerrorcode.h"
#include "jsonrpckeys.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using JsonRpcKeys::key;

static constexpr char redactedValue[] = "***";

JsonRpcMessage::JsonRpcMessage() = default;

JsonRpcMessage::JsonRpcMessage(const QJsonObject &json) : m_json(json) {}

JsonRpcMessage::~JsonRpcMessage() = default;

QJsonObject JsonRpcMessage::jsonData() const
{
    return m_json;
}

void JsonRpcMessage::setJsonData(const QJsonObject &json)
{
    m_json = json;
}

QString JsonRpcMessage::textData() const
{
    return QString::fromUtf8(QJsonDocument(jsonData()).toJson(QJsonDocument::Compact));
}

QJsonValue JsonRpcMessage::id() const
{
    return m_json.value(key(JsonRpcKeys::id));
}

void JsonRpcMessage::setId(const QJsonValue &id)
{
    m_json.insert(key(JsonRpcKeys::id), id);
}

QJsonObject JsonRpcMessage::makeResponce(const QJsonValue &result, const QJsonValue &id)
{
    return QJsonObject{
        {key(JsonRpcKeys::jsonrpc), key(JsonRpcKeys::jsonrpcVersion)},
        {key(JsonRpcKeys::result), result},
        {key(JsonRpcKeys::id), id.isUndefined() ? QJsonValue() : id},
    };
}

QJsonObject JsonRpcMessage::makeResponce(const QJsonValue &result, const QUuid &id)
{
    return makeResponce(result, uuidToJsonValue(id));
}

QJsonObject JsonRpcMessage::makeErrorResponce(int code, const QString &message, const QString &text,
                                              const QJsonValue &id)
{
    const QJsonObject error{
        {key(JsonRpcKeys::code), code},
        {key(JsonRpcKeys::message), message},
        {key(JsonRpcKeys::data), text},
    };
    return QJsonObject{
        {key(JsonRpcKeys::jsonrpc), key(JsonRpcKeys::jsonrpcVersion)},
        {key(JsonRpcKeys::error), error},
        {key(JsonRpcKeys::id), id.isUndefined() ? QJsonValue() : id},
    };
}

QJsonObject JsonRpcMessage::makeErrorResponce(int code, const QString &message, const QString &text,
                                              const QUuid &id)
{
    return makeErrorResponce(code, message, text, uuidToJsonValue(id));
}

bool JsonRpcMessage::hasError(const QJsonObject &message)
{
    return message.value(key(JsonRpcKeys::error)).isObject();
}

int JsonRpcMessage::errorCode(const QJsonObject &message)
{
    return message.value(key(JsonRpcKeys::error)).toObject().value(key(JsonRpcKeys::code)).toInt();
}

QString JsonRpcMessage::errorMessage(const QJsonObject &message)
{
    return message.value(key(JsonRpcKeys::error))
        .toObject()
        .value(key(JsonRpcKeys::message))
        .toString();
}

QString JsonRpcMessage::errorText(const QJsonObject &message)
{
    return message.value(key(JsonRpcKeys::error))
        .toObject()
        .value(key(JsonRpcKeys::data))
        .toString();
}

int JsonRpcMessage::jsonErrorToHttpStatus(int code)
{
    return ::jsonErrorToHttpStatus(code);
}

QJsonValue JsonRpcMessage::stringToJsonValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == QLatin1String("true"))
        return true;
    if (trimmed == QLatin1String("false"))
        return false;
    if (trimmed == QLatin1String("null"))
        return QJsonValue();
    bool ok = false;
    const qint64 integer = trimmed.toLongLong(&ok);
    // Only numbers that print back unchanged: "007" or "+1" stay text.
    if (ok && QString::number(integer) == trimmed && qAbs(integer) <= (qint64(1) << 53))
        return integer;
    const double number = trimmed.toDouble(&ok);
    if (ok && QString::number(number, 'g', 17) == trimmed)
        return number;
    if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError) {
            if (document.isObject())
                return document.object();
            return document.array();
        }
    }
    return text;
}

QJsonValue JsonRpcMessage::uuidToJsonValue(const QUuid &uuid)
{
    if (uuid.isNull())
        return QJsonValue();
    return uuid.toString(QUuid::WithoutBraces);
}

QJsonValue JsonRpcMessage::variantToJsonValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QJsonValue();
    switch (value.metaType().id()) {
    case QMetaType::QUuid:
        return uuidToJsonValue(value.toUuid());
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        const QVariantList list = value.toList();
        for (const QVariant &item : list)
            array.append(variantToJsonValue(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), variantToJsonValue(it.value()));
        return object;
    }
    case QMetaType::QVariantHash: {
        QJsonObject object;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            object.insert(it.key(), variantToJsonValue(it.value()));
        return object;
    }
    default:
        return QJsonValue::fromVariant(value);
    }
}

bool JsonRpcMessage::isSecretKey(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("api_?key|pass(word|wd)?$|password|token|secret|authorization"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

static QJsonValue redactedValueOf(const QJsonValue &value);

QJsonObject JsonRpcMessage::redactedJson(const QJsonObject &json)
{
    QJsonObject result;
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        if (isSecretKey(it.key()) && !it.value().isNull())
            result.insert(it.key(), QLatin1String(redactedValue));
        else
            result.insert(it.key(), redactedValueOf(it.value()));
    }
    return result;
}

static QJsonValue redactedValueOf(const QJsonValue &value)
{
    if (value.isObject())
        return JsonRpcMessage::redactedJson(value.toObject());
    if (value.isArray()) {
        QJsonArray array;
        const QJsonArray source = value.toArray();
        for (const QJsonValue &item : source)
            array.append(redactedValueOf(item));
        return array;
    }
    return value;
}

QString JsonRpcMessage::redactedText(const QString &jsonText)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(jsonText.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError) {
        if (document.isObject())
            return QString::fromUtf8(
                QJsonDocument(redactedJson(document.object())).toJson(QJsonDocument::Compact));
        if (document.isArray())
            return QString::fromUtf8(QJsonDocument(redactedValueOf(document.array()).toArray())
                                         .toJson(QJsonDocument::Compact));
    }
    // Broken JSON: hide the value after any secret-looking key, quoted or not.
    static const QRegularExpression pattern(
        QStringLiteral(
            "(\"[^\"]*(?:api_?key|pass(?:word|wd)?|token|secret|authorization)[^\"]*\"\\s*:\\s*)"
            "(\"(?:[^\"\\\\]|\\\\.)*\"?|[^,}\\]\\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QString result = jsonText;
    result.replace(pattern, QStringLiteral("\\1\"***\""));
    return result;
}
