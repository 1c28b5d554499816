// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QUuid>

class TarnBaseApiController;

// Outside search services take parked searches and answer for them only as themselves: the
// call must come from a registered peer service (its WebSocket session or its HTTP headers)
// whose services row is the "service_id" named, by record id or by service uuid. Anyone else
// could take a fingerprint search under a made-up id and answer "found" for any client.
namespace ExternalSearchCaller {

// The caller's services record id when it may act as the named service; null otherwise,
// with a warning naming the method and the peer.
QUuid admittedService(const TarnBaseApiController &call, const QUuid &namedServiceId);

} // namespace ExternalSearchCaller
