// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>

#include <optional>

class QTcpSocket;

namespace SimulatorHttp {

// A request head larger than this is answered with 431 and closed.
inline constexpr qsizetype maxHeadBytes = 16 * 1024;

// Adds what the socket has to the connection's head; the request target once the head is
// complete (the head is then cleared), nothing while it is not or after a head too large.
std::optional<QByteArray> takeTarget(QTcpSocket *socket, QByteArray *head);

} // namespace SimulatorHttp
