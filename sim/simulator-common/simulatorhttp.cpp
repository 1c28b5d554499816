// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "simulatorhttp.h"

#include <QTcpSocket>

namespace SimulatorHttp {

// Gathers a request head over as many calls as it takes and cuts the target out of its first line.
std::optional<QByteArray> takeTarget(QTcpSocket *socket, QByteArray *head)
{
    head->append(socket->readAll());
    if (head->size() > maxHeadBytes) {
        socket->write("HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
        socket->disconnectFromHost();
        return std::nullopt;
    }
    if (!head->contains("\r\n\r\n"))
        return std::nullopt;
    // "GET /objects/?a=1 HTTP/1.1" gives "/objects/?a=1"; a first line without a second word gives
    // an empty target.
    const QByteArray target = head->left(head->indexOf("\r\n")).split(' ').value(1);
    head->clear();
    return target;
}

} // namespace SimulatorHttp
