// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The health of the device-controller objects: the state report and the error log.
#include "tarncheckpointcontroller.h"

#include "checkpointmodel.h"
#include "logtext.h"

#include <tarncore/controllerstateresult.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncontrollers.h>

#include <QDebug>

// Polls the device controllers for their state, hands out their last error text and logs the
// errors and recoveries they signal. Lookups go through the model under the passage mutex. The
// slots take the emitting object from sender() and pass it to the report methods, which also serve
// the queued connections made in connectControllerObject and turn the object back into a
// controller id.
QList<TarnCheckPointController::ControllerState> TarnCheckPointController::controllersState() const
{
    QMutexLocker locker(&m_mutex);
    QList<ControllerState> states;
    for (const auto &record : m_model->controllers()) {
        if (!record)
            continue;
        // A configured controller without an object is still listed, as not ok, so that the report
        // shows it; only null records are left out.
        const auto object = m_model->controllerObject(record->id());
        if (!object) {
            states.append({record, false, QStringLiteral("Не создан контроллер %1").arg(record->name())});
            continue;
        }
        const ControllerStateResult result = object->checkCheckPointControllerState();
        states.append({record, result.ok, result.text});
    }
    return states;
}

QString TarnCheckPointController::controllerLastError(const QUuid &controllerId) const
{
    QMutexLocker locker(&m_mutex);
    const auto object = m_model->controllerObject(controllerId);
    // An unknown id gives a null string and a log line.
    if (object)
        return object->lastError();
    qCCritical(lcPassage).noquote() << QStringLiteral("Контроллер с id %1 не найден").arg(idText(controllerId));
    return {};
}

void TarnCheckPointController::onCheckPointControllerError(const QString &errorText)
{
    reportControllerError(sender(), errorText);
}

void TarnCheckPointController::onCheckPointControllerHasErrorChanged()
{
    const auto *controller = qobject_cast<const TarnAbstractCheckPointController *>(sender());
    reportControllerHasErrorChanged(sender(), controller && controller->hasError());
}

void TarnCheckPointController::reportControllerError(const QObject *sender, const QString &errorText)
{
    QMutexLocker locker(&m_mutex);
    const QUuid id = m_model->controllerIdOfObject(sender);
    // The error text is logged even when the sender matches no controller, for instance after the
    // object is gone.
    if (id.isNull()) {
        qCCritical(lcPassage).noquote() << errorText;
        return;
    }
    const auto record = m_model->controllers().value(id);
    qCCritical(lcPassage).noquote() << QStringLiteral("Ошибка контроллера %1%2: %3")
                                 .arg(idText(id),
                                      record ? QStringLiteral(" - ") + record->name() : QString(),
                                      errorText);
}

void TarnCheckPointController::reportControllerHasErrorChanged(const QObject *sender, bool hasError)
{
    QMutexLocker locker(&m_mutex);
    const QUuid id = m_model->controllerIdOfObject(sender);
    // The flag comes as an argument because the controller may have changed it again since the
    // signal.
    const auto record = id.isNull() ? nullptr : m_model->controllers().value(id);
    if (!record) {
        qCCritical(lcPassage).noquote() << QStringLiteral("Не найден контроллер для отправителя") << sender;
        return;
    }
    // Only recoveries are logged here; error texts arrive through reportControllerError.
    if (!hasError)
        qCInfo(lcPassage).noquote() << QStringLiteral("Восстановлена нормальная работа контроллера %1 - %2")
                                 .arg(idText(id), record->name());
}
