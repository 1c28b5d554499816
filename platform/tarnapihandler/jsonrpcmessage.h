// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <QVariant>

// Base of the JSON-RPC 2.0 messages: one JSON object. A plain value type; the static helpers
// are thread-safe.
class TARNAPIHANDLER_EXPORT JsonRpcMessage
{
public:
    JsonRpcMessage();
    explicit JsonRpcMessage(const QJsonObject &json);
    virtual ~JsonRpcMessage();
    JsonRpcMessage(const JsonRpcMessage &) = default;
    JsonRpcMessage &operator=(const JsonRpcMessage &) = default;

    virtual QJsonObject jsonData() const;
    virtual void setJsonData(const QJsonObject &json);
    // Compact JSON text of jsonData().
    QString textData() const;

    QJsonValue id() const;
    void setId(const QJsonValue &id);

    // {"jsonrpc": "2.0", "result": result, "id": id}
    static QJsonObject makeResponce(const QJsonValue &result, const QJsonValue &id);
    static QJsonObject makeResponce(const QJsonValue &result, const QUuid &id);
    // {"jsonrpc": "2.0", "error": {"code", "message", "data": text}, "id": id}
    static QJsonObject makeErrorResponce(int code, const QString &message, const QString &text,
                                         const QJsonValue &id);
    static QJsonObject makeErrorResponce(int code, const QString &message, const QString &text,
                                         const QUuid &id);

    static bool hasError(const QJsonObject &message);
    // 0 when the message carries no error.
    static int errorCode(const QJsonObject &message);
    static QString errorMessage(const QJsonObject &message);
    static QString errorText(const QJsonObject &message);
    static int jsonErrorToHttpStatus(int code);

    // A query-string value as JSON: true/false, null, integers and decimals that print back
    // unchanged, JSON objects and arrays; anything else stays text.
    static QJsonValue stringToJsonValue(const QString &text);
    // Like QJsonValue::fromVariant, with UUIDs without braces (null UUID: null), date-times in
    // ISO 8601 with milliseconds and nested lists and maps converted the same way.
    static QJsonValue variantToJsonValue(const QVariant &value);
    // UUID text without braces, or null for a null UUID.
    static QJsonValue uuidToJsonValue(const QUuid &uuid);

    // Copies for logging with the values of secret keys (kr::SecretRule: passwords, PINs,
    // keys, tokens, secrets, credentials) replaced by "***" and the user info of URLs masked,
    // in nested objects and arrays as well.
    static QJsonObject redactedJson(const QJsonObject &json);
    // The same for a JSON text; text that is no JSON is redacted by pattern (keys in double,
    // single or no quotes, followed by ':' or '=').
    static QString redactedText(const QString &jsonText);
    // kr::SecretRule: key names compare without case and separators.
    static bool isSecretKey(const QString &key);

    // What a log line may quote of a request: at most maxLogQuoteBytes of its UTF-8 text,
    // followed by the original size when it was cut.
    static constexpr qsizetype maxLogQuoteBytes = 4096;
    // The quote of a client's mistake that needs no more than a look (an unknown method).
    static constexpr qsizetype shortLogQuoteBytes = 256;
    static QString logQuote(const QByteArray &utf8, qsizetype maxBytes = maxLogQuoteBytes);
    // The redacted form of a request for a log line, cut as logQuote() does.
    static QString redactedLogQuote(const QJsonObject &json);
    static QString redactedLogQuote(const QString &text);
    // The same for a request received as sourceBytes of text, cut before it is redacted and
    // written: its cost follows the quote, not the request. The note states sourceBytes.
    static QString redactedLogQuote(const QJsonObject &json, qsizetype sourceBytes,
                                    qsizetype maxBytes = maxLogQuoteBytes);

protected:
    QJsonObject m_json;
};
