// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "secretrule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace kr {

bool SecretRule::isSecretKey(QStringView key)
{
    QString folded;
    folded.reserve(key.size());
    for (const QChar c : key) {
        if (c.isLetterOrNumber())
            folded.append(c.toLower());
    }
    static const QLatin1String parts[] = {
        QLatin1String("password"), QLatin1String("passwd"), QLatin1String("secret"),
        QLatin1String("token"),    QLatin1String("auth"),   QLatin1String("credential"),
        QLatin1String("apikey"),   QLatin1String("privatekey"),
    };
    for (const QLatin1String &part : parts) {
        if (folded.contains(part))
            return true;
    }
    // "pin", "pin_code", "PinHash"; "can_use_pin" only says whether a PIN may be used.
    if (folded.startsWith(QLatin1String("pin")) || folded.endsWith(QLatin1String("pincode")))
        return true;
    return folded.endsWith(QLatin1String("key")) || folded.endsWith(QLatin1String("keys")) ||
           folded.endsWith(QLatin1String("pass")) || folded == QLatin1String("pwd");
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

QJsonValue SecretRule::redacted(const QJsonValue &value, Form form)
{
    if (value.isString())
        return withoutUrlUserInfo(value.toString());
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
        return withoutUrlUserInfo(text);
    const QJsonValue value =
        redacted(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()),
                 form);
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
