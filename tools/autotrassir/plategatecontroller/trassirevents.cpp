// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "trassirevents.h"

// Registers the event list type so that queued eventsReceived connections can carry it.
ITrassirServer::ITrassirServer(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<QList<std::shared_ptr<BaseEvent>>>();
}

ITrassirServer::~ITrassirServer() = default;

#include "moc_trassirevents.cpp"
