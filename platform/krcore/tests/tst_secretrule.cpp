// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/secretrule.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using kr::SecretRule;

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
    const QList<std::pair<const char *, bool>> rows{
        {"password", true},       {"Password", true},        {"smtp_password", true},
        {"passwd", true},         {"pwd", true},             {"db_pass", true},
        {"pin", true},            {"PIN", true},             {"pin_code", true},
        {"pinCode", true},        {"user_pin_code", true},   {"api_key", true},
        {"apiKey", true},         {"Api-Key", true},         {"X-Api-Key", true},
        {"private_key", true},    {"privateKey", true},      {"ssh_keys", true},
        {"token", true},          {"X-Auth-Token", true},    {"access_token", true},
        {"secret", true},         {"client_secret", true},   {"credentials", true},
        {"Credential", true},     {"authorization", true},
        {"can_use_pin", false},   {"name", false},           {"host", false},
        {"port", false},          {"service_uuid", false},   {"use_confirm_pass_sensor", false},
        {"passage_timeout", false}, {"config", false},       {"", false},
    };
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
    QTest::newRow("user and password")
        << "postgresql://u:p@host/db" << "postgresql://***@host/db";
    QTest::newRow("user only") << "http://admin@10.0.0.5:8080/a" << "http://***@10.0.0.5:8080/a";
    QTest::newRow("no user info") << "http://10.0.0.5:8080/a@b" << "http://10.0.0.5:8080/a@b";
    QTest::newRow("inside a text")
        << "connect to ws://x:y@h:1/p failed" << "connect to ws://***@h:1/p failed";
    QTest::newRow("two urls")
        << "a://u:1@h b://v:2@k" << "a://***@h b://***@k";
    QTest::newRow("mail address stays") << "ops@example.org" << "ops@example.org";
    QTest::newRow("empty") << "" << "";
}

void tst_SecretRule::urls()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(SecretRule::withoutUrlUserInfo(text), expected);
}

void tst_SecretRule::nestedValues_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("masked");
    QTest::addColumn<QByteArray>("dropped");
    QTest::newRow("flat") << QByteArray(R"({"pin":1234,"name":"n"})")
                          << QByteArray(R"({"name":"n","pin":"***"})")
                          << QByteArray(R"({"name":"n"})");
    QTest::newRow("nested in arrays and objects")
        << QByteArray(R"({"a":[{"b":{"Private-Key":"k","c":1}}]})")
        << QByteArray(R"({"a":[{"b":{"Private-Key":"***","c":1}}]})")
        << QByteArray(R"({"a":[{"b":{"c":1}}]})");
    QTest::newRow("secret object whole")
        << QByteArray(R"({"credentials":{"user":"u","x":"y"}})")
        << QByteArray(R"({"credentials":"***"})") << QByteArray(R"({})");
    QTest::newRow("url user info in a value")
        << QByteArray(R"({"db":"postgresql://u:p@h/d"})")
        << QByteArray(R"({"db":"postgresql://***@h/d"})")
        << QByteArray(R"({"db":"postgresql://***@h/d"})");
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
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    QCOMPARE(QJsonDocument(SecretRule::redacted(object).toObject()).toJson(QJsonDocument::Compact),
             masked);
}

void tst_SecretRule::valuesInAText()
{
    const QString key = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    QCOMPARE(SecretRule::withoutValues(QStringLiteral("no key %1 here").arg(key), {key}),
             QStringLiteral("no key *** here"));
    QCOMPARE(SecretRule::withoutValues(QStringLiteral("cut at 3F2504E0..."), {key}),
             QStringLiteral("cut at ***..."));
    QCOMPARE(SecretRule::withoutValues(QStringLiteral("nothing"), {QString()}),
             QStringLiteral("nothing"));
}

TARN_TEST_GUILESS_MAIN(tst_SecretRule)
#include "tst_secretrule.moc"
