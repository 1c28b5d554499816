// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "trassirevents.h"

#include <QLoggingCategory>
#include <QMap>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

class QNetworkReply;

PLATEGATECONTROLLER_EXPORT const QLoggingCategory &apiServer();

namespace api {

// The TRASSIR web interface over HTTPS: fetches the server's object list and keeps the names
// of its channels. The password is part of the request's query (the server's interface), so
// it is never logged: log lines show the URL without its query.
class PLATEGATECONTROLLER_EXPORT ApiServer : public ITrassirServer
{
    Q_OBJECT
public:
    // A request that takes longer is aborted.
    static constexpr int TransferTimeoutMs = 5000;

    explicit ApiServer(QObject *parent = nullptr);
    ~ApiServer() override;

    // Stores the parameters and asks the server for its object list.
    void setConnectionParameters(const ConnectionParameters &parameters);
    ConnectionParameters connectionParameters() const { return m_parameters; }
    // Channel id -> name, from the last object list that could be read.
    QMap<QString, QString> channelNames() const { return m_channelNames; }
    // The object-list request for the parameters; an empty URL without a host.
    static QUrl objectsUrl(const ConnectionParameters &parameters);
    // The web interface has no event source: nothing is emitted.
    void receiveEvents(qint64 since, const AutoTrassirGateInfo &gateInfo) override;

Q_SIGNALS:
    // A reply was handled (read, unreadable or failed).
    void replyHandled();

private:
    void onNetworkManagerReply(QNetworkReply *reply);

    ConnectionParameters m_parameters;
    QNetworkAccessManager m_networkManager;
    QMap<QString, QString> m_channelNames;
};

} // namespace api
