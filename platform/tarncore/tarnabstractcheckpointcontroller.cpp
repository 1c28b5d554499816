// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractcheckpointcontroller.h"

#include <QDebug>
#include <QMutexLocker>

// Supplies the guarded state and the default answers that device controllers inherit. One mutex
// covers the last error, its flag and the configuration, and the getters return copies made under
// it. setLastError() alone writes the error state and turns its changes into signals. The optional
// operations answer for a device with no autonomous part, no enrolment and no wait for a decision.
TarnAbstractCheckPointController::TarnAbstractCheckPointController(QObject *parent)
    : QObject(parent)
{
}

TarnAbstractCheckPointController::~TarnAbstractCheckPointController() = default;

QString TarnAbstractCheckPointController::lastError() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastError;
}

bool TarnAbstractCheckPointController::hasError() const
{
    QMutexLocker locker(&m_mutex);
    return m_hasError;
}

QJsonObject TarnAbstractCheckPointController::controllerConfig() const
{
    QMutexLocker locker(&m_mutex);
    return m_controllerConfig;
}

void TarnAbstractCheckPointController::setControllerConfig(const QJsonObject &config)
{
    QMutexLocker locker(&m_mutex);
    // Only stores the value; the settings take effect through
    // processCheckPointControllerSettings().
    m_controllerConfig = config;
}

TarnAbstractAutonomousController *TarnAbstractCheckPointController::getAutonomic()
{
    return nullptr;
}

bool TarnAbstractCheckPointController::scanTemplate(const QUuid &, Tarn::NumFingerType, int)
{
    return false;
}

bool TarnAbstractCheckPointController::ignoreIdentifier(const QUuid &)
{
    return true;
}

void TarnAbstractCheckPointController::setLastError(const QString &text)
{
    qDebug().noquote() << QStringLiteral("TarnAbstractCheckPointController.setLastError: ") + text;
    qWarning().noquote() << text;
    const bool isError = !text.isEmpty();
    bool flagChanged = false;
    {
        QMutexLocker locker(&m_mutex);
        m_lastError = text;
        // Compared before the flag is overwritten: a second error in a row leaves flagChanged
        // false, while an empty text after an error makes it true.
        flagChanged = m_hasError != isError;
        m_hasError = isError;
    }
    // Signals leave the lock first: receivers read lastError() and hasError().
    if (flagChanged)
        Q_EMIT hasErrorChanged();
    if (isError)
        Q_EMIT checkPointControllerError(text);
}

#include "moc_tarnabstractcheckpointcontroller.cpp"
