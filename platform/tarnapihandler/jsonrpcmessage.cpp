// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "jsonrpcmessage.h"

#include "jsonrpcerrorcode.h"
#include "jsonrpckeys.h"

#include <krcore/secretrule.h>

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

using JsonRpcKeys::key;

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

// Goes through the virtual jsonData(), so a subclass that overrides it decides what is written.
QString JsonRpcMessage::textData() const
{
    return QString::fromUtf8(QJsonDocument(jsonData()).toJson(QJsonDocument::Compact));
}

// Undefined when the message has no "id" member, which differs from an "id" that is null.
QJsonValue JsonRpcMessage::id() const
{
    return m_json.value(key(JsonRpcKeys::id));
}

// An undefined id removes the member, as QJsonObject::insert() does for undefined values; the
// static makers below write null instead.
void JsonRpcMessage::setId(const QJsonValue &id)
{
    m_json.insert(key(JsonRpcKeys::id), id);
}

// QJsonObject leaves out a member whose value is undefined, so a missing id is turned into null to
// keep "id" in the answer.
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

// Only an object counts: a message with "error": null has no error.
bool JsonRpcMessage::hasError(const QJsonObject &message)
{
    return message.value(key(JsonRpcKeys::error)).isObject();
}

// Each step of the chain falls back to an empty value, so a missing or mistyped member ends as 0
// instead of needing a check of its own.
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

// The leading :: picks the free function; without it the name would find this member and call
// itself without end.
int JsonRpcMessage::jsonErrorToHttpStatus(int code)
{
    return ::jsonErrorToHttpStatus(code);
}

// Tries literals, integers, decimals and then JSON on the trimmed text, and takes the first that
// fits. So " 5 " becomes the number 5, while text that fits nothing is returned with its blanks.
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
    // A decimal passes only when 17 significant digits print the same text: "0.5" becomes a
    // number, while "1.50" prints as "1.5" and stays text, as does "0.1", which prints as
    // "0.10000000000000001".
    const double number = trimmed.toDouble(&ok);
    if (ok && QString::number(number, 'g', 17) == trimmed)
        return number;
    // Text that only looks like JSON, such as "[draft", fails to parse and falls through to be
    // returned as text.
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
    // Catches typed nulls too: a variant typed as a date but null would otherwise reach its case
    // below and come out as an empty text.
    if (!value.isValid() || value.isNull())
        return QJsonValue();
    switch (value.metaType().id()) {
    case QMetaType::QUuid:
        return uuidToJsonValue(value.toUuid());
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    // Containers are converted element by element through this same function, so a UUID or a date
    // deep inside a list or a map follows the rules above. QJsonValue::fromVariant() sees only the
    // types without a case of their own.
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
    return kr::SecretRule::isSecretKey(name);
}

QJsonObject JsonRpcMessage::redactedJson(const QJsonObject &json)
{
    return kr::SecretRule::redacted(json).toObject();
}

// Serves redactedText() for arrays, which redactedJson() does not take.
static QJsonValue redactedValueOf(const QJsonValue &value)
{
    return kr::SecretRule::redacted(value);
}

// Text that is no JSON: every "key: value" or "key=value" whose key looks secret loses its
// value. Keys may be in double, single or no quotes; an unquoted value runs to the next
// separator, so "Authorization: Bearer x" hides "Bearer x" whole. Values of other keys are
// searched as well (a secret may hide in a quoted text).
static QString redactedByPattern(const QString &text)
{
    // Group 1 is the key's opening quote, which \1 requires again after the key; 2 is the key, 3
    // the separator with its blanks, 4 the value. In password=abc&x=1 group 4 is abc, giving
    // password=***&x=1. The closing quote of a value is optional, so one cut off in the middle is
    // still matched to its end.
    static const QRegularExpression pattern(QStringLiteral(
        R"((["']?)([\w.\-]+)\1(\s*[:=]\s*)("(?:[^"\\]|\\.)*"?|'(?:[^'\\]|\\.)*'?|[^,;&{}\[\]"'\r\n]+))"));
    QString result;
    // Marks how far the text has been handed to the result, while offset marks where the next
    // search starts. They part when a key is not secret: the search moves on, but its text is
    // copied later.
    qsizetype copied = 0;
    qsizetype offset = 0;
    for (;;) {
        const QRegularExpressionMatch match = pattern.match(text, offset);
        if (!match.hasMatch())
            break;
        if (!JsonRpcMessage::isSecretKey(match.captured(2))) {
            // Resumes at the value, not after it: in note="token=abc" the first match is note, and
            // the next search finds token inside the quotes. The key has at least one character,
            // so the offset grows and the loop ends.
            offset = match.capturedEnd(3);
            continue;
        }
        const QString value = match.captured(4);
        // The value is never empty here: each alternative of group 4 takes at least one character.
        const QChar quote = value.front();
        const bool quoted = quote == QLatin1Char('"') || quote == QLatin1Char('\'');
        result += QStringView(text).mid(copied, match.capturedStart(4) - copied);
        if (quoted)
            result += quote;
        result += QLatin1String(kr::SecretRule::mask);
        if (quoted)
            result += quote;
        // Both marks jump past the secret, so none of it is copied or searched again.
        copied = offset = match.capturedEnd(4);
    }
    result += QStringView(text).mid(copied);
    return kr::SecretRule::withoutUrlUserInfo(result);
}

// JSON is parsed, masked and written anew in compact form, so blanks and the order of keys may
// differ from the given text.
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
    return redactedByPattern(jsonText);
}

// Where a UTF-8 text is cut for a log line: before a continuation byte, so no character splits.
static qsizetype logCut(const QByteArray &utf8,
                        qsizetype maxBytes = JsonRpcMessage::maxLogQuoteBytes)
{
    // The text must be longer than maxBytes, since the byte at that index is read; callers check
    // this first. With maxBytes 256 and a two-byte letter in bytes 255 and 256, end drops to 255
    // and the letter is left out whole.
    qsizetype end = maxBytes;
    while (end > 0 && (uchar(utf8.at(end)) & 0xC0) == 0x80)
        --end;
    return end;
}

static QString cutNote(qsizetype size)
{
    return QStringLiteral("... (%1 bytes in all)").arg(size);
}

// Masks nothing itself: redactedLogQuote() hides the secrets before it passes its text here.
QString JsonRpcMessage::logQuote(const QByteArray &utf8, qsizetype maxBytes)
{
    if (utf8.size() <= maxBytes)
        return QString::fromUtf8(utf8);
    return QString::fromUtf8(utf8.constData(), logCut(utf8, maxBytes)) + cutNote(utf8.size());
}

QString JsonRpcMessage::redactedLogQuote(const QJsonObject &json)
{
    return logQuote(QJsonDocument(redactedJson(json)).toJson(QJsonDocument::Compact));
}

// A copy of a value that writes to little more than *room bytes: long strings are cut, objects
// and arrays end early (objects in key order, as they are written). A key that does not fit
// ends the copy, so a secret's key is never cut from its value.
static QJsonValue boundedForLog(const QJsonValue &value, qsizetype *room, bool *cut)
{
    switch (value.type()) {
    case QJsonValue::String: {
        QString text = value.toString();
        // Counts UTF-16 units, not bytes, so the room is an estimate; redactedLogQuote() measures
        // the written text again.
        if (text.size() > *room) {
            *cut = true;
            // User info is hidden before the cut, which could leave a part no pattern knows.
            constexpr qsizetype userInfoWindow = 512;
            // The extra 512 characters let user info that crosses the cut be recognised before the
            // text is shortened to the room left. The lower bound of 0 matters because
            // QString::left() returns the whole string for a negative length.
            text = kr::SecretRule::withoutUrlUserInfo(
                       text.left(std::max<qsizetype>(*room, 0) + userInfoWindow))
                       .left(std::max<qsizetype>(*room, 0));
        }
        *room -= text.size() + 2;
        return text;
    }
    case QJsonValue::Array: {
        QJsonArray copy;
        const QJsonArray source = value.toArray();
        for (const QJsonValue &element : source) {
            if (*room <= 0) {
                *cut = true;
                break;
            }
            copy.append(boundedForLog(element, room, cut));
            // Pays for the comma, so even empty elements use up room and a long array ends.
            --*room;
        }
        return copy;
    }
    case QJsonValue::Object: {
        QJsonObject copy;
        const QJsonObject source = value.toObject();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            // The 4 stands for two quotes, a colon and a comma: the key "id" needs 6, and with 5
            // left the object ends before it.
            if (*room < it.key().size() + 4) {
                *cut = true;
                break;
            }
            *room -= it.key().size() + 4;
            copy.insert(it.key(), boundedForLog(it.value(), room, cut));
        }
        return copy;
    }
    default:
        *room -= 24; // a number's or literal's most
        return value;
    }
}

// Bounds the copy first and masks it after; keys stay whole beside their values, so secrets are
// still recognised by name.
QString JsonRpcMessage::redactedLogQuote(const QJsonObject &json, qsizetype sourceBytes,
                                         qsizetype maxBytes)
{
    qsizetype room = maxBytes;
    bool cut = false;
    const QJsonObject bounded = boundedForLog(json, &room, &cut).toObject();
    const QByteArray utf8 = QJsonDocument(redactedJson(bounded)).toJson(QJsonDocument::Compact);
    if (!cut && utf8.size() <= maxBytes)
        return QString::fromUtf8(utf8);
    // Something was dropped although the rest fits, so the note is still due. The last return
    // handles text that outgrew the estimate: 300 two-byte letters count as 300 in the room but
    // write 600 bytes, over a limit of 512.
    if (utf8.size() <= maxBytes)
        return QString::fromUtf8(utf8) + cutNote(sourceBytes);
    return QString::fromUtf8(utf8.constData(), logCut(utf8, maxBytes)) + cutNote(sourceBytes);
}

QString JsonRpcMessage::redactedLogQuote(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // Only a text quoted whole goes to the JSON parser; a cut one has lost its end and would not
    // parse, so it is masked by pattern.
    if (utf8.size() <= maxLogQuoteBytes)
        return redactedText(text);
    // Cut first: a value that runs past the cut is hidden by the pattern all the same.
    return redactedByPattern(QString::fromUtf8(utf8.constData(), logCut(utf8))) +
           cutNote(utf8.size());
}
