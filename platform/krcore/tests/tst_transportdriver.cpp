// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/dataquery.h>
#include <krcore/transportdriver.h>

#include <support/testclasses.h>

#include <QTest>

namespace {

// Only what every driver must give: its type and whether a session is active.
class MinimalDriver : public kr::TransportDriver
{
public:
    QString type() const override { return QStringLiteral("minimal"); }
    bool isSessionActive() override { return m_active; }
    bool m_active = true;
};

} // namespace

// Each slot builds its own MinimalDriver, so no session, error or error list passes from one test
// to the next and the slots can run in any order.
class tst_TransportDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsEmpty();
    void transactionsAlwaysFail();
    void setCurrentSessionAnswersSessionActivity_data();
    void setCurrentSessionAnswersSessionActivity();
    void addErrorAppendsLastErrorEachTime();
    void unimplementedOperationsFailWithReason();
    void replacesNamedParams();
};

void tst_TransportDriver::startsEmpty()
{
    MinimalDriver driver;
    QVERIFY(!driver.isOpen());
    QVERIFY(!driver.lastError().isValid());
    QCOMPARE(driver.lastError().type(), 0);
    QVERIFY(!driver.currentSession().isValid());
    QVERIFY(driver.errorList().isEmpty());
    // The base class answers true here, unlike the transaction calls, so a driver that overrides
    // nothing reports success for this step.
    QVERIFY(driver.recalcEnumDataToBranchDependsCodifier());
}

void tst_TransportDriver::transactionsAlwaysFail()
{
    MinimalDriver driver;
    QVERIFY(!driver.beginTransaction());
    QVERIFY(!driver.commitTransaction());
    QVERIFY(!driver.rollbackTransaction());
}

void tst_TransportDriver::setCurrentSessionAnswersSessionActivity_data()
{
    QTest::addColumn<bool>("active");
    QTest::newRow("active") << true;
    QTest::newRow("inactive") << false;
}

void tst_TransportDriver::setCurrentSessionAnswersSessionActivity()
{
    QFETCH(bool, active);
    MinimalDriver driver;
    // setCurrentSession() takes its answer from isSessionActive(), so the flag must be set before
    // the call.
    driver.m_active = active;
    const kr::Session session(QUuid::createUuid(), QStringLiteral("admin"), QStringLiteral("Admin"),
                              QUuid::createUuid(), QUuid(), {});
    QCOMPARE(driver.setCurrentSession(session), active);
    // The session is kept even in the inactive row: false reports the state and does not mean that
    // the session was refused.
    QCOMPARE(driver.currentSession().login(), QStringLiteral("admin"));
}

void tst_TransportDriver::addErrorAppendsLastErrorEachTime()
{
    MinimalDriver driver;
    driver.setLastError(kr::TransportError(QStringLiteral("open database failed"),
                                           QStringLiteral("driver says no"), QString(), 1,
                                           QString()));
    // Both calls append the same error, joined as text, "; " and the driver's text. Equal entries
    // are not merged, so the list ends with two.
    driver.addError();
    driver.addError();
    QCOMPARE(driver.errorList(),
             QStringList(2, QStringLiteral("open database failed; driver says no")));
}

void tst_TransportDriver::unimplementedOperationsFailWithReason()
{
    MinimalDriver driver;
    kr::DataObject object(QStringLiteral("client"));
    // The reason is built from the operation's name and type(), hence "saveObject" and "minimal"
    // in the expected text.
    QVERIFY(!driver.saveObject(&object, true, false, nullptr, false, false, nullptr));
    QCOMPARE(driver.lastError().text(),
             QStringLiteral("operation saveObject is not supported by the driver minimal"));
    // These two report the refusal by an empty result, which callers have to check before using
    // it.
    QVERIFY(!driver.createResult(kr::DataQuery(QStringLiteral("client"))));
    QVERIFY(driver.createMultyGroupResults(kr::DataQuery(QStringLiteral("client"))).isEmpty());
    QVERIFY(!driver.restoreClassScheme(QStringLiteral("client")));
    // A later failure replaces the last error: the text now names restoreClassScheme and no longer
    // saveObject.
    QCOMPARE(driver.lastError().text(),
             QStringLiteral("operation restoreClassScheme is not supported by the driver minimal"));
}

void tst_TransportDriver::replacesNamedParams()
{
    MinimalDriver driver;
    // Values go in exactly as given, so the apostrophes around 2 must come from the caller. Both
    // places of :x: are filled from one entry.
    QCOMPARE(driver.replaceParams(QStringLiteral("a = :x: AND b = :y: AND c = :x:"),
                                  {{QStringLiteral("x"), QStringLiteral("1")},
                                   {QStringLiteral("y"), QStringLiteral("'2'")}}),
             QStringLiteral("a = 1 AND b = '2' AND c = 1"));
}

TARN_TEST_GUILESS_MAIN(tst_TransportDriver)
#include "tst_transportdriver.moc"
