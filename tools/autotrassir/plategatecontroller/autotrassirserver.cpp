// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "autotrassirserver.h"

#include "api/apiserver.h"
#include "autotrassircache.h"
#include "autotrassireventsconverter.h"
#include "db/dbserver.h"

#include <tarncore/tarncamera.h>
#include <tarncore/tarnskudservices.h>

#include <QMap>

Q_LOGGING_CATEGORY(autoTrassirServer, "controllers.autotrassir.autotrassirserver")

// A string key, empty when missing or of another type.
static QString textValue(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// A port: a whole number of 1..65535, otherwise the default.
static quint16 portValue(const QJsonObject &object, quint16 defaultPort)
{
    const int port = object.value(QStringLiteral("port")).toInt(defaultPort);
    return port > 0 && port <= 65535 ? quint16(port) : defaultPort;
}

AutoTrassirServer::AutoTrassirServer(bool polling, QObject *parent)
    : QObject(parent), m_apiServer(std::make_unique<api::ApiServer>()),
      m_dbServer(new db::DbServer), m_settings(std::make_shared<PlateGateControllerSettings>()),
      m_timer(new QTimer(this))
{
    qRegisterMetaType<QList<TarnAutonomousControllerEvent>>();
    m_databaseThread.setObjectName(QStringLiteral("TrassirDatabase"));
    m_dbServer->moveToThread(&m_databaseThread);
    connect(&m_databaseThread, &QThread::finished, m_dbServer, &QObject::deleteLater);
    connect(m_dbServer, &ITrassirServer::eventsReceived, this,
            &AutoTrassirServer::onEventsReceived);
    connect(m_dbServer, &db::DbServer::readFinished, this, &AutoTrassirServer::onReadFinished);
    m_databaseThread.start();
    if (polling) {
        m_timer->setInterval(PollIntervalMs);
        connect(m_timer, &QTimer::timeout, this, &AutoTrassirServer::onEventsTimerTimeout);
        m_timer->start();
    }
}

AutoTrassirServer::~AutoTrassirServer()
{
    m_settings.reset();
    m_databaseThread.quit();
    m_databaseThread.wait();
}

void AutoTrassirServer::setSettings(const std::shared_ptr<PlateGateControllerSettings> &settings)
{
    m_settings = settings;
    if (!m_settings)
        return;
    reloadServicesCache();
    const std::shared_ptr<TarnSkudServices> service = getService(m_settings->serviceId());
    if (service)
        setSettings(service->config());
}

void AutoTrassirServer::setSettings(const QJsonObject &config)
{
    const QJsonValue databaseValue = config.value(QStringLiteral("database"));
    if (!databaseValue.isObject())
        return;
    const QJsonObject database = databaseValue.toObject();
    ConnectionParameters databaseParameters;
    databaseParameters.databaseName = textValue(database, "name");
    databaseParameters.user = textValue(database, "user");
    databaseParameters.host = textValue(database, "host");
    databaseParameters.password = textValue(database, "password");
    databaseParameters.port = portValue(database, 5432);
    m_databaseParameters = databaseParameters;
    db::DbServer *reader = m_dbServer;
    QMetaObject::invokeMethod(
        reader,
        [reader, databaseParameters] { reader->setConnectionParameters(databaseParameters, true); },
        Qt::QueuedConnection);

    ConnectionParameters webParameters;
    webParameters.host = textValue(config, "host");
    webParameters.password = textValue(config, "password");
    webParameters.port = portValue(config, 8070);
    m_apiServer->setConnectionParameters(webParameters);
}

void AutoTrassirServer::poll()
{
    const AutoTrassirGateInfo gateInfo =
        m_settings ? m_settings->gateInfo() : AutoTrassirGateInfo();
    if (m_requestRunning || gateInfo.channels.isEmpty())
        return;
    m_requestRunning = true;
    db::DbServer *reader = m_dbServer;
    const qint64 since = m_since;
    QMetaObject::invokeMethod(
        reader, [reader, since, gateInfo] { reader->receiveEvents(since, gateInfo); },
        Qt::QueuedConnection);
}

void AutoTrassirServer::onEventsReceived(QList<std::shared_ptr<BaseEvent>> events)
{
    if (!m_settings)
        return;
    QMap<QString, AutoTrassirCameraRole> roleMap;
    const QList<AutoTrassirCameraInfo> cameras = m_settings->cameras();
    for (const AutoTrassirCameraInfo &entry : cameras)
        roleMap.insert(entry.camera->cameraCode(), entry.role);
    const QList<TarnAutonomousControllerEvent> converted =
        toAutonomousEvents(m_settings->serviceId(), roleMap, events);
    if (converted.isEmpty())
        return;
    m_since = std::max(m_since, converted.constLast().dateTime.toMSecsSinceEpoch());
    Q_EMIT eventsReceived(converted);
}

void AutoTrassirServer::onReadFinished(qint64 readUpTo)
{
    m_since = std::max(m_since, readUpTo);
    m_requestRunning = false;
    Q_EMIT pollFinished();
}
