// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "generateeventscontroller.h"

#include "tarndecisionmanager.h"
#include "visiteventsgenerator.h"

#include <tarnapihandler/jsonrpcmessage.h>
#include <tarncore/tarnapisettings.h>

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>

namespace {

// Guards the pool pointer only. stopGenerators takes it while holding startMutex;
// makeResponceObject has already released it when it takes startMutex, so the two cannot block
// each other.
QMutex poolMutex;
QPointer<QThreadPool> pool;
// "Still running?" and the start of new generators are one step.
QMutex startMutex;

} // namespace

GenerateEventsController::GenerateEventsController(const QUuid &messageId,
                                                   const QJsonObject &request,
                                                   TarnAbstractServiceManager *manager,
                                                   QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent)
{
}

// Null when the service manager is missing or of another class; makeResponceObject turns that into
// an error answer.
TarnDecisionManager *GenerateEventsController::decisionManager() const
{
    return qobject_cast<TarnDecisionManager *>(serviceManager());
}

QThreadPool *GenerateEventsController::generateEventsThreadPool()
{
    QMutexLocker locker(&poolMutex);
    // The pool is made on first use. Closing down bars only the making of a new one.
    if (!pool && !QCoreApplication::closingDown()) {
        pool = new QThreadPool();
        pool->setMaxThreadCount(10);
    }
    return pool.data();
}

void GenerateEventsController::stopGenerators()
{
    // Held through the whole wait: a request that arrives meanwhile stops at this mutex and starts
    // no generators until the flag is cleared again.
    QMutexLocker starting(&startMutex);
    QPointer<QThreadPool> threads;
    {
        QMutexLocker locker(&poolMutex);
        // The pointer is copied so that poolMutex is not held for up to 30 seconds.
        threads = pool;
    }
    if (!threads)
        return;
    // Must be set before the wait, which otherwise has nothing that makes the generators end.
    VisitEventsGenerator::setClosing(true);
    // A generator ends at its next step: a sleep slice or one queued row.
    if (!threads->waitForDone(30000))
        qWarning().noquote() << tr("Генераторы событий не завершились за 30 с");
    // The flag is shared by all generators, so it is cleared for those of a later request.
    VisitEventsGenerator::setClosing(false);
}

QJsonObject GenerateEventsController::makeResponceObject()
{
    const QJsonValue id = request().value(QStringLiteral("id"));
    TarnDecisionManager *manager = decisionManager();
    if (!manager) {
        return JsonRpcMessage::makeErrorResponce(-32600, QStringLiteral("Internal error"),
                                                 tr("Внутренняя ошибка"), id);
    }
    // Made-up passages reach the central journal: only where the site has switched it on.
    if (!TarnApiSettings::current()->visitEventGenerator()) {
        return JsonRpcMessage::makeErrorResponce(
            -32602, tr("Некорректные параметры"),
            tr("Генератор событий выключен в настройках службы"), id);
    }
    QThreadPool *threads = generateEventsThreadPool();
    if (!threads) {
        return JsonRpcMessage::makeErrorResponce(-32400, tr("Системная ошибка"),
                                                 tr("Служба завершает работу"), id);
    }
    // Registered before the first generator starts, so the manager's class already has the means
    // to end it.
    TarnDecisionManager::setGeneratorsStopper(&GenerateEventsController::stopGenerators);
    QMutexLocker locker(&startMutex);
    const int active = threads->activeThreadCount();
    // One remaining generator is enough to refuse: with nine of ten finished the answer is an
    // error naming 1 active thread.
    if (active > 0) {
        return JsonRpcMessage::makeErrorResponce(
            -32500, QStringLiteral("Application error"),
            tr("Внутренняя ошибка, генератор еще запущен, активных потоков: %1").arg(active), id);
    }
    // Ten generators meet a pool of ten idle threads, so none has to queue behind another. The
    // answer goes out without waiting for them.
    for (int i = 0; i < m_generatorsCount; ++i) {
        auto *generator = new VisitEventsGenerator;
        generator->setManager(manager);
        threads->start(generator, 0);
    }
    return {{QStringLiteral("is_ok"), true}, {QStringLiteral("started"), m_generatorsCount}};
}

#include "moc_generateeventscontroller.cpp"
