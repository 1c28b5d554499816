// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnbaseapiservicesettings.h"

#include "tarnwebsocketconnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTimer>

// Obtains a service's configuration object from the application server or from the cache file of
// its last answer. Both routes end in apply(), where a derived class can refuse the object through
// loadJson() before it replaces the current one. The service uuid has to be set first, because it
// names the cache file and goes into the request. m_requestId ties the asynchronous part together:
// fill() sets it, the matching answer clears it, and waitForRequestFinished() and
// isRequestRunning() read it, so a non-empty value means an answer is still awaited.
static Q_LOGGING_CATEGORY(lcServiceSettings, "platform.apihandler.settings");

static constexpr char settingsMethod[] = "get_service_settings";

TarnBaseApiServiceSettings::TarnBaseApiServiceSettings(QObject *parent) : QObject(parent)
{
    // applicationDirPath() needs an application object; settings built before one exists fall back
    // to the current folder.
    const QString base =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    m_cacheDirectory = QDir(base).filePath(QStringLiteral("cache"));
}

TarnBaseApiServiceSettings::~TarnBaseApiServiceSettings() = default;

void TarnBaseApiServiceSettings::setServiceUuid(const QUuid &uuid)
{
    m_serviceUuid = uuid;
}

QUuid TarnBaseApiServiceSettings::serviceUuid() const
{
    return m_serviceUuid;
}

void TarnBaseApiServiceSettings::setConnection(TarnWebSocketConnection *connection)
{
    m_connection = connection;
}

void TarnBaseApiServiceSettings::setCacheDirectory(const QString &directory)
{
    m_cacheDirectory = directory;
}

QString TarnBaseApiServiceSettings::cacheFilePath() const
{
    // A null uuid would still format, as a row of zeros, so it is caught here and callers test for
    // the empty path.
    if (m_serviceUuid.isNull())
        return QString();
    return QDir(m_cacheDirectory)
        .filePath(QStringLiteral("service_settings_%1.json")
                      .arg(m_serviceUuid.toString(QUuid::WithoutBraces)));
}

bool TarnBaseApiServiceSettings::loadLastJsonSettings()
{
    QFile file(cacheFilePath());
    // A cache that is missing or cannot be opened gives false without a log line; only unreadable
    // contents are logged below.
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        // A well-formed array such as [1] parses without an error yet is no object, so
        // errorString() would have nothing useful to say.
        const QString reason = error.error == QJsonParseError::NoError
                                   ? QStringLiteral("not a JSON object")
                                   : error.errorString();
        qCWarning(lcServiceSettings).noquote()
            << "unreadable settings cache" << file.fileName() << ":" << reason;
        return false;
    }
    return apply(document.object());
}

bool TarnBaseApiServiceSettings::fill()
{
    // The QPointer turns null when the set connection is destroyed, and the process-wide one is
    // then used.
    TarnWebSocketConnection *connection =
        m_connection ? m_connection.data() : TarnWebSocketConnection::globalInstance();
    if (!connection || m_serviceUuid.isNull())
        return false;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject request{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), QLatin1String(settingsMethod)},
        {QStringLiteral("params"), QJsonObject{{QStringLiteral("service_uuid"),
                                                m_serviceUuid.toString(QUuid::WithoutBraces)}}},
        {QStringLiteral("id"), id}};
    // Without this a repeated fill() would add another pair of handlers, and a connection replaced
    // through setConnection() would stay attached. Disconnecting a default-made handle, as on the
    // first call, does nothing.
    disconnect(m_resultConnection);
    disconnect(m_errorConnection);
    m_resultConnection =
        connect(connection, &TarnWebSocketConnection::serverResponceResult, this,
                [this](const QJsonObject &responce) { onAnswer(responce, false); });
    m_errorConnection = connect(connection, &TarnWebSocketConnection::serverErrorResponce, this,
                                [this](const QJsonObject &responce) { onAnswer(responce, true); });
    // Stored before sending, so that even an answer delivered from inside sendRequest() is
    // recognised. It also replaces the id of an unanswered earlier request, whose late answer is
    // then ignored.
    m_requestId = id;
    if (connection->sendRequest(request))
        return true;
    m_requestId.clear();
    return false;
}

void TarnBaseApiServiceSettings::onAnswer(const QJsonObject &responce, bool isError)
{
    // The signals may carry answers to other requests on the same connection, so the id decides.
    // The empty test matters because an answer without an id converts to an empty string, which
    // would equal an empty m_requestId.
    if (m_requestId.isEmpty() ||
        responce.value(QStringLiteral("id")).toVariant().toString() != m_requestId)
        return;
    // Cleared before anything is emitted, so slots already see the request as finished.
    m_requestId.clear();
    if (isError) {
        qCWarning(lcServiceSettings).noquote() << "the application server gave no settings:"
                                               << responce.value(QStringLiteral("error"))
                                                      .toObject()
                                                      .value(QStringLiteral("message"))
                                                      .toString();
    } else if (!responce.value(QStringLiteral("result")).isObject()) {
        qCWarning(lcServiceSettings)
            << "the application server answered settings that are no object";
    } else if (apply(responce.value(QStringLiteral("result")).toObject())) {
        // QSaveFile does not create missing folders. It writes to a temporary file and replaces
        // the old cache only in commit(), so a failed write leaves the previous cache in place.
        QDir().mkpath(m_cacheDirectory);
        QSaveFile file(cacheFilePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(m_json).toJson()) < 0 ||
            !file.commit())
            qCWarning(lcServiceSettings).noquote() << "cannot write the settings cache"
                                                   << file.fileName() << ":" << file.errorString();
    }
    // Reached after a server error and a refused object too: the signal marks the end of the
    // request, not its success.
    Q_EMIT requestFinished();
}

bool TarnBaseApiServiceSettings::waitForRequestFinished(int timeoutMs)
{
    // True means that no answer is outstanding, not that settings were applied.
    if (m_requestId.isEmpty())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &TarnBaseApiServiceSettings::requestFinished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    // The loop ends on the answer or on the timer; the request id tells which of the two it was.
    return m_requestId.isEmpty();
}

bool TarnBaseApiServiceSettings::isRequestRunning() const
{
    return !m_requestId.isEmpty();
}

QJsonObject TarnBaseApiServiceSettings::jsonSettings() const
{
    return m_json;
}

bool TarnBaseApiServiceSettings::loadJson(const QJsonObject &)
{
    return true;
}

bool TarnBaseApiServiceSettings::apply(const QJsonObject &json)
{
    // Runs before m_json is touched, so a refusal leaves the old object in force. It is called for
    // an unchanged object as well.
    if (!loadJson(json))
        return false;
    // Compared before the assignment. An accepted object equal to the current one returns true
    // without settingsChanged(), as does an empty object while m_json is still empty.
    const bool changed = json != m_json;
    m_json = json;
    if (changed)
        Q_EMIT settingsChanged();
    return true;
}

#include "moc_tarnbaseapiservicesettings.cpp"
