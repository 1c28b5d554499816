// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "httpserverconfig.h"

#include <QByteArray>

#include <http_parser.h>

#include <memory>

class HttpRequest;

// Turns the bytes of one connection into requests, one at a time, with http_parser. After a
// complete request the parser holds further (pipelined) bytes until takeRequest(). Request
// line and headers are bounded by maxRequestSize, bodies by maxRequestSize (maxMultiPartSize
// for multipart bodies). Not thread-safe; used by one connection handler.
class HttpRequestParser
{
public:
    enum class State { NeedMore, Complete, BadRequest, TooLarge };

    explicit HttpRequestParser(const HttpServerConfig &config);
    ~HttpRequestParser();
    HttpRequestParser(const HttpRequestParser &) = delete;
    HttpRequestParser &operator=(const HttpRequestParser &) = delete;

    // Appends bytes and parses as far as the next complete request.
    State feed(const QByteArray &data);
    // Hands out the complete request and goes on with the bytes held back.
    std::unique_ptr<HttpRequest> takeRequest();
    State parse();

    // For the request just taken: whether the connection may stay open.
    bool keepAlive() const { return m_keepAlive; }
    bool isHttp10() const { return m_http10; }
    // True once per request that sent "Expect: 100-continue" and is still waiting for its body.
    bool takeContinueRequest();
    // Bytes of an unfinished request were received.
    bool hasPartialRequest() const;

private:
    static int onMessageBegin(http_parser *parser);
    static int onUrl(http_parser *parser, const char *at, size_t length);
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);

    bool countHeaderBytes(size_t length);
    void commitHeader();
    bool headersComplete();
    bool messageComplete();
    State stateAfter(size_t parsed);

    HttpServerConfig m_config;
    http_parser m_parser;
    http_parser_settings m_settings;
    QByteArray m_buffer;
    std::unique_ptr<HttpRequest> m_request;
    QByteArray m_url;
    QByteArray m_field;
    QByteArray m_value;
    bool m_inValue = false;
    qint64 m_headerBytes = 0;
    qint64 m_bodyLimit = 0;
    bool m_tooLarge = false;
    bool m_complete = false;
    bool m_failed = false;
    bool m_continueRequested = false;
    bool m_keepAlive = true;
    bool m_http10 = false;
    State m_failure = State::BadRequest;
};
