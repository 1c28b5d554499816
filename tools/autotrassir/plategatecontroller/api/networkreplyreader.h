// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "plategatecontroller_export.h"

#include <QByteArray>
#include <QMap>
#include <QString>

class QNetworkReply;

namespace api {

// Largest reply body read from the web interface; a longer reply is aborted.
constexpr qint64 MaxReplyBytes = 4 * 1024 * 1024;

// Aborts the reply as soon as it brings more than MaxReplyBytes.
void limitReplySize(QNetworkReply *reply);

// Reads an object list (a JSON array of {"class", "guid", "name"} objects) into channel id ->
// channel name, channels only ("class" compared in lower case). False, the map untouched,
// when the body is no JSON document; otherwise the map is replaced.
PLATEGATECONTROLLER_EXPORT bool tryReadChannels(const QByteArray &body,
                                                QMap<QString, QString> *channelNames);

} // namespace api
