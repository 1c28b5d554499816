// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httprequestparser.h"
#include "httprequest.h"

#include <climits>

namespace {

// Turns raw bytes into HttpRequest objects with the http_parser library, whose static callbacks
// find their object through parser->data. feed() appends to m_buffer and parses; the callbacks
// gather target, headers and body, and a finished message pauses the library so that bytes of a
// following request stay buffered. Until takeRequest() collects the finished request, parse() just
// reports Complete. An error is final: later calls return the same failure.
HttpRequestParser *self(http_parser *parser)
{
    return static_cast<HttpRequestParser *>(parser->data);
}

} // namespace

HttpRequestParser::HttpRequestParser(const HttpServerConfig &config) : m_config(config)
{
    http_parser_init(&m_parser, HTTP_REQUEST);
    // The library keeps this address, so the object must stay where it was built.
    m_parser.data = this;
    http_parser_settings_init(&m_settings);
    m_settings.on_message_begin = &HttpRequestParser::onMessageBegin;
    m_settings.on_url = &HttpRequestParser::onUrl;
    m_settings.on_header_field = &HttpRequestParser::onHeaderField;
    m_settings.on_header_value = &HttpRequestParser::onHeaderValue;
    m_settings.on_headers_complete = &HttpRequestParser::onHeadersComplete;
    m_settings.on_body = &HttpRequestParser::onBody;
    m_settings.on_message_complete = &HttpRequestParser::onMessageComplete;
}

HttpRequestParser::~HttpRequestParser() = default;

HttpRequestParser::State HttpRequestParser::feed(const QByteArray &data)
{
    m_buffer.append(data);
    return parse();
}

std::unique_ptr<HttpRequest> HttpRequestParser::takeRequest()
{
    if (!m_complete)
        return nullptr;
    m_complete = false;
    // Undoes the pause set in messageComplete(), so that the next parse() can go on with bytes
    // already buffered.
    http_parser_pause(&m_parser, 0);
    return std::move(m_request);
}

HttpRequestParser::State HttpRequestParser::parse()
{
    if (m_failed)
        return m_failure;
    if (m_complete)
        return State::Complete;
    if (m_buffer.isEmpty())
        return State::NeedMore;
    const size_t parsed =
        http_parser_execute(&m_parser, &m_settings, m_buffer.constData(), size_t(m_buffer.size()));
    return stateAfter(parsed);
}

HttpRequestParser::State HttpRequestParser::stateAfter(size_t parsed)
{
    const http_errno error = HTTP_PARSER_ERRNO(&m_parser);
    if (error == HPE_PAUSED || (error == HPE_OK && m_complete)) {
        // Drops the bytes of this message alone: with two requests of 80 bytes each in the buffer,
        // the second 80 remain.
        m_buffer.remove(0, qsizetype(parsed));
        // After an upgrade or CONNECT the rest is not HTTP any more: serve and close.
        if (m_parser.upgrade)
            m_keepAlive = false;
        return State::Complete;
    }
    if (error == HPE_OK) {
        // With no error and no pause the library has consumed the whole buffer and remembers its
        // position, so partial input must not be fed to it again.
        m_buffer.clear();
        return State::NeedMore;
    }
    m_failed = true;
    m_buffer.clear();
    // The library's error code does not say why a callback stopped it; m_tooLarge tells a size
    // limit from malformed input.
    m_failure = (m_tooLarge || error == HPE_HEADER_OVERFLOW) ? State::TooLarge : State::BadRequest;
    return m_failure;
}

// Reading clears the flag, so a request reports this at most once; when the body has already
// arrived in full, or parsing failed, the answer is false.
bool HttpRequestParser::takeContinueRequest()
{
    const bool requested = m_continueRequested;
    m_continueRequested = false;
    return requested && !m_complete && !m_failed;
}

bool HttpRequestParser::hasPartialRequest() const
{
    return m_request != nullptr || !m_buffer.isEmpty();
}

int HttpRequestParser::onMessageBegin(http_parser *parser)
{
    HttpRequestParser *p = self(parser);
    p->m_request = std::make_unique<HttpRequest>();
    p->m_url.clear();
    p->m_field.clear();
    p->m_value.clear();
    p->m_inValue = false;
    p->m_headerBytes = 0;
    // Set back for each message, as an earlier multipart request may have switched it to
    // maxMultiPartSize.
    p->m_bodyLimit = p->m_config.maxRequestSize;
    p->m_continueRequested = false;
    return 0;
}

int HttpRequestParser::onUrl(http_parser *parser, const char *at, size_t length)
{
    HttpRequestParser *p = self(parser);
    if (!p->countHeaderBytes(length))
        return 1;
    p->m_url.append(at, qsizetype(length));
    return 0;
}

int HttpRequestParser::onHeaderField(http_parser *parser, const char *at, size_t length)
{
    HttpRequestParser *p = self(parser);
    if (!p->countHeaderBytes(length))
        return 1;
    // A name after a value starts a new header, so the pair before it is complete. One name may
    // come in several pieces, which are appended: "Ho" and "st" make "Host".
    if (p->m_inValue)
        p->commitHeader();
    p->m_field.append(at, qsizetype(length));
    return 0;
}

int HttpRequestParser::onHeaderValue(http_parser *parser, const char *at, size_t length)
{
    HttpRequestParser *p = self(parser);
    if (!p->countHeaderBytes(length))
        return 1;
    p->m_inValue = true;
    p->m_value.append(at, qsizetype(length));
    return 0;
}

int HttpRequestParser::onHeadersComplete(http_parser *parser)
{
    // -1 rather than 1, because http_parser takes 1 from this callback to mean that no body
    // follows, not as an error.
    return self(parser)->headersComplete() ? 0 : -1;
}

int HttpRequestParser::onBody(http_parser *parser, const char *at, size_t length)
{
    HttpRequestParser *p = self(parser);
    // Checked before appending: with a limit of 1000 and 900 bytes held, a piece of 200 is
    // refused. This also bounds chunked bodies, which declare no length.
    if (p->m_request->m_body.size() + qint64(length) > p->m_bodyLimit) {
        p->m_tooLarge = true;
        return 1;
    }
    p->m_request->m_body.append(at, qsizetype(length));
    return 0;
}

int HttpRequestParser::onMessageComplete(http_parser *parser)
{
    return self(parser)->messageComplete() ? 0 : 1;
}

// Target, header names and values share one budget of maxRequestSize; the body is counted
// separately against m_bodyLimit.
bool HttpRequestParser::countHeaderBytes(size_t length)
{
    m_headerBytes += qint64(length);
    if (m_headerBytes > m_config.maxRequestSize)
        m_tooLarge = true;
    return !m_tooLarge;
}

void HttpRequestParser::commitHeader()
{
    m_request->m_headers.insert(m_field.toLower(), m_value.trimmed());
    m_field.clear();
    m_value.clear();
    m_inValue = false;
}

bool HttpRequestParser::headersComplete()
{
    // No further name follows the last header to trigger its storing, so it is stored here, before
    // the look-ups below.
    if (!m_field.isEmpty())
        commitHeader();
    HttpRequest &request = *m_request;
    request.m_method = http_method_str(http_method(m_parser.method));
    request.m_version = "HTTP/" + QByteArray::number(m_parser.http_major) + '.' +
                        QByteArray::number(m_parser.http_minor);
    m_http10 = m_parser.http_major == 1 && m_parser.http_minor == 0;
    m_keepAlive = http_should_keep_alive(&m_parser) != 0;

    http_parser_url url;
    http_parser_url_init(&url);
    const bool isConnect = m_parser.method == HTTP_CONNECT;
    if (http_parser_parse_url(m_url.constData(), size_t(m_url.size()), isConnect ? 1 : 0, &url))
        return false;
    auto field = [this, &url](http_parser_url_fields which) {
        if (!(url.field_set & (1 << which)))
            return QByteArray();
        return m_url.mid(url.field_data[which].off, url.field_data[which].len);
    };
    request.decodeTarget(field(UF_PATH), field(UF_QUERY));
    request.parseCookies();

    const QByteArray contentType = request.getHeader("content-type").toLower();
    if (contentType.startsWith("multipart/form-data"))
        m_bodyLimit = m_config.maxMultiPartSize;
    // http_parser sets content_length to ULLONG_MAX when the request has no Content-Length, so
    // that value must not count as a huge body.
    const bool declaredLength = !(m_parser.flags & F_CHUNKED) && m_parser.content_length > 0 &&
                                m_parser.content_length != ULLONG_MAX;
    // Refuses by the declared length, before any of the body is collected.
    if (declaredLength && m_parser.content_length > quint64(m_bodyLimit)) {
        m_tooLarge = true;
        return false;
    }
    const bool hasBody = (m_parser.flags & F_CHUNKED) || declaredLength;
    m_continueRequested =
        hasBody && request.getHeader("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    return true;
}

bool HttpRequestParser::messageComplete()
{
    HttpRequest &request = *m_request;
    const QByteArray contentType = request.getHeader("content-type").toLower();
    // Form fields wait until now because the body may arrive in pieces, and a pair could be cut in
    // two.
    if (contentType.startsWith("application/x-www-form-urlencoded"))
        request.addParameters(request.m_body);
    m_keepAlive = m_keepAlive && http_should_keep_alive(&m_parser) != 0;
    m_complete = true;
    http_parser_pause(&m_parser, 1);
    return true;
}
