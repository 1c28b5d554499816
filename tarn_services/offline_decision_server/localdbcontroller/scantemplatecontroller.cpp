// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "scantemplatecontroller.h"

#include "tarndecisionmanager.h"

#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/scantemplaterequest.h>
#include <tarnapihandler/scantemplateresponce.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <QEventLoop>
#include <QMutex>
#include <QSet>
#include <QTimer>

#include <atomic>

namespace {

// Atomic because setWaitInterval() may run in a different thread from a waiting call. The value is
// read when a scan has started, so a later change leaves waits under way as they are.
std::atomic<int> scanWaitInterval{ScanTemplateController::defaultWaitInterval};
// How often a waiting call looks whether the frame has stopped it.
constexpr int stopCheckInterval = 50;

// Readers with a scan under way.
QMutex pendingMutex;
// Read and changed only under pendingMutex. A null id is a key like any other, so two calls with a
// null reader also exclude each other.
QSet<QUuid> pendingReaders;

// Holds a reader for one call; not held when another call has it.
class ReaderClaim
{
public:
    explicit ReaderClaim(const QUuid &reader) : m_reader(reader)
    {
        // Look-up and insert share one lock; with two separate locks, two calls could both find
        // the reader absent and both claim it.
        QMutexLocker locker(&pendingMutex);
        m_held = !pendingReaders.contains(reader);
        if (m_held)
            pendingReaders.insert(reader);
    }
    ~ReaderClaim()
    {
        // A refused claim must leave the set alone, or it would release the reader while the call
        // that holds it is still waiting.
        if (!m_held)
            return;
        QMutexLocker locker(&pendingMutex);
        pendingReaders.remove(m_reader);
    }
    // A copy would remove the id a second time and could free a reader that a later call has
    // claimed.
    ReaderClaim(const ReaderClaim &) = delete;
    ReaderClaim &operator=(const ReaderClaim &) = delete;
    bool isHeld() const { return m_held; }

private:
    QUuid m_reader;
    bool m_held = false;
};

QString text(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

ScanTemplateController::ScanTemplateController(const QUuid &messageId, const QJsonObject &request,
                                               TarnAbstractServiceManager *manager, QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent)
{
}

TarnDecisionManager *ScanTemplateController::decisionManager() const
{
    // Gives null when the manager is null or of another class; makeResponceObject() answers that
    // with the internal error.
    return qobject_cast<TarnDecisionManager *>(serviceManager());
}

void ScanTemplateController::setWaitInterval(int milliseconds)
{
    // Negative values restore the default as well: -5 gives 15000, 200 stays 200.
    scanWaitInterval = milliseconds > 0 ? milliseconds : defaultWaitInterval;
}

int ScanTemplateController::waitInterval()
{
    return scanWaitInterval;
}

QJsonObject ScanTemplateController::makeResponceObject()
{
    ScanTemplateRequest call;
    call.setJsonData(request());
    const QJsonValue id = request().value(QStringLiteral("id"));
    TarnDecisionManager *decision = decisionManager();
    TarnCheckPointController *passage = decision ? decision->checkPointController() : nullptr;
    if (!passage)
        return JsonRpcMessage::makeErrorResponce(-32600, QStringLiteral("Internal error"),
                                                 tr("Внутренняя ошибка"), id);
    const QUuid reader = call.readerDeviceId();
    ScanTemplateResponce responce(id);
    responce.setDeviceId(reader);

    // Held until the method returns, so each way out below frees the reader, and only after the
    // answer has been built.
    const ReaderClaim claim(reader);
    if (!claim.isHeld()) {
        responce.setErrorText(tr("Считыватель %1 занят сканированием").arg(text(reader)));
        return responce.jsonData();
    }

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QTimer stopCheck;
    bool decided = false;
    // Returns true to the first caller alone. If a result and the time-out are both due, the one
    // handled first fills the answer and the other gets false and leaves it unchanged.
    const auto decide = [&decided, &loop] {
        if (decided)
            return false;
        decided = true;
        loop.quit();
        return true;
    };
    {
        // Lives in this thread and dies before the locals above: queued signals run here, and
        // none reaches the call once it has returned.
        QObject context;
        connect(
            passage, &TarnCheckPointController::readyToScan, &context,
            [](const QUuid &deviceId) { qDebug() << "ready to scan" << text(deviceId); },
            Qt::QueuedConnection);
        // Connected before scanTemplate() is called, so an early result is not lost. Queued
        // delivery matters too: a direct call from inside scanTemplate() would quit the loop
        // before exec() and have no effect, and the wait would run to its time-out.
        connect(
            passage, &TarnCheckPointController::newScannedTemplate, &context,
            [&](const QUuid &deviceId, bool ok, const QByteArray &image,
                Tarn::TemplateType templateType, const QByteArray &templateData, int quality,
                const QString &errorText) {
                // The signal carries results of other readers too. Those are skipped without
                // touching the timers, so they do not lengthen the wait.
                if (deviceId != reader) {
                    qInfo().noquote()
                        << tr("Отправляли запрос на сканирование устройства %1, а ответ от "
                              "устройства %2. Игнорируем.")
                               .arg(text(reader), text(deviceId));
                    return;
                }
                if (!decide())
                    return;
                responce.setIsOk(ok);
                responce.setImageData(image);
                responce.setTemplateType(templateType);
                responce.setTemplateData(templateData);
                responce.setTemplateQuality(quality);
                responce.setErrorText(errorText);
            },
            Qt::QueuedConnection);
        connect(&timeout, &QTimer::timeout, &context, [&] {
            if (decide()) {
                responce.setIsOk(false);
                responce.setErrorText(tr("Прервано по таймауту"));
            }
        });
        // A stopped call (its socket closed) has no one to answer.
        connect(&stopCheck, &QTimer::timeout, &context, [&] {
            // Ends the wait without setting a result or an error text. Polling notices the stop
            // after about 50 ms at the latest while the loop is free.
            if (isStopped())
                decide();
        });

        QString errorText;
        // When the start is refused, the loop is never entered and the controller's own error text
        // becomes the answer.
        if (passage->scanTemplate(reader, call.fingerNum(), call.templateIndex(), &errorText)) {
            timeout.start(waitInterval());
            stopCheck.start(stopCheckInterval);
            loop.exec();
        } else {
            responce.setIsOk(false);
            responce.setErrorText(errorText);
        }
    }
    return responce.jsonData();
}

#include "moc_scantemplatecontroller.cpp"
