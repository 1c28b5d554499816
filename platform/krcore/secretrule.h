// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace kr {

// The one rule for what never leaves the service in clear: in API answers, notifications and
// log lines. A key is secret when its name, folded to lower case with every separator left
// out, names a password, a PIN, a key, a token, a secret or credentials ("Api-Key", "pin_code",
// "privateKey", "X-Auth-Token"); the user info of a URL ("postgresql://u:p@host/db") is
// secret wherever it stands. Stateless and thread-safe.
class KRCORE_EXPORT SecretRule
{
public:
    static constexpr char mask[] = "***";

    enum class Form { Mask, Drop };

    static bool isSecretKey(QStringView key);
    // Every URL's user info replaced by the mask ("postgresql://***@host/db").
    static QString withoutUrlUserInfo(const QString &text);
    // Objects at any depth lose the values of their secret keys (masked, or the keys
    // dropped); every string loses its URL user info.
    static QJsonValue redacted(const QJsonValue &value, Form form = Form::Mask);
    // A JSON text redacted the same way and written compact; a text that is no JSON loses its
    // URL user info only.
    static QString redactedJsonText(const QString &text, Form form = Form::Mask);
    // Every occurrence of each value (ignoring case), and of its first eight characters, masked:
    // for a text that may quote a statement's bound secrets (a driver's error text).
    static QString withoutValues(const QString &text, const QStringList &secrets);
};

} // namespace kr
