// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "websocketmessagereader.h"

#include "basecontrollers/tarnapicontrollerscollection.h"

#include <tarnapihandler/jsonrpcchecker.h>
#include <tarnapihandler/jsonrpcerrorcode.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>

#include <QCoreApplication>
#include <QJsonDocument>

// A message goes through parsing, the request check, the address stamp and the method lookup in
// turn, and the first of these to refuse it ends the read with an error answer. The quote
// functions build from the request and byte count kept in Read, so they need no copy of the
// message text. A refused message has its request emptied, so a caller looks at isRefused() before
// using the request.
QString WebSocketMessageReader::Read::logQuote() const
{
    return JsonRpcMessage::redactedLogQuote(request, bytes);
}

QString WebSocketMessageReader::Read::shortLogQuote() const
{
    // Null, not empty, means the quote was not made, so a quote made by read() is returned as it
    // is.
    return quote.isNull() ? JsonRpcMessage::redactedLogQuote(request, bytes,
                                                             JsonRpcMessage::shortLogQuoteBytes)
                          : quote;
}

WebSocketMessageReader::Read WebSocketMessageReader::read(const QString &message,
                                                          const QHostAddress &peer, bool withQuote)
{
    Read result;
    QJsonParseError error;
    {
        // The UTF-8 copy lives only in this block and is freed before the checks. Its size can
        // exceed the QString's length: one Cyrillic letter counts 1 there and 2 here.
        const QByteArray utf8 = message.toUtf8();
        result.bytes = utf8.size();
        // The document goes here, so the request is its only holder and takes the address
        // without a copy.
        result.request = QJsonDocument::fromJson(utf8, &error).object();
    }
    // Only broken JSON stops here. An array such as [1,2] parses without error, gives an empty
    // object and is left to the request check below.
    if (error.error != QJsonParseError::NoError) {
        result.request = QJsonObject();
        result.answer = JsonRpcMessage::makeErrorResponce(
            JsonRpcErrorCode::ParseError, QStringLiteral("Parse error"),
            QCoreApplication::translate("TarnBaseWebSocketServer",
                                        "Ошибка при разборе запроса (%1)")
                .arg(error.errorString()),
            QJsonValue());
        // Secrets in text that is no JSON are hidden by pattern.
        qCritical().noquote() << error.errorString() + QStringLiteral(", \nrequest json: \n") +
                                     JsonRpcMessage::redactedLogQuote(message);
        return result;
    }
    QString errorText;
    if (!JsonRpcChecker::checkJsonRpcRequest(result.request, &result.answer, &errorText)) {
        qCritical().noquote() << errorText + QStringLiteral(", \nrequest json: \n") +
                                     JsonRpcMessage::redactedLogQuote(result.request, result.bytes);
        // Emptied only after the log line above, which quotes the request.
        result.request = QJsonObject();
        return result;
    }
    JsonRpcRequest::setClientPeerAddress(&result.request, peer);
    result.method = result.request.value(QStringLiteral("method")).toString().toLower();
    const TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance();
    // Without a registry no method counts as served, so the quote is made.
    if (withQuote && !(registry && registry->isControllerAvailable(result.method, QString())))
        result.quote = JsonRpcMessage::redactedLogQuote(result.request, result.bytes,
                                                        JsonRpcMessage::shortLogQuoteBytes);
    return result;
}
