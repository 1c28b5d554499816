// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace kr {

// The one rule for what never leaves the service in clear: in API answers, notifications and
// log lines. A key is secret when its words name a password, a PIN code, an API, private or
// SSH key, a token, a secret or credentials ("Api-Key", "pin_code", "privateKey", "x_pwd",
// "X-Auth-Token"); a GPIO "pin", a "sort_key", an "author" or a "pin_length" is no secret. The
// user info of a URL ("postgresql://u:p@host/db") and a secret key's value inside a connection
// string ("host=h password=p") are secret wherever they stand. Stateless and thread-safe.
class KRCORE_EXPORT SecretRule
{
public:
    static constexpr char mask[] = "***";

    enum class Form { Mask, Drop };

    static bool isSecretKey(QStringView key);
    // Every URL's user info replaced by the mask ("postgresql://***@host/db").
    static QString withoutUrlUserInfo(const QString &text);
    // The URL user info and the values of secret keys in key=value pairs ("password=p",
    // "PWD=p;") of a text replaced by the mask.
    static QString withoutTextSecrets(const QString &text);
    // Objects at any depth lose the values of their secret keys (masked, or the keys
    // dropped); every string loses its URL user info and its key=value secrets.
    static QJsonValue redacted(const QJsonValue &value, Form form = Form::Mask);
    // A JSON text redacted the same way and written compact; a text that is no JSON loses its
    // URL user info and key=value secrets only.
    static QString redactedJsonText(const QString &text, Form form = Form::Mask);
    // Every occurrence of each value (ignoring case), and of its first eight characters, masked:
    // for a text that may quote a statement's bound secrets (a driver's error text).
    static QString withoutValues(const QString &text, const QStringList &secrets);
};

} // namespace kr
