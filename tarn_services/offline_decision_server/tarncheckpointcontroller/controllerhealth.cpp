// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "controllerhealth.h"

#include "checkpointmodel.h"
#include "logtext.h"

#include <tarncore/controllerstateresult.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncontrollers.h>

#include <QDebug>

// Reports how the device-controller objects are doing, by asking them for their state and by
// logging the errors and recoveries passed in. A report brings only its sender, which the model's
// table turns into a controller id, and the id into the record that gives the name. Nothing is
// stored here, so an answer reflects the model at the time of the call.
ControllerHealth::ControllerHealth(const CheckPointModel &model) : m_model(model) {}

QList<ControllerHealth::ControllerState> ControllerHealth::states() const
{
    QList<ControllerState> states;
    for (const auto &record : m_model.controllers()) {
        if (!record)
            continue;
        const auto object = m_model.controllerObject(record->id());
        // A controller without an object still gets a row, marked as failed, so that it shows in
        // the report.
        if (!object) {
            states.append(
                {record, false, QStringLiteral("Не создан контроллер %1").arg(record->name())});
            continue;
        }
        const ControllerStateResult result = object->checkCheckPointControllerState();
        states.append({record, result.ok, result.text});
    }
    return states;
}

QString ControllerHealth::lastError(const QUuid &controllerId) const
{
    const auto object = m_model.controllerObject(controllerId);
    if (object)
        return object->lastError();
    qCCritical(lcPassage).noquote()
        << QStringLiteral("Контроллер с id %1 не найден").arg(idText(controllerId));
    return {};
}

void ControllerHealth::reportError(const QObject *sender, const QString &errorText) const
{
    const QUuid id = m_model.controllerIdOfObject(sender);
    // An error from an object outside the table is still logged, just without a controller.
    if (id.isNull()) {
        qCCritical(lcPassage).noquote() << errorText;
        return;
    }
    const auto record = m_model.controllers().value(id);
    qCCritical(lcPassage).noquote()
        << QStringLiteral("Ошибка контроллера %1%2: %3")
               .arg(idText(id), record ? QStringLiteral(" - ") + record->name() : QString(),
                    errorText);
}

void ControllerHealth::reportHasErrorChanged(const QObject *sender, bool hasError) const
{
    const QUuid id = m_model.controllerIdOfObject(sender);
    const auto record = id.isNull() ? nullptr : m_model.controllers().value(id);
    // Covers an unknown sender as well as an id without a record, whose name is needed below.
    if (!record) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Не найден контроллер для отправителя") << sender;
        return;
    }
    // Only the recovery is logged here; a change to the error state writes nothing.
    if (!hasError)
        qCInfo(lcPassage).noquote()
            << QStringLiteral("Восстановлена нормальная работа контроллера %1 - %2")
                   .arg(idText(id), record->name());
}
