// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/permissionshandler.h>
#include <krcore/variantops.h>

#include <support/postgresaddress.h>
#include <support/testclasses.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

// Checks that createPasswordHash() gives the lower-case hexadecimal SHA-512 digest of a password.
// One test compares it with fixed digests and needs no server. The other asks a PostgreSQL server
// to hash the same text, so that a hash made by the application and one made in the database stay
// interchangeable. Each test takes its rows from the _data slot of the same name.
class tst_PermissionsHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hashesKnownVectors_data();
    void hashesKnownVectors();
    void matchesCentralDatabaseDigest_data();
    void matchesCentralDatabaseDigest();
};

void tst_PermissionsHandler::hashesKnownVectors_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << ""
                           << "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";
    QTest::newRow("abc") << "abc"
                         << "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
}

void tst_PermissionsHandler::hashesKnownVectors()
{
    QFETCH(QString, password);
    QFETCH(QString, digest);
    QCOMPARE(kr::PermissionsHandler::createPasswordHash(password), digest);
}

void tst_PermissionsHandler::matchesCentralDatabaseDigest_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("latin") << "Secret-123";
    // Text outside ASCII agrees only if the password is hashed as UTF-8, the encoding that the
    // query converts to.
    QTest::newRow("cyrillic") << "пароль Ёж";
    // The quotes and the backslash must also survive being written into the SQL text by
    // variantToSql().
    QTest::newRow("quotes") << "it's \\ \"x\"";
}

// The central database compares encode(digest(password, 'sha512'), 'hex').
void tst_PermissionsHandler::matchesCentralDatabaseDigest()
{
    QFETCH(QString, password);
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    QString error;
    const QString name = TestSupport::openPostgres(address, &error);
    QVERIFY2(!name.isEmpty(), qPrintable(error));
    {
        // The query lives in a block of its own because removeDatabase() needs every query on the
        // connection to be gone first.
        QSqlQuery query(QSqlDatabase::database(name));
        QVERIFY(query.exec(QStringLiteral("SELECT encode(sha512(convert_to(%1, 'UTF8')), 'hex')")
                               .arg(kr::variantops::variantToSql(password))));
        QVERIFY(query.next());
        const QString digest = query.value(0).toString();
        // SHA-512 gives 64 bytes, so 128 hexadecimal digits.
        QCOMPARE(digest.size(), 128);
        QCOMPARE(kr::PermissionsHandler::createPasswordHash(password), digest);
    }
    QSqlDatabase::removeDatabase(name);
}

TARN_TEST_GUILESS_MAIN(tst_PermissionsHandler)
#include "tst_permissionshandler.moc"
