// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "networkreplyreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace api {

// Keeps a reply within the size limit while it downloads, and turns a finished body into the
// channel map. The limiter's connection has the reply as its context object, so it ends together
// with the reply.
void limitReplySize(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply](qint64 received, qint64 total) {
                         // The announced total stops an oversized reply early; it is -1 when the
                         // length is unknown, and then the received count decides.
                         if (received > MaxReplyBytes || total > MaxReplyBytes)
                             reply->abort();
                     });
}

bool tryReadChannels(const QByteArray &body, QMap<QString, QString> *channelNames)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isNull())
        return false;
    // Cleared only after parsing succeeded. A JSON document that is not an array yields an empty
    // array, so the map ends up empty and the result is true.
    channelNames->clear();
    const QJsonArray objects = document.array();
    for (const QJsonValue &value : objects) {
        const QJsonObject object = value.toObject();
        if (object.isEmpty())
            continue;
        // With a repeated guid the last name wins.
        if (object.value(QStringLiteral("class")).toString().toLower() == QStringLiteral("channel"))
            channelNames->insert(object.value(QStringLiteral("guid")).toString(),
                                 object.value(QStringLiteral("name")).toString());
    }
    return true;
}

} // namespace api
