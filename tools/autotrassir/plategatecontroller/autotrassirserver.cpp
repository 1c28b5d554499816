// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "autotrassirserver.h"

#include "api/apiserver.h"
#include "autotrassircache.h"
#include "db/dbserver.h"

#include <tarncore/tarncamera.h>
#include <tarncore/tarnskudservices.h>

#include <QCoreApplication>
#include <QMap>
#include <QMutex>
#include <QPointer>

#include <cmath>

// Feeds requests to a database reader on a worker thread and collects its answers. Each request
// carries copies of the read position, gate and roles, so the reader shares no member with this
// object. Answers return as queued signals, with errors and events first and the end of the
// request last, so the poll state changes on the owner's thread and needs no lock. Nothing is
// requested until settings name a gate with channels. The list of threads left behind is shared by
// the pollers and guarded by a mutex.
Q_LOGGING_CATEGORY(autoTrassirServer, "controllers.autotrassir.autotrassirserver")

// A string key, empty when missing or of another type.
static QString textValue(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// A whole number of at least 1, otherwise the default.
static int positiveValue(const QJsonObject &object, const char *key, int defaultValue)
{
    // A missing key, a numeric string or a fraction such as 2.5 gives the default. The upper bound
    // also keeps the conversion to int from overflowing.
    const QJsonValue value = object.value(QLatin1String(key));
    const double number = value.toDouble(-1);
    return value.isDouble() && number >= 1 && number <= 86400000 && number == std::floor(number)
               ? int(number)
               : defaultValue;
}

// A port: a whole number of 1..65535, otherwise the default.
static quint16 portValue(const QJsonObject &object, quint16 defaultPort)
{
    // toInt gives the default for a non-number or a fraction; the range check then catches numbers
    // such as 70000, which the cast to quint16 would wrap to 4464.
    const int port = object.value(QStringLiteral("port")).toInt(defaultPort);
    return port > 0 && port <= 65535 ? quint16(port) : defaultPort;
}

// The thread and the reader get no parent: moveToThread refuses an object with one, and both may
// have to outlive this object. Without polling the timer stays stopped and poll() has to be called
// from outside.
AutoTrassirServer::AutoTrassirServer(bool polling, QObject *parent)
    : QObject(parent), m_apiServer(std::make_unique<api::ApiServer>()),
      m_databaseThread(new QThread), m_dbServer(new db::DbServer),
      m_settings(std::make_shared<PlateGateControllerSettings>()), m_timer(new QTimer(this))
{
    qRegisterMetaType<QList<TarnAutonomousControllerEvent>>();
    m_databaseThread->setObjectName(QStringLiteral("TrassirDatabase"));
    m_dbServer->moveToThread(m_databaseThread);
    // The deferred deletion runs in the reader's own thread as it ends, so its connection is
    // closed in the thread that opened it.
    connect(m_databaseThread, &QThread::finished, m_dbServer, &QObject::deleteLater);
    connect(m_dbServer, &db::DbServer::eventsConverted, this,
            &AutoTrassirServer::onEventsConverted);
    // With this as context the lambda runs in this object's thread, and disconnecting the reader
    // from this object cuts it too.
    connect(m_dbServer, &db::DbServer::readFailed, this, [this](const QString &error) {
        m_requestFailed = true;
        m_pollError = error;
    });
    connect(m_dbServer, &db::DbServer::readFinished, this, &AutoTrassirServer::onReadFinished);
    m_databaseThread->start();
    if (polling) {
        m_timer->setInterval(PollIntervalMs);
        connect(m_timer, &QTimer::timeout, this, &AutoTrassirServer::onEventsTimerTimeout);
        m_timer->start();
    }
}

// Readers' threads that outlived their poller. The process waits for them as it ends (each
// statement ends at its time-out): a thread still running while the process tears down crashes.
static QMutex s_leftBehindMutex;
static QList<QPointer<QThread>> s_leftBehind;

// Runs as the QCoreApplication goes down. The list is swapped out so that the mutex is not held
// during the waits; an entry whose thread has already been deleted is null and skipped.
static void waitForLeftBehindThreads()
{
    QList<QPointer<QThread>> threads;
    {
        QMutexLocker locker(&s_leftBehindMutex);
        threads.swap(s_leftBehind);
    }
    for (const QPointer<QThread> &thread : threads) {
        if (thread) {
            thread->wait();
            delete thread.data();
        }
    }
}

// The static initializer registers the post routine once, on the first call. Entries of deleted
// threads are dropped here, so the list does not grow with each poller.
static void leaveBehind(QThread *thread)
{
    QMutexLocker locker(&s_leftBehindMutex);
    static const bool registered = [] {
        qAddPostRoutine(waitForLeftBehindThreads);
        return true;
    }();
    Q_UNUSED(registered)
    s_leftBehind.removeAll(nullptr);
    s_leftBehind.append(thread);
}

// A running statement ends at its time-out, a running conversion at the request; neither is
// waited for, and what they find reaches no one.
AutoTrassirServer::~AutoTrassirServer()
{
    m_settings.reset();
    // Cut before the wait, so that no answer reaches a half-destroyed object.
    m_dbServer->disconnect(this);
    m_databaseThread->requestInterruption();
    m_databaseThread->quit();
    // Once the wait succeeds the reader is already gone, deleted as its thread finished, and only
    // the thread object is left to delete.
    if (m_databaseThread->wait(QuitWaitMs)) {
        delete m_databaseThread;
        return;
    }
    QThread *thread = m_databaseThread;
    leaveBehind(thread);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // If the thread ended between the failed wait and the connect, its finished signal was missed
    // and nothing else would delete it before the process ends. A second deleteLater does no harm.
    if (thread->isFinished()) // it may have ended since
        thread->deleteLater();
}

void AutoTrassirServer::setSettings(const std::shared_ptr<PlateGateControllerSettings> &settings)
{
    // Null settings are accepted and turn every poll into a no-op. If the service is not found,
    // the reader keeps its earlier connection.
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
    // Without a database object nothing is applied, the web interface's parameters included.
    if (!databaseValue.isObject())
        return;
    const QJsonObject database = databaseValue.toObject();
    ConnectionParameters databaseParameters;
    databaseParameters.databaseName = textValue(database, "name");
    databaseParameters.user = textValue(database, "user");
    databaseParameters.host = textValue(database, "host");
    databaseParameters.password = textValue(database, "password");
    databaseParameters.port = portValue(database, 5432);
    databaseParameters.statementTimeoutMs = positiveValue(
        database, "statement_timeout_ms", ConnectionParameters::DefaultStatementTimeoutMs);
    databaseParameters.keepaliveSeconds =
        positiveValue(database, "keepalive_s", ConnectionParameters::DefaultKeepaliveSeconds);
    m_databaseParameters = databaseParameters;
    db::DbServer *reader = m_dbServer;
    // Queued behind a running request, which therefore finishes on the old connection; polls
    // queued later use the new one.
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
    // Null settings give an empty gate, so past this check m_settings can be dereferenced.
    if (m_requestRunning || gateInfo.channels.isEmpty())
        return;
    // Cleared only in onReadFinished, which relies on the reader ending each request with
    // readFinished, failed ones included.
    m_requestRunning = true;
    m_requestFailed = false;
    m_requestTimer.start();
    QMap<QString, AutoTrassirCameraRole> roleMap;
    const QList<AutoTrassirCameraInfo> cameras = m_settings->cameras();
    for (const AutoTrassirCameraInfo &entry : cameras)
        roleMap.insert(entry.camera->cameraCode(), entry.role);
    const QUuid deviceId = m_settings->serviceId();
    db::DbServer *reader = m_dbServer;
    const qint64 since = m_since;
    QMetaObject::invokeMethod(
        reader,
        [reader, since, gateInfo, deviceId, roleMap] {
            reader->receiveConvertedEvents(since, gateInfo, deviceId, roleMap);
        },
        Qt::QueuedConnection);
}

QString AutoTrassirServer::pollError() const
{
    // A stored failure goes before the overrun check and stays visible while the next poll runs.
    // With a statement time-out of 10000 ms the limit is 2 * 10000 + 5 * 1000 + 2000 = 27000 ms.
    if (!m_pollError.isEmpty())
        return tr("Ошибка опроса сервера TRASSIR: %1").arg(m_pollError);
    // Two statements, each with its time-out, after a connection attempt: past that and the
    // poll interval, the request is stuck.
    const qint64 limit = 2 * qint64(m_databaseParameters.statementTimeoutMs) +
                         db::DbServer::ConnectTimeoutSeconds * 1000 + PollIntervalMs;
    if (m_requestRunning && m_requestTimer.isValid() && m_requestTimer.elapsed() > limit)
        return tr("Опрос сервера TRASSIR длится дольше %1 мс").arg(limit);
    return QString();
}

void AutoTrassirServer::onEventsConverted(const QList<TarnAutonomousControllerEvent> &events)
{
    if (events.isEmpty())
        return;
    // The converter sorts by time, so the last event is the newest; max keeps the position from
    // moving back.
    m_since = std::max(m_since, events.constLast().dateTime.toMSecsSinceEpoch());
    Q_EMIT eventsReceived(events);
}

void AutoTrassirServer::onReadFinished(qint64 readUpTo)
{
    // A full page ending at 5000 gives 4999, so the next request reads the records of 5000
    // complete. The usual -1 changes nothing here.
    m_since = std::max(m_since, readUpTo);
    m_requestRunning = false;
    // An error reported during this request survives it; only a request without one clears the
    // message.
    if (!m_requestFailed)
        m_pollError.clear();
    Q_EMIT pollFinished();
}

#include "moc_autotrassirserver.cpp"
