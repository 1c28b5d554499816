// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "throughputsite.h"
#include "roadserver.h"

#include <demoserviceconfig.h>
#include <demositeids.h>
#include <demositerows.h>
#include <demositewriter.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace DemoSiteIds;

namespace ThroughputSite {

namespace {

// Id blocks of the added rows, clear of the demo's own.
enum IdBlock : quint32 {
    // The blocks lie 0x10000 apart and a bus takes 0x100 of its block, so ids stay distinct for up
    // to 256 buses with addresses up to 255.
    controllerIds = 0x200000,
    readerIds = 0x210000,
    lockIds = 0x220000,
    checkPointIds = 0x230000,
    entranceIds = 0x240000,
    ruleIds = 0x250000,
    peripheralIds = 0x260000,
};

// Bus counts from 0 and address from 1: the reader at address 3 of the second bus gets 0x210000 +
// 0x100 + 3 = 0x210103. Address 0 is left for rows that belong to the bus as a whole, its
// controller.
QUuid blockId(IdBlock block, int bus, int address = 0)
{
    return siteId(quint32(block) + quint32(bus) * 0x100 + quint32(address));
}

// The JSON configs carry ids as text without braces, while the rows hold the QUuid itself.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Points into rows itself, so appending through the result changes the site. Null when there is no
// such entity; write() dereferences it unchecked for the entities whose pattern it has already
// found.
QList<QVariantHash> *entity(QList<DemoSiteRows::EntityRows> *rows, const QString &name)
{
    for (DemoSiteRows::EntityRows &entityRows : *rows) {
        if (entityRows.first == name)
            return &entityRows.second;
    }
    return nullptr;
}

// The demo's row of the entity holding value in field: the pattern of the rows added.
QVariantHash pattern(QList<DemoSiteRows::EntityRows> *rows, const QString &name,
                     const QString &field, const QVariant &value)
{
    // The first match is returned as a copy, which stays valid while write() appends to the same
    // list. A missing entity and a missing row both give an empty hash.
    if (const QList<QVariantHash> *list = entity(rows, name)) {
        for (const QVariantHash &row : *list) {
            if (row.value(field) == value)
                return row;
        }
    }
    return {};
}

// Takes the row by value, so the pattern stays unchanged for the next reader. Fields named in both
// are replaced, the others keep the demo's values.
QVariantHash withFields(QVariantHash row, const QVariantHash &fields)
{
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

} // namespace

// Builds the whole site in memory before storing it: the demo's rows are generated, one row of
// each kind is taken as a pattern, and every bus and address gets copies with ids of their own.
// With 4 ports and 16 readers that adds 4 controllers, 128 devices and 64 each of check points,
// entrances and rules.
bool write(const QString &folder, const QStringList &busPorts, int readersPerBus, int baudRate,
           QString *error)
{
    const QDir root(folder);
    DemoServiceConfig config;
    config.serviceUuid = QUuid::createUuid();
    config.apiKey = QUuid::createUuid();
    config.dataFolder = root.absoluteFilePath(QStringLiteral("data"));
    config.docRoot = root.absoluteFilePath(QStringLiteral("docroot"));
    config.gpioTool = RoadServer::gpioTool();
    for (const QString &path : {config.dataFolder, config.docRoot}) {
        if (!root.mkpath(path)) {
            *error = QStringLiteral("cannot create ") + path;
            return false;
        }
    }
    DemoSiteRows::Options options;
    // The rows must carry the same service id and key as the config file written at the end, so
    // both come from config.
    options.serviceUuid = config.serviceUuid;
    options.apiKey = config.apiKey;
    // The demo's own controllers serve no entrance of this site.
    options.serialPort = root.absoluteFilePath(QStringLiteral("unused-bus"));
    options.boardReaderPort = root.absoluteFilePath(QStringLiteral("unused-board"));
    options.baudRate = baudRate;
    options.controllerType = QStringLiteral("OsdpController");
    options.firstDay = QDate::currentDate();
    QList<DemoSiteRows::EntityRows> rows = DemoSiteRows::rows(options);

    // The patterns: the demo's second check point, its entrance reader (a lock, no pass
    // sensor) and the rule that admits the staff there.
    const QVariantHash controllerRow =
        pattern(&rows, QStringLiteral("controllers"), QStringLiteral("id"), controller);
    const QVariantHash readerDevice =
        pattern(&rows, QStringLiteral("devices"), QStringLiteral("id"), entranceReader2);
    const QVariantHash lockDevice =
        pattern(&rows, QStringLiteral("devices"), QStringLiteral("id"), lock2);
    const QVariantHash pointRow =
        pattern(&rows, QStringLiteral("check_point"), QStringLiteral("id"), checkPoint2);
    const QVariantHash entranceRow =
        pattern(&rows, QStringLiteral("check_point_device"), QStringLiteral("id"), entrance2);
    // The rule is looked up by its check point, not by its own id; the first one found for that
    // point is used.
    const QVariantHash ruleRow =
        pattern(&rows, QStringLiteral("skud_rules"), QStringLiteral("check_point_id"), checkPoint2);
    QJsonObject readerSettings;
    const QJsonArray demoReaders = DemoSiteRows::controllerConfig(options)
                                       .value(QStringLiteral("complete_device_settings"))
                                       .toArray();
    // The settings of the demo's reader at entranceAddress2 supply every field that is not
    // replaced for each reader below.
    for (const QJsonValue &reader : demoReaders) {
        if (reader.toObject().value(QStringLiteral("device_number")).toInt() == entranceAddress2)
            readerSettings = reader.toObject();
    }
    // Checked before anything is appended: the loop below dereferences entity() for these kinds of
    // rows without a test, and a found pattern proves that the entity exists.
    if (controllerRow.isEmpty() || readerDevice.isEmpty() || lockDevice.isEmpty() ||
        pointRow.isEmpty() || entranceRow.isEmpty() || ruleRow.isEmpty() ||
        readerSettings.isEmpty()) {
        *error = QStringLiteral("the demo rows lack the second check point's pattern");
        return false;
    }

    // Collects the entrances of all buses for the service config, while readers starts empty for
    // each bus.
    QJsonArray entrances;
    for (int bus = 0; bus < busPorts.size(); ++bus) {
        const QUuid busController = blockId(controllerIds, bus);
        QJsonArray readers;
        for (int address = 1; address <= readersPerBus; ++address) {
            const QString name = QStringLiteral("Шина %1, проход %2").arg(bus + 1).arg(address);
            const QUuid reader = blockId(readerIds, bus, address);
            const QUuid lock = blockId(lockIds, bus, address);
            const QUuid point = blockId(checkPointIds, bus, address);
            const QUuid entrance = blockId(entranceIds, bus, address);
            QJsonObject settings = readerSettings;
            settings.insert(QStringLiteral("device_number"), address);
            settings.insert(QStringLiteral("device_name"), name);
            settings.insert(QStringLiteral("device_id"),
                            idText(blockId(peripheralIds, bus, address)));
            // These two ids must be those of the device rows appended below, since they tie the
            // peripheral on the wire to its reader and lock; device_id above comes from a block of
            // its own.
            settings.insert(QStringLiteral("reader_device_id"), idText(reader));
            settings.insert(QStringLiteral("locking_device_id"), idText(lock));
            readers.append(settings);

            // Reader and lock both go under the controller of this bus, the same one the entrance
            // row names for each of them.
            entity(&rows, QStringLiteral("devices"))
                ->append(
                    {withFields(readerDevice, {{QStringLiteral("id"), reader},
                                               {QStringLiteral("controller_id"), busController}}),
                     withFields(lockDevice, {{QStringLiteral("id"), lock},
                                             {QStringLiteral("controller_id"), busController}})});
            entity(&rows, QStringLiteral("check_point"))
                ->append(withFields(
                    pointRow, {{QStringLiteral("id"), point}, {QStringLiteral("name"), name}}));
            entity(&rows, QStringLiteral("check_point_device"))
                ->append(withFields(entranceRow,
                                    {{QStringLiteral("id"), entrance},
                                     {QStringLiteral("check_point_id"), point},
                                     {QStringLiteral("device_id"), reader},
                                     {QStringLiteral("controller_id"), busController},
                                     {QStringLiteral("locking_device_id"), lock},
                                     {QStringLiteral("locking_controller_id"), busController}}));
            // A rule row names a single check point, so each added point needs its own copy; apart
            // from the id, all else stays as in the demo's rule.
            entity(&rows, QStringLiteral("skud_rules"))
                ->append(
                    withFields(ruleRow, {{QStringLiteral("id"), blockId(ruleIds, bus, address)},
                                         {QStringLiteral("check_point_id"), point}}));
            entrances.append(idText(entrance));
        }
        // Starts from the demo controller's config again for each bus, so keys other than the
        // connection and the reader list stay as the demo has them.
        QJsonObject busConfig = DemoSiteRows::controllerConfig(options);
        busConfig.insert(QStringLiteral("connection"),
                         QJsonObject{{QStringLiteral("serial_port"), busPorts.at(bus)},
                                     {QStringLiteral("baudrate"), baudRate}});
        busConfig.insert(QStringLiteral("complete_device_settings"), readers);
        // Appended after the bus's readers are gathered, because the config column stores them as
        // finished JSON text.
        entity(&rows, QStringLiteral("controllers"))
            ->append(withFields(controllerRow, {{QStringLiteral("id"), busController},
                                                {QStringLiteral("name"),
                                                 QStringLiteral("Шина OSDP %1").arg(bus + 1)},
                                                {QStringLiteral("config"), jsonText(busConfig)}}));
    }

    QJsonObject serviceConfig = DemoSiteRows::serviceConfig(DemoSiteRows::Options());
    // Replaces the demo's entrance list, so the service config names only the added entrances.
    serviceConfig.insert(QStringLiteral("check_point_device"), entrances);
    for (QVariantHash &service : *entity(&rows, QStringLiteral("skud_services")))
        service.insert(QStringLiteral("config"), jsonText(serviceConfig));

    // The config file is written last and only if the rows were stored, so a failed data write
    // leaves no config file from this call.
    return DemoSiteWriter::write(config.dataFolder, rows, error) &&
           config.write(root.absoluteFilePath(DemoServiceConfig::fileName()), error);
}

} // namespace ThroughputSite
