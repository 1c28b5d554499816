// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The whole road at a Suprema device: the controller made by the real plug-in file, a card
// request from the simulated device, the passage controller's decision from the local data
// (the real client finder and access rule), its answer seen by the simulator, and the door's
// pass sensor back as the journal's passage row.
#include "supremacontrollersettings.h"

#include <bs2simprocess.h>
#include <passagesupport/passagesite.h>
#include <passagesupport/serveddoor.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarnapihandler/tarnclientfinder.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <support/testclasses.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace PassageTest;

namespace {

constexpr uint DeviceId = 71;

} // namespace

class tst_SupremaPassageRoad : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void knownCardAcceptedAndPassageJournalled();
    void unknownCardRefused();

private:
    QList<QVariantHash> rows() const { return m_rows->rows(); }
    QJsonObject deviceConfig(const Door &door) const;
    // Presents the card; the answer the simulator gave its verification request, or an
    // empty string.
    QString answerTo(const QString &cardHex);

    QTemporaryDir m_pluginFolder;
    PassageSite m_site;
    Bs2SimProcess m_sim;
    std::unique_ptr<TarnCheckPointController> m_controller;
    std::unique_ptr<JournalRows> m_rows;
    ServedDoor m_door;
};

void tst_SupremaPassageRoad::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The real plug-in alone: the other real plug-ins would serve the test site's type names.
    const QFileInfo plugin(QStringLiteral(SUPREMA_PLUGIN_FILE));
    QVERIFY(QFile::link(plugin.absoluteFilePath(), m_pluginFolder.filePath(plugin.fileName())));
    m_site.initialize({m_pluginFolder.path()});
    if (QTest::currentTestFailed())
        return;
    QVERIFY(TarnClientFinder::instance());
    TarnClientFinder::instance()->fill();
    QVERIFY2(m_sim.start({QString::number(DeviceId)}), qPrintable(m_sim.errorString()));

    m_controller = std::make_unique<TarnCheckPointController>();
    m_controller->setServiceId(QUuid::createUuid());
    m_rows = std::make_unique<JournalRows>(m_controller.get());
    DoorOptions options;
    options.passSensor = true;
    options.controllerType = QStringLiteral("SupremaController");
    m_door = serveDoor(&m_site, m_controller.get(), options);
    // The configuration tool writes the device's settings into its controller record.
    m_site.save(QStringLiteral("controllers"),
                {PassageSite::controllerRow(m_door.door.controller, QStringLiteral("Suprema"),
                                            QStringLiteral("SupremaController"),
                                            deviceConfig(m_door.door))});
    const auto object = [&] {
        return m_controller->controllerObjectsHash().value(m_door.door.controller);
    };
    QTRY_VERIFY_WITH_TIMEOUT(object() && object()->checkCheckPointControllerState().ok, 60000);
    QCOMPARE(object()->metaObject()->className(), "TarnSupremaController");
}

void tst_SupremaPassageRoad::cleanupTestCase()
{
    m_rows.reset();
    m_controller.reset();
    m_site.cleanup();
}

// The reader, relay and pass sensor of the door are the device's card reader, relay and first
// input; a long verification time-out, as decisions under a loaded test machine take a while.
QJsonObject tst_SupremaPassageRoad::deviceConfig(const Door &door) const
{
    SupremaControllerSettings controller;
    SupremaDeviceSettings *settings = controller.deviceSettings().get();
    settings->setDeviceId(QUuid::createUuid());
    settings->setName(QStringLiteral("Suprema"));
    settings->setIp(QStringLiteral("127.0.0.1"));
    settings->setPort(m_sim.port(DeviceId));
    settings->setIsUseAsIndicator(true);
    settings->setIsUseFingerprintReader(false);
    settings->setIsUseInput1(false);
    settings->setCardReaderSettings(std::make_shared<SupremaCardReaderSettings>(
        door.reader, QStringLiteral("reader"), false, SupremaCardReaderSettings::ReverseByteOrder,
        60, false, QString()));
    settings->setRelaySettings(
        std::make_shared<SupremaRelaySettings>(door.lock, QStringLiteral("relay"), false, 3));
    settings->setInput0Settings(std::make_shared<SupremaInputDeviceSettings>(
        door.sensor, QStringLiteral("sensor"), Tarn::PassSensorDevice, false, 0, false));
    return controller.controllerSettings();
}

QString tst_SupremaPassageRoad::answerTo(const QString &cardHex)
{
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 %2").arg(DeviceId).arg(cardHex));
    const QRegularExpression answer(
        QStringLiteral("^call VerifyUserSmall %1 result=1 seq=\\d+ answer=(-?\\d+) ")
            .arg(DeviceId));
    // The decision travels through queued signals: the wait runs the event loop.
    QRegularExpressionMatch match;
    const bool answered = QTest::qWaitFor(
        [&] {
            const QStringList lines = m_sim.lines();
            for (int i = from; i < lines.size() && !match.hasMatch(); ++i)
                match = answer.match(lines.at(i));
            return match.hasMatch();
        },
        60000);
    return answered ? match.captured(1) : QString();
}

void tst_SupremaPassageRoad::knownCardAcceptedAndPassageJournalled()
{
    const Client client = m_site.addClient(m_door.door.checkPoint, 0x0102030405);
    m_rows->clear();
    QCOMPARE(answerTo(QStringLiteral("0102030405")), QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(!rows().isEmpty(), 30000);
    QCOMPARE(rows().last().value(QStringLiteral("client_id")).toUuid(), client.client);

    // The device reports its door opened: the pass sensor on its input.
    m_rows->clear();
    m_sim.send(QStringLiteral("event %1 0x52 1 0 0 0").arg(DeviceId));
    QTRY_VERIFY_WITH_TIMEOUT(!rows().isEmpty(), 30000);
    QCOMPARE(JournalRows::eventOf(rows().last()), 4);
    QCOMPARE(rows().last().value(QStringLiteral("client_id")).toUuid(), client.client);
    m_sim.send(QStringLiteral("event %1 0x53 1 0 0 0").arg(DeviceId));
}

void tst_SupremaPassageRoad::unknownCardRefused()
{
    QCOMPARE(answerTo(QStringLiteral("0a0b0c0d0e")), QStringLiteral("-714"));
}

TARN_TEST_GUILESS_MAIN(tst_SupremaPassageRoad)
#include "tst_supremapassageroad.moc"
