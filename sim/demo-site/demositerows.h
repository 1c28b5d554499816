// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>
#include <QVariantHash>

// What a site's central database would hold for the demo: a decision service, one building
// with a zone, two check points served by one OSDP controller with four readers, a third one
// on a board I/O controller, three clients with a card each (client 1 a second one for the
// board), and the groups, role, rules and schedule that admit them. Rows
// are in the form the remote loader hands them to the local database, grouped by entity in
// an order that saves every referenced row first.
class DemoSiteRows
{
public:
    struct Options
    {
        QUuid serviceUuid;
        QUuid apiKey;
        QString serialPort;
        int baudRate = 115200;
        // Controller type name served by a controller plug-in ("OsdpController").
        QString controllerType;
        // Further keys of the controller's settings, for the controller a test plug-in makes.
        QJsonObject extraControllerSettings;
        // Serial device of the board I/O controller's card reader.
        QString boardReaderPort;
        // Milliseconds between two reads of the board's pass sensor.
        int boardSensorIntervalMs = 100;
        // The schedule covers this day and the year after it.
        QDate firstDay;
        // "generate_visit_events" allowed by the service's API settings.
        bool visitEventGenerator = false;
        // The services row's PIN; 0: no PIN authorisation.
        int servicePin = 0;
        // Clients allowed as client 1 is, with a card each (DemoSiteIds::extraCardNumber on).
        int extraClients = 0;
    };

    using EntityRows = QPair<QString, QList<QVariantHash>>;

    static QList<EntityRows> rows(const Options &options);
    // The device controller's settings: the serial bus and its peripherals, then the extra keys.
    static QJsonObject controllerConfig(const Options &options);
    // The board I/O controller's settings: one GPIO device with relay and pass sensor, one reader.
    static QJsonObject boardConfig(const Options &options);
    // Whether the tool writes the key of the controller's settings itself.
    static bool isOwnControllerKey(const QString &key);
    // The decision service's settings.
    static QJsonObject serviceConfig(const Options &options);
};
