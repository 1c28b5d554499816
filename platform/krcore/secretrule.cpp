// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "secretrule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace kr {

// The words of a key: split at separators and where a lower-case letter or digit meets an
// upper-case one ("xApiKey" -> x, api, key), folded to lower case.
static QStringList keyWords(QStringView key)
{
    QStringList words;
    QString word;
    for (const QChar c : key) {
        if (!c.isLetterOrNumber()) {
            if (!word.isEmpty())
                words.append(word);
            word.clear();
            continue;
        }
        if (c.isUpper() && !word.isEmpty() && !word.back().isUpper()) {
            words.append(word);
            word.clear();
        }
        word.append(c);
    }
    if (!word.isEmpty())
        words.append(word);
    for (QString &w : words)
        w = w.toLower();
    return words;
}

bool SecretRule::isSecretKey(QStringView key)
{
    const QStringList words = keyWords(key);
    if (words.isEmpty())
        return false;
    // A flag ("can_use_pin", "is_confirm_pass") or a measure ("pin_length",
    // "min_password_len") tells about a secret without holding one.
    static const QSet<QString> flags{QStringLiteral("is"),   QStringLiteral("has"),
                                     QStringLiteral("can"),  QStringLiteral("use"),
                                     QStringLiteral("need"), QStringLiteral("allow")};
    static const QSet<QString> measures{
        QStringLiteral("len"),     QStringLiteral("length"),   QStringLiteral("size"),
        QStringLiteral("count"),   QStringLiteral("min"),      QStringLiteral("max"),
        QStringLiteral("diff"),    QStringLiteral("live"),     QStringLiteral("lifetime"),
        QStringLiteral("ttl"),     QStringLiteral("expiry"),   QStringLiteral("expires"),
        QStringLiteral("enabled"), QStringLiteral("required"), QStringLiteral("policy"),
        QStringLiteral("type"),    QStringLiteral("id")};
    if (flags.contains(words.constFirst()) || measures.contains(words.constLast()))
        return false;
    // Words that name a secret, also inside a longer word ("dbpassword", "accesstoken").
    static const QLatin1String named[] = {
        QLatin1String("password"),     QLatin1String("passwd"),     QLatin1String("passphrase"),
        QLatin1String("secret"),       QLatin1String("token"),      QLatin1String("credential"),
        QLatin1String("apikey"),       QLatin1String("privatekey"), QLatin1String("pincode"),
        QLatin1String("authorization")};
    // Short words that name a secret only as a whole word ("x_pwd"), some only as the last one
    // ("db_pass", "basic_auth").
    static const QSet<QString> lastWords{QStringLiteral("pass"), QStringLiteral("auth")};
    // Pairs of words: an API, private or SSH key; a PIN code or its hash.
    static const QSet<QString> keyOwners{QStringLiteral("api"), QStringLiteral("private"),
                                         QStringLiteral("ssh"), QStringLiteral("secret")};
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        for (const QLatin1String &part : named) {
            if (word.contains(part))
                return true;
        }
        if (word == QLatin1String("pwd") || (lastWords.contains(word) && i == words.size() - 1))
            return true;
        if (i == 0)
            continue;
        const QString &before = words.at(i - 1);
        if ((word == QLatin1String("key") || word == QLatin1String("keys")) &&
            keyOwners.contains(before))
            return true;
        if (before == QLatin1String("pin") &&
            (word == QLatin1String("code") || word == QLatin1String("hash")))
            return true;
    }
    return false;
}

QString SecretRule::withoutUrlUserInfo(const QString &text)
{
    // scheme://user[:password]@ ; the user info ends at the last "@" before the host's path.
    static const QRegularExpression userInfo(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^/?#@\s"']*@)"));
    if (!text.contains(QLatin1Char('@')))
        return text;
    QString result = text;
    result.replace(userInfo, QStringLiteral("\\1") + QLatin1String(mask) + QLatin1Char('@'));
    return result;
}

QString SecretRule::withoutTextSecrets(const QString &text)
{
    // key=value pairs of a connection string or query ("host=h password='a b'", "PWD=x;",
    // "?token=t&x=1"); a quoted value goes whole.
    static const QRegularExpression pair(QStringLiteral(
        R"((?<![\w.\-])([A-Za-z_][\w.\-]*)(\s*=\s*)('(?:[^'\\]|\\.)*'?|"(?:[^"\\]|\\.)*"?|[^\s;&,'"]*))"));
    QString result;
    qsizetype copied = 0;
    if (text.contains(QLatin1Char('='))) {
        QRegularExpressionMatchIterator it = pair.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.capturedLength(3) == 0 || !isSecretKey(match.capturedView(1)))
                continue;
            result += QStringView(text).mid(copied, match.capturedStart(3) - copied);
            result += QLatin1String(mask);
            copied = match.capturedEnd(3);
        }
    }
    if (copied == 0)
        return withoutUrlUserInfo(text);
    result += QStringView(text).mid(copied);
    return withoutUrlUserInfo(result);
}

QJsonValue SecretRule::redacted(const QJsonValue &value, Form form)
{
    if (value.isString())
        return withoutTextSecrets(value.toString());
    if (value.isArray()) {
        QJsonArray array;
        const QJsonArray source = value.toArray();
        for (const QJsonValue &element : source)
            array.append(redacted(element, form));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object;
    const QJsonObject source = value.toObject();
    for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
        if (!isSecretKey(it.key()) || it.value().isNull())
            object.insert(it.key(), redacted(it.value(), form));
        else if (form == Form::Mask)
            object.insert(it.key(), QLatin1String(mask));
    }
    return object;
}

QString SecretRule::redactedJsonText(const QString &text, Form form)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return withoutTextSecrets(text);
    const QJsonValue value = redacted(
        document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()), form);
    const QJsonDocument written =
        value.isObject() ? QJsonDocument(value.toObject()) : QJsonDocument(value.toArray());
    return QString::fromUtf8(written.toJson(QJsonDocument::Compact));
}

QString SecretRule::withoutValues(const QString &text, const QStringList &secrets)
{
    QString result = text;
    for (const QString &secret : secrets) {
        if (secret.isEmpty())
            continue;
        result.replace(secret, QLatin1String(mask), Qt::CaseInsensitive);
        // A statement cut for a log line may keep a secret's beginning only.
        const qsizetype prefix = 8;
        if (secret.size() > prefix)
            result.replace(secret.left(prefix), QLatin1String(mask), Qt::CaseInsensitive);
    }
    return result;
}

} // namespace kr
