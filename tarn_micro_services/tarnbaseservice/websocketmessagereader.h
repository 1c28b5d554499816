// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QString>

// Turns a WebSocket text message into a JSON-RPC request: parses it, checks it, marks the
// client's address and quotes it for the log where a refusal may need the quote. What is
// refused here is logged here and comes back as the answer to send. Thread-safe: the server
// reads large messages on other threads than its own, where passages are decided.
class WebSocketMessageReader
{
public:
    struct Read
    {
        QJsonObject request; // checked, with the client's address; empty when refused
        QJsonObject answer;  // the error answer of a refused message
        QString method;      // lower case
        QString quote;       // the request's short log quote; null when not made yet
        qsizetype bytes = 0; // size of the message as UTF-8

        bool isRefused() const { return !answer.isEmpty(); }
        // The request's log quote, made now.
        QString logQuote() const;
        // The short quote, made now when it was not made where the message was read.
        QString shortLogQuote() const;
    };

    // withQuote: make the short quote of a request whose method no controller serves.
    static Read read(const QString &message, const QHostAddress &peer, bool withQuote);
};
