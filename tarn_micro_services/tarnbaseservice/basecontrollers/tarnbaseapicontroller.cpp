// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnbaseapicontroller.h"

#include <tarnapihandler/jsonrpcrequest.h>

#include <QMutexLocker>

// Carries one API call from its request to its answer. run() calls makeAnswer(), which by default
// wraps makeResponceObject(), and then emits one of two signals depending on whether the answer is
// a list. The request, message id and caller id sit behind m_dataMutex, while the stop flag has
// m_mutex, which derived classes may lock for their own fields. The method and parameter getters
// parse a copy of the current request on each call, so they follow setRequest().
TarnBaseApiController::TarnBaseApiController(const QUuid &messageId, const QJsonObject &request,
                                             TarnAbstractServiceManager *manager, QObject *parent)
    : QObject(parent), m_messageId(messageId), m_request(request), m_manager(manager)
{
    // The controller is held by shared pointers; a thread pool that deleted it after run() would
    // free it a second time.
    setAutoDelete(false);
}

TarnBaseApiController::~TarnBaseApiController() = default;

bool TarnBaseApiController::isStopped() const
{
    // Code that holds mutex() must not call isStopped() or stop(), since the same non-recursive
    // mutex is locked here.
    QMutexLocker locker(&m_mutex);
    return m_stopped;
}

QJsonObject TarnBaseApiController::request() const
{
    QMutexLocker locker(&m_dataMutex);
    return m_request;
}

void TarnBaseApiController::setRequest(const QJsonObject &request)
{
    QMutexLocker locker(&m_dataMutex);
    m_request = request;
}

QUuid TarnBaseApiController::messageId() const
{
    QMutexLocker locker(&m_dataMutex);
    return m_messageId;
}

void TarnBaseApiController::setMessageId(const QUuid &messageId)
{
    QMutexLocker locker(&m_dataMutex);
    m_messageId = messageId;
}

QString TarnBaseApiController::method() const
{
    return JsonRpcRequest::fromJson(request()).method();
}

QString TarnBaseApiController::apiParam1() const
{
    return JsonRpcRequest::fromJson(request()).apiParam1();
}

QString TarnBaseApiController::apiParam2() const
{
    return JsonRpcRequest::fromJson(request()).apiParam2();
}

QHostAddress TarnBaseApiController::clientPeerAddress() const
{
    return JsonRpcRequest::fromJson(request()).clientPeerAddress();
}

void TarnBaseApiController::run()
{
    const JsonRpcAnswer answer = makeAnswer();
    // Stopping does not interrupt makeAnswer(); it only keeps a finished answer from being
    // emitted. Long work in a derived class has to poll isStopped() itself to end early.
    if (isStopped() || answer.isEmpty())
        return;
    if (answer.isList())
        Q_EMIT listAnswerMaked(messageId(), answer);
    else
        Q_EMIT responceObjectMaked(messageId(), answer.object(), true);
}

JsonRpcAnswer TarnBaseApiController::makeAnswer()
{
    return makeResponceObject();
}

void TarnBaseApiController::stop()
{
    QMutexLocker locker(&m_mutex);
    m_stopped = true;
}

QUuid TarnBaseApiController::callerServiceId() const
{
    QMutexLocker locker(&m_dataMutex);
    return m_callerServiceId;
}

void TarnBaseApiController::setCallerServiceId(const QUuid &serviceId)
{
    QMutexLocker locker(&m_dataMutex);
    m_callerServiceId = serviceId;
}

#include "moc_tarnbaseapicontroller.cpp"
