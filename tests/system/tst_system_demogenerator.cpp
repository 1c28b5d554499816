// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The visit-event generator of a demo site written with it switched on, served by the real
// TarnDecisionServer process: the setting reaches the service and its registered caller starts
// the generators.
#include "demositeserver.h"

#include <support/frametesthelpers.h>

#include <tarnbaseservice/basehandlers/registeredcallergate.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class tst_System_DemoGenerator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void generatorStartsWhenTheSettingIsOn();

private:
    std::optional<FrameTest::HttpReply> get(const QByteArray &path);

    DemoSiteServer m_server;
};

void tst_System_DemoGenerator::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start({QStringLiteral("--visit-event-generator")}, &error),
             qPrintable(error));
}

void tst_System_DemoGenerator::cleanupTestCase()
{
    m_server.stop();
}

std::optional<FrameTest::HttpReply> tst_System_DemoGenerator::get(const QByteArray &path)
{
    const auto text = [](const QUuid &id) { return id.toString(QUuid::WithoutBraces).toLatin1(); };
    const QList<QByteArray> headers{
        RegisteredCallerGate::serviceUuidHeader + ": " + text(m_server.serviceUuid()),
        RegisteredCallerGate::apiKeyHeader + ": " + text(m_server.apiKey())};
    return FrameTest::httpRequest(m_server.httpPort(), "GET", path, QByteArray(), headers, 30000);
}

void tst_System_DemoGenerator::generatorStartsWhenTheSettingIsOn()
{
    const auto started = get("/api/1.0/generate_visit_events");
    QVERIFY(started);
    QVERIFY2(started->status == 200, started->body.constData());
    const QJsonObject answer = started->json();
    QVERIFY2(answer.value(QStringLiteral("is_ok")).toBool(), started->body.constData());
    QCOMPARE(answer.value(QStringLiteral("started")).toInt(), 10);

    // The site's journal is empty at the start: whatever appears is generated.
    QJsonArray rows;
    const bool generated = QTest::qWaitFor(
        [&] {
            const auto reply = get("/api/1.0/check_point_journal?limit=5");
            if (!reply || reply->status != 200)
                return false;
            rows = reply->json().value(QStringLiteral("result")).toArray();
            return !rows.isEmpty();
        },
        60000);
    QVERIFY2(generated, qPrintable(m_server.logText()));

    // The service still ends cleanly.
    QVERIFY2(m_server.stop(), qPrintable(m_server.output() + m_server.logText().right(3000)));
}

QTEST_GUILESS_MAIN(tst_System_DemoGenerator)
#include "tst_system_demogenerator.moc"
