// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The whole road at a board: a card line on the serial line, the passage controller's decision
// from the local data (the real client finder and access rule), the relay written through the
// gpio stand-in, and the pass sensor's change back as the journal's passage row.
#include "gpiostandin.h"

#include <passagesupport/passagesite.h>
#include <passagesupport/serveddoor.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/serialline.h>
#include <support/testpaths.h>

#include <tarnapihandler/tarnclientfinder.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <QJsonArray>
#include <QTest>

using namespace PassageTest;

class tst_OrvoPassageRoad : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cardOpensRelayAndSensorConfirms();

private:
    QList<QVariantHash> rows() const { return m_rows->rows(); }
    QJsonObject board(const Door &door) const;

    PassageSite m_site;
    std::unique_ptr<GpioStandIn> m_gpio;
    std::unique_ptr<PtyPair> m_pair;
    std::unique_ptr<TarnCheckPointController> m_controller;
    std::unique_ptr<JournalRows> m_rows;
};

void tst_OrvoPassageRoad::initTestCase()
{
    m_site.initialize({TestSupport::buildPath(ORVO_TEST_PLUGIN_DIR)});
    if (QTest::currentTestFailed())
        return;
    QVERIFY(TarnClientFinder::instance());
    TarnClientFinder::instance()->fill();
}

void tst_OrvoPassageRoad::init()
{
    m_gpio = std::make_unique<GpioStandIn>();
    QVERIFY(m_gpio->isValid());
    m_pair = std::make_unique<PtyPair>();
    QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
    m_controller = std::make_unique<TarnCheckPointController>();
    m_controller->setServiceId(QUuid::createUuid());
    m_rows = std::make_unique<JournalRows>(m_controller.get());
}

void tst_OrvoPassageRoad::cleanup()
{
    m_rows.reset();
    m_controller.reset();
    m_pair.reset();
    m_gpio.reset();
}

// GPIO device 0 serves the door's lock (relay) and pass sensor; reader 1 is its reader.
QJsonObject tst_OrvoPassageRoad::board(const Door &door) const
{
    QJsonObject device{
        {"number", 0},
        {"is_used", true},
        {"name", "Турникет"},
        {"is_relay_used", true},
        {"relay", QJsonObject{{"relay_id", door.lock.toString()}, {"relay_open_timeout", 3000}}},
        {"is_sensor_used", true},
        {"sensor", QJsonObject{{"sensor_id", door.sensor.toString()}, {"sensor_type", 10}}}};
    QJsonObject reader{{"is_used", true},
                       {"number", 1},
                       {"name", "Вход"},
                       {"id", door.reader.toString()},
                       {"gpio_device", 0}};
    return {{"gpio_devices", QJsonArray{device}},
            {"serial_port_readers",
             QJsonObject{{"connection", QJsonObject{{"serial_port", m_pair->firstPath()}}},
                         {"complete_readers_settings", QJsonArray{reader}}}}};
}

void tst_OrvoPassageRoad::cardOpensRelayAndSensorConfirms()
{
    DoorOptions options;
    options.passSensor = true;
    options.controllerType = QStringLiteral("ORVO5");
    const ServedDoor site = serveDoor(&m_site, m_controller.get(), options);
    m_gpio->setLevel(19, 1); // the pass sensor at rest (active low)
    // The configuration tool writes the board's settings into its controller record.
    m_site.save(QStringLiteral("controllers"),
                {PassageSite::controllerRow(site.door.controller, QStringLiteral("Плата"),
                                            QStringLiteral("ORVO5"), board(site.door))});
    const auto object = [&] {
        return m_controller->controllerObjectsHash().value(site.door.controller);
    };
    QTRY_VERIFY_WITH_TIMEOUT(object() && object()->checkCheckPointControllerState().ok, 30000);
    QCOMPARE(object()->metaObject()->className(), "TarnOrvo5Controller");
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("read 19")) > 0, 30000);

    // The reader reverses the byte order: the card's number is D4C3B2A1.
    const Client client = m_site.addClient(site.door.checkPoint, 0xD4C3B2A1);
    SerialLine line;
    QVERIFY(line.open(m_pair->secondPath(), 9600));
    const QByteArray text("1 Mifare [A1B2C3D4]\n");
    QVERIFY(line.writeAll(reinterpret_cast<const uint8_t *>(text.constData()),
                          std::size_t(text.size())));
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 1")) == 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 2, 30000);
    QCOMPARE(JournalRows::eventOf(rows().at(0)), 9);
    QCOMPARE(JournalRows::eventOf(rows().at(1)), 10);
    QCOMPARE(rows().at(1).value(QStringLiteral("client_id")).toUuid(), client.client);
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 7 1")) == 1, 30000);

    m_rows->clear();
    QVERIFY(m_gpio->run({QStringLiteral("set"), QStringLiteral("19"), QStringLiteral("0")}));
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 1, 30000);
    QCOMPARE(JournalRows::eventOf(rows().at(0)), 4);
    QCOMPARE(rows().at(0).value(QStringLiteral("client_id")).toUuid(), client.client);
    // The passage closes the lock at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 0")) == 2, 30000);
}

QTEST_GUILESS_MAIN(tst_OrvoPassageRoad)
#include "tst_orvopassageroad.moc"
