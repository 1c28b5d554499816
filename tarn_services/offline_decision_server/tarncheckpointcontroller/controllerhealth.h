// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcontroller_export.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <tuple>

class CheckPointModel;
class QObject;
class TarnControllers;

// The health of the device-controller objects of the passage controller: the state report
// and the log of their errors and recoveries. No lock of its own.
class TARNCHECKPOINTCONTROLLER_EXPORT ControllerHealth
{
public:
    using ControllerState = std::tuple<std::shared_ptr<TarnControllers>, bool, QString>;

    explicit ControllerHealth(const CheckPointModel &model);

    QList<ControllerState> states() const;
    // Empty, logged, for a controller without an object.
    QString lastError(const QUuid &controllerId) const;
    // The reporter is named by its controller when it is one of the model's objects.
    void reportError(const QObject *sender, const QString &errorText) const;
    void reportHasErrorChanged(const QObject *sender, bool hasError) const;

private:
    const CheckPointModel &m_model;
};
