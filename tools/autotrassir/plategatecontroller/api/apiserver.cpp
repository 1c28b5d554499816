// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "apiserver.h"

#include "networkreplyreader.h"

#include <QNetworkReply>
#include <QNetworkRequest>

// Requests the server's object list over HTTPS and turns the answer into a map of channel names.
// setConnectionParameters builds the URL, sends the request and attaches the size limit. The
// manager's finished signal later brings the reply to onNetworkManagerReply, which parses or logs
// it, schedules its deletion and emits replyHandled. The channel map is therefore filled some time
// after the setter has returned.
Q_LOGGING_CATEGORY(apiServer, "controllers.autotrassir.apiserver")

namespace api {

ApiServer::ApiServer(QObject *parent) : ITrassirServer(parent)
{
    // Connected on the manager rather than on each reply, so replies aborted by the timeout or the
    // size limit also end in the handler, as errors.
    connect(&m_networkManager, &QNetworkAccessManager::finished, this,
            &ApiServer::onNetworkManagerReply);
}

ApiServer::~ApiServer() = default;

QUrl ApiServer::objectsUrl(const ConnectionParameters &parameters)
{
    if (parameters.host.isEmpty())
        return QUrl();
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(parameters.host);
    url.setPort(parameters.port);
    url.setPath(QStringLiteral("/objects/"));
    // Every byte but the unreserved ones encoded, so "&", "#", "+" and "%" arrive as typed.
    url.setQuery(QStringLiteral("password=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(parameters.password)),
                 QUrl::StrictMode);
    return url;
}

void ApiServer::setConnectionParameters(const ConnectionParameters &parameters)
{
    m_parameters = parameters;
    QNetworkRequest request(objectsUrl(parameters));
    request.setTransferTimeout(TransferTimeoutMs);
    QNetworkReply *reply = m_networkManager.get(request);
    limitReplySize(reply);
}

void ApiServer::receiveEvents(qint64, const AutoTrassirGateInfo &) {}

void ApiServer::onNetworkManagerReply(QNetworkReply *reply)
{
    const QUrl url = reply->request().url();
    const QString shown = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    if (reply->error() != QNetworkReply::NoError) {
        // The error string may quote the URL: never with its query.
        QString error = reply->errorString();
        // QUrl spells the same address differently depending on the formatting, so each spelling
        // is replaced by the one without the query.
        for (const QString &form :
             {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
            error.replace(form, shown);
        qCCritical(apiServer).noquote()
            << "received reply with error. Request:" << shown << ". Error:" << error;
    } else {
        QString name = url.path();
        // "/objects/" becomes "objects", the form compared below.
        while (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        while (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        qCDebug(apiServer) << "receive response for " << name;
        // The map is filled in place, and an unreadable body leaves the previous names standing.
        if (name == QStringLiteral("objects") &&
            !tryReadChannels(reply->read(MaxReplyBytes), &m_channelNames))
            qCCritical(apiServer) << "cannot read reply for" << name;
    }
    // The reply is still in use while its finished signal is delivered, so deletion waits for the
    // event loop.
    reply->deleteLater();
    Q_EMIT replyHandled();
}

} // namespace api

#include "moc_apiserver.cpp"
