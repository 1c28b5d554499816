// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The device-controller objects of the passage controller and the template scan.
#include "tarncheckpointcontroller.h"

#include "checkpointmodel.h"
#include "logtext.h"

#include <tarncore/itarncheckpointcontrollerplugin.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncontrollers.h>
#include <tarncore/tarncontrollerscache.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicescache.h>

#include <krcore/pluginscollection.h>

#include <QDebug>

void TarnCheckPointController::updateController(const QUuid &controllerId)
{
    QMutexLocker locker(&m_mutex);
    m_model->updateController(controllerId);
}

std::shared_ptr<TarnAbstractCheckPointController>
TarnCheckPointController::makeControllerObject(Tarn::ControllerType type) const
{
    return m_model->makeControllerObject(type);
}

// Device signals arrive directly in the emitting thread. Errors and recoveries are queued: a
// controller may report them while holding its own lock, and a thread holding the passage
// mutex may be waiting for that lock.
void TarnCheckPointController::connectControllerObject(TarnAbstractCheckPointController *object)
{
    using Base = TarnAbstractCheckPointController;
    connect(object, &Base::newFingerImageData, this, &TarnCheckPointController::onNewFingerImageData,
            Qt::DirectConnection);
    connect(object, &Base::readyToScan, this, &TarnCheckPointController::onReadyToScan,
            Qt::DirectConnection);
    connect(object, &Base::newScannedTemplate, this, &TarnCheckPointController::onNewScannedTemplate,
            Qt::DirectConnection);
    connect(object, &Base::newCardReaded, this, &TarnCheckPointController::onNewCardReaded,
            Qt::DirectConnection);
    // Sensors and buttons change the model under the mutex: a bus thread's signal is carried
    // into the controller's thread, so it never waits for the mutex while holding its device.
    connect(object, &Base::passageConfirmed, this, &TarnCheckPointController::onPassageConfirmed);
    connect(object, &Base::passageStateChanged, this,
            &TarnCheckPointController::onPassageStateChanged);
    connect(object, &Base::buttonDown, this, &TarnCheckPointController::onButtonDown);
    connect(object, &Base::buttonUp, this, &TarnCheckPointController::onButtonUp);
    connect(object, &Base::doorOpenedByButton, this,
            &TarnCheckPointController::onDoorOpenedByButton);
    connect(object, &Base::evacuationStartedByButton, this,
            &TarnCheckPointController::onEvacuationStartedByButton);
    connect(object, &Base::evacuationFinishedByButton, this,
            &TarnCheckPointController::onEvacuationFinishedByButton);
    const QPointer<Base> guard(object);
    connect(
        object, &Base::checkPointControllerError, this,
        [this, guard](const QString &text) { reportControllerError(guard.data(), text); },
        Qt::QueuedConnection);
    // The flag is read as the change is reported; by the time the report arrives the
    // controller may have changed it again.
    connect(
        object, &Base::hasErrorChanged, this,
        [this, guard] {
            const bool hasError = guard && guard->hasError();
            QMetaObject::invokeMethod(
                this, [this, guard, hasError] { reportControllerHasErrorChanged(guard.data(), hasError); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

