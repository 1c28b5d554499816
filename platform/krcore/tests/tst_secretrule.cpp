// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/secretrule.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using kr::SecretRule;

// Checks how secrets are recognised and hidden in keys, free texts and JSON. A key is judged by
// its name alone, and that judgement shows again in the texts and JSON values, where "***" takes
// the place of a secret or the member is dropped. The rows come in pairs of look-alikes: what must
// be hidden stands against what must stay readable. The tests share no state and can run in any
// order.
class tst_SecretRule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keys_data();
    void keys();
    void urls_data();
    void urls();
    void nestedValues_data();
    void nestedValues();
    void valuesInAText();
};

void tst_SecretRule::keys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("secret");
    // The true rows cover snake case, camel case, dashes and capitals. The false rows are near
    // misses: "pin_code" is secret but "relay_pin" is a GPIO number, "api_key" is secret but
    // "sort_key" is not, and "author" or "passage" merely begin like a secret word. A looser rule
    // that searches for parts of words would break them.
    const QList<std::pair<const char *, bool>> rows{
        {"password", true},
        {"Password", true},
        {"smtp_password", true},
        {"passwd", true},
        {"pwd", true},
        {"db_pass", true},
        {"pin_code", true},
        {"pincode", true},
        {"PinHash", true},
        {"x_pwd", true},
        {"pwd_hash", true},
        {"passphrase", true},
        {"dbPassword", true},
        {"APIKey", true},
        {"basic_auth", true},
        {"secrets", true},
        {"password_hash", true},
        {"service_pin_code", true},
        {"pinCode", true},
        {"user_pin_code", true},
        {"api_key", true},
        {"apiKey", true},
        {"Api-Key", true},
        {"X-Api-Key", true},
        {"private_key", true},
        {"privateKey", true},
        {"ssh_keys", true},
        {"token", true},
        {"X-Auth-Token", true},
        {"access_token", true},
        {"secret", true},
        {"client_secret", true},
        {"credentials", true},
        {"Credential", true},
        {"authorization", true},
        {"can_use_pin", false},
        {"name", false},
        {"host", false},
        {"pin", false},
        {"PIN", false},
        {"relay_pin", false},
        {"led_red_pin", false},
        {"sort_key", false},
        {"hotkey", false},
        {"primary_key", false},
        {"author", false},
        {"auth_event_type_id", false},
        {"pin_length", false},
        {"min_password_len", false},
        {"password_live", false},
        {"is_confirm_pass", false},
        {"passage", false},
        {"keys", false},
        {"port", false},
        {"service_uuid", false},
        {"use_confirm_pass_sensor", false},
        {"passage_timeout", false},
        {"config", false},
        {"", false},
    };
    // An empty key gets the row name "empty" so that a failure can be told apart; the key under
    // test stays empty.
    for (const auto &[key, secret] : rows)
        QTest::newRow(*key ? key : "empty") << QString::fromLatin1(key) << secret;
}

void tst_SecretRule::keys()
{
    QFETCH(QString, key);
    QFETCH(bool, secret);
    QCOMPARE(SecretRule::isSecretKey(key), secret);
}

void tst_SecretRule::urls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // User and password together become one mask, so the result does not even tell that there was
    // a password.
    QTest::newRow("user and password") << "postgresql://u:p@host/db"
                                       << "postgresql://***@host/db";
    // A user name without a password is hidden too, while host, port and path stay.
    QTest::newRow("user only") << "http://admin@10.0.0.5:8080/a"
                               << "http://***@10.0.0.5:8080/a";
    // The @ comes after the first slash of the path, so it does not end a user info and nothing is
    // masked.
    QTest::newRow("no user info") << "http://10.0.0.5:8080/a@b"
                                  << "http://10.0.0.5:8080/a@b";
    QTest::newRow("inside a text") << "connect to ws://x:y@h:1/p failed"
                                   << "connect to ws://***@h:1/p failed";
    // Each URL is masked on its own; a greedy match up to the last @ would swallow the first host.
    QTest::newRow("two urls") << "a://u:1@h b://v:2@k"
                              << "a://***@h b://***@k";
    // Without a scheme in front, the part before the @ is not taken for user info.
    QTest::newRow("mail address stays") << "ops@example.org"
                                        << "ops@example.org";
    // In key=value pairs only the value of a secret key is masked, so the user name stays here,
    // unlike in a URL.
    QTest::newRow("libpq connection string") << "host=h user=u password=s1 dbname=d"
                                             << "host=h user=u password=*** dbname=d";
    // The mask covers the quoted value with its blank and both quotes; stopping at the blank would
    // leave "b'" in the text.
    QTest::newRow("quoted password") << "host=h password='a b' port=1"
                                     << "host=h password=*** port=1";
    // Here the semicolon ends the value, and the key is found in capitals.
    QTest::newRow("odbc") << "Server=s;UID=u;PWD=s2;Database=d"
                          << "Server=s;UID=u;PWD=***;Database=d";
    // The ampersand ends the value, so x=1 is kept.
    QTest::newRow("query token") << "http://h/a?token=t1&x=1"
                                 << "http://h/a?token=***&x=1";
    // The pairs follow the same key rule as keys(): a bare "pin" and "sort_key" are not secret.
    QTest::newRow("plain pairs stay") << "pin=13 sort_key=2"
                                      << "pin=13 sort_key=2";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_SecretRule::urls()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(SecretRule::withoutTextSecrets(text), expected);
    // withoutUrlUserInfo() handles only the URL part. Rows without an equals sign hold no
    // key=value pair, so there both functions must agree.
    if (!text.contains(QLatin1Char('=')))
        QCOMPARE(SecretRule::withoutUrlUserInfo(text), expected);
}

void tst_SecretRule::nestedValues_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("masked");
    QTest::addColumn<QByteArray>("dropped");
    // The number 1234 becomes the string "***", so a masked value can change its type. The members
    // come back sorted by name because QJsonObject keeps them that way.
    QTest::newRow("flat") << QByteArray(R"({"pin_code":1234,"name":"n"})")
                          << QByteArray(R"({"name":"n","pin_code":"***"})")
                          << QByteArray(R"({"name":"n"})");
    // The search goes down through arrays and objects; dropping removes just the secret member and
    // leaves its neighbour "c".
    QTest::newRow("nested in arrays and objects")
        << QByteArray(R"({"a":[{"b":{"Private-Key":"k","c":1}}]})")
        << QByteArray(R"({"a":[{"b":{"Private-Key":"***","c":1}}]})")
        << QByteArray(R"({"a":[{"b":{"c":1}}]})");
    // A secret key hides its whole value, so the object below it is replaced at once and its
    // harmless looking members are not shown.
    QTest::newRow("secret object whole")
        << QByteArray(R"({"credentials":{"user":"u","x":"y"}})")
        << QByteArray(R"({"credentials":"***"})") << QByteArray(R"({})");
    // The key "db" is not secret, so even the dropping form keeps the member and only masks inside
    // its text.
    QTest::newRow("url user info in a value") << QByteArray(R"({"db":"postgresql://u:p@h/d"})")
                                              << QByteArray(R"({"db":"postgresql://***@h/d"})")
                                              << QByteArray(R"({"db":"postgresql://***@h/d"})");
    QTest::newRow("GPIO pins and other look-alikes keep their values")
        << QByteArray(R"({"relay_pin":{"pin":13},"sort_key":1,"author":"a","pin_length":4})")
        << QByteArray(R"({"author":"a","pin_length":4,"relay_pin":{"pin":13},"sort_key":1})")
        << QByteArray(R"({"author":"a","pin_length":4,"relay_pin":{"pin":13},"sort_key":1})");
    // Both rules meet here: "db" stays with its password masked, while "x_pwd" is masked or
    // dropped as a whole.
    QTest::newRow("connection string in a value")
        << QByteArray(R"({"db":"host=h user=u password=s1","x_pwd":"s2"})")
        << QByteArray(R"({"db":"host=h user=u password=***","x_pwd":"***"})")
        << QByteArray(R"({"db":"host=h user=u password=***"})");
    // A null holds nothing to hide, so it is neither masked nor dropped, which still shows that no
    // value was set.
    QTest::newRow("null secret stays null")
        << QByteArray(R"({"token":null})") << QByteArray(R"({"token":null})")
        << QByteArray(R"({"token":null})");
}

void tst_SecretRule::nestedValues()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, masked);
    QFETCH(QByteArray, dropped);
    const QString text = QString::fromUtf8(json);
    QCOMPARE(SecretRule::redactedJsonText(text).toUtf8(), masked);
    QCOMPARE(SecretRule::redactedJsonText(text, SecretRule::Form::Drop).toUtf8(), dropped);
    // The same input goes through the object form as well; compact output makes it comparable byte
    // for byte with the text form.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    QCOMPARE(QJsonDocument(SecretRule::redacted(object).toObject()).toJson(QJsonDocument::Compact),
             masked);
}

void tst_SecretRule::valuesInAText()
{
    const QString key = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    QCOMPARE(SecretRule::withoutValues(QStringLiteral("no key %1 here").arg(key), {key}),
             QStringLiteral("no key *** here"));
    // The first eight characters of the value, in capitals, are still recognised, so a shortened
    // key in a log text is hidden too. The dots after it stay.
    QCOMPARE(SecretRule::withoutValues(QStringLiteral("cut at 3F2504E0..."), {key}),
             QStringLiteral("cut at ***..."));
    // An empty value in the list must be skipped, since an empty search text would match at every
    // position.
    QCOMPARE(SecretRule::withoutValues(QStringLiteral("nothing"), {QString()}),
             QStringLiteral("nothing"));
}

TARN_TEST_GUILESS_MAIN(tst_SecretRule)
#include "tst_secretrule.moc"
