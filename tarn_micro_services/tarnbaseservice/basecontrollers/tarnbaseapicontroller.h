// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QUuid>

#include <tarnapihandler/jsonrpcanswer.h>

class TarnAbstractServiceManager;

// Base of every API controller: one object per call. makeResponceObject() builds the answer
// (a JSON-RPC response or error, or a bare result object; empty means "nothing to send");
// makeAnswer() is the answer as the fronts send it, a list's rows written as text while read.
// run() executes on a pool thread (WebSocket) and emits the answer; the HTTP front calls
// makeAnswer() directly on its worker thread. stop() comes from the server's thread.
class TARNBASESERVICE_EXPORT TarnBaseApiController : public QObject, public QRunnable
{
    Q_OBJECT
public:
    TarnBaseApiController(const QUuid &messageId, const QJsonObject &request,
                          TarnAbstractServiceManager *manager, QObject *parent = nullptr);
    ~TarnBaseApiController() override;

    bool isStopped() const;
    QJsonObject request() const;
    void setRequest(const QJsonObject &request);
    QUuid messageId() const;
    void setMessageId(const QUuid &messageId);
    TarnAbstractServiceManager *serviceManager() const { return m_manager; }
    // For derived controllers that guard their own fields.
    QMutex *mutex() const { return &m_mutex; }

    QString method() const;
    QString apiParam1() const;
    QString apiParam2() const;
    QHostAddress clientPeerAddress() const;
    // The services row id of the peer service that made the call: the one its WebSocket
    // registered with "register_session", or the one its HTTP headers name. Null for an
    // unregistered caller. Set by the front, never from the request's own fields.
    QUuid callerServiceId() const;
    void setCallerServiceId(const QUuid &serviceId);

public Q_SLOTS:
    void run() override;
    virtual QJsonObject makeResponceObject() = 0;
    void stop();

public:
    // By default makeResponceObject(); the list controllers write their rows as text.
    virtual JsonRpcAnswer makeAnswer();

Q_SIGNALS:
    void responceObjectMaked(const QUuid &messageId, const QJsonObject &responceJson,
                             bool isFinal = true);
    // run()'s final answer when it is a list written as text.
    void listAnswerMaked(const QUuid &messageId, const JsonRpcAnswer &answer);

private:
    mutable QMutex m_mutex;     // protects m_stopped; derived controllers may share it
    mutable QMutex m_dataMutex; // protects m_messageId, m_request, m_callerServiceId
    QUuid m_messageId;
    QJsonObject m_request;
    QUuid m_callerServiceId;
    TarnAbstractServiceManager *m_manager = nullptr; // not owned
    bool m_stopped = false;
};
