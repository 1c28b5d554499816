// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "controllerstateresult.h"
#include "tarn.h"
#include "tarncore_export.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUuid>

class TarnAbstractAutonomousController;

// Base of every device controller: the one contract between the passage controller, which
// decides at the check points, and the controllers that drive the hardware. Device ids are the
// ids of device records: locks for the passage commands, readers for the indications.
//
// The operations are called from the main thread and from API worker threads; the last error,
// the error flag and the applied configuration are guarded, so they may be read from any
// thread.
class TARNCORE_EXPORT TarnAbstractCheckPointController : public QObject
{
    Q_OBJECT
public:
    explicit TarnAbstractCheckPointController(QObject *parent = nullptr);
    ~TarnAbstractCheckPointController() override;

    // The text of the last error; empty when there is none.
    QString lastError() const;
    // True while the last error is not empty.
    bool hasError() const;
    // The controller record's configuration currently applied. The passage controller sets it
    // just before each processCheckPointControllerSettings call and compares it with the
    // record's configuration to see whether to apply again.
    QJsonObject controllerConfig() const;
    void setControllerConfig(const QJsonObject &config);
    // The identifier just read at the reader is not handled (its check point is busy): no
    // passage command or indication follows for it. A device that waits for the decision on a
    // read stops waiting; true by default, for devices that wait for nothing. Not a slot: the
    // operations' slots keep their fixed order.
    virtual bool ignoreIdentifier(const QUuid &readerId);

public Q_SLOTS:
    virtual ControllerStateResult checkCheckPointControllerState() = 0;
    virtual bool closePassage(const QUuid &deviceId) = 0;
    virtual bool openPassage(const QUuid &deviceId) = 0;
    virtual bool triggerOpenPassage(const QUuid &deviceId) = 0;
    virtual bool evacuationOpenPassage(const QUuid &deviceId) = 0;
    virtual bool forbiddenPassage(const QUuid &deviceId) = 0;
    virtual bool wateStatePassage(const QUuid &deviceId) = 0;
    // Makes the card collector keep the card; true when it did.
    virtual bool collectCard(const QUuid &deviceId) = 0;
    virtual Tarn::PassageStateType passageState(const QUuid &deviceId) const = 0;
    virtual bool showBackgroundIndication(const QUuid &deviceId) = 0;
    virtual bool showConfirmedIndication(const QUuid &deviceId) = 0;
    virtual bool showCloseIndication(const QUuid &deviceId) = 0;
    virtual bool showAllowedIndication(const QUuid &deviceId) = 0;
    virtual bool showTriggerOpenIndication(const QUuid &deviceId) = 0;
    virtual bool showEvacuationOpenIndication(const QUuid &deviceId) = 0;
    virtual bool showForbiddenIndication(const QUuid &deviceId) = 0;
    virtual bool showWateIndication(const QUuid &deviceId) = 0;
    // The autonomous part, owned by this controller; null when the device has none.
    virtual TarnAbstractAutonomousController *getAutonomic();
    // Starts a fingerprint enrolment scan; the result follows through readyToScan and
    // newScannedTemplate. False (nothing done) for devices that cannot enrol.
    virtual bool scanTemplate(const QUuid &readerId, Tarn::NumFingerType finger, int templateIndex);
    // Takes the controller record's JSON settings and starts or restarts work with them.
    virtual void processCheckPointControllerSettings(const QJsonObject &config) = 0;

Q_SIGNALS:
    void newCardReaded(const QUuid &readerId, qint64 number, Tarn::TarnCardType cardType,
                       const QString &cardTypeName);
    void newFingerImageData(const QUuid &readerId, const QByteArray &image,
                            const QJsonObject &readerData, const QByteArray &templateData,
                            Tarn::TemplateType templateType, int quality);
    void readyToScan(const QUuid &readerId);
    void newScannedTemplate(const QUuid &readerId, bool ok, QString error, const QByteArray &image,
                            Tarn::TemplateType templateType, const QByteArray &templateData,
                            int quality);
    void buttonDown(const QUuid &buttonId);
    void buttonUp(const QUuid &buttonId);
    void doorOpenedByButton(const QUuid &deviceId);
    void evacuationStartedByButton(const QUuid &deviceId);
    void evacuationFinishedByButton(const QUuid &deviceId);
    void doorOpened(const QUuid &doorSensorId);
    void doorClosed(const QUuid &doorSensorId);
    void passageConfirmed(const QUuid &passSensorId);
    void autopsyEvent(const QUuid &tamperSensorId);
    void passageStateChanged(const QUuid &lockingDeviceId, Tarn::PassageStateType state);
    void checkPointControllerError(const QString &text);
    void hasErrorChanged();

protected:
    // Stores the last error (empty: none). hasErrorChanged() when the error flag changes;
    // checkPointControllerError(text) for every non-empty text, also a repeated one.
    void setLastError(const QString &text);

private:
    mutable QMutex m_mutex; // guards the three members below
    QString m_lastError;
    QJsonObject m_controllerConfig;
    bool m_hasError = false;
};
