// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "fakecheckpointcontroller_export.h"

#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <memory>

class FakeAutonomousController;
class QSocketNotifier;

// A device controller for tests, created by the fake controller plug-ins. It records each
// operation with its device id (the latest maxKeptCalls: a demo site runs it for days),
// succeeds unless a test made an operation fail (then it sets the failure text as its last
// error), and reports the state a test sets. Its signals are public, so a test emits any of
// them from any thread. Its own lock is taken by every operation, as a real controller guards
// its device state; reportErrorUnderLock() sets an error while holding it, as a controller
// does from its device thread.
//
// Settings: "fifo" names a FIFO whose lines "card <reader id> <number>" (decimal, or
// hexadecimal with "0x") become newCardReaded signals in the controller's thread; other lines
// are ignored. Lines are bounded, longer ones dropped.
class FAKECHECKPOINTCONTROLLER_EXPORT FakeCheckPointController
    : public TarnAbstractCheckPointController
{
    Q_OBJECT
public:
    struct Call
    {
        QString operation;
        QUuid deviceId;
        qint64 steadyNanos = 0; // std::chrono::steady_clock at the call
    };

    static constexpr int maxKeptCalls = 16384;

    explicit FakeCheckPointController(QObject *parent = nullptr);
    ~FakeCheckPointController() override;

    // Fake controllers alive in the process.
    static int liveCount();

    // The latest calls, at most maxKeptCalls, oldest first.
    QList<Call> calls() const;
    // "openPassage <id without braces>" per call, in call order.
    QStringList callTexts() const;
    void clearCalls();
    // Makes the operation (its name, e.g. "openPassage") fail with the text; an empty text
    // makes it succeed again.
    void failOperation(const QString &operation, const QString &errorText);
    void setState(const ControllerStateResult &state);
    // Every settings object processCheckPointControllerSettings received.
    QList<QJsonObject> appliedSettings() const;
    void reportErrorUnderLock(const QString &text);
    // The autonomous part, always present; it reports its failures as this controller's last
    // error.
    FakeAutonomousController *autonomous() const { return m_autonomous; }
    TarnAbstractAutonomousController *getAutonomic() override;

    ControllerStateResult checkCheckPointControllerState() override;
    bool closePassage(const QUuid &deviceId) override;
    bool openPassage(const QUuid &deviceId) override;
    bool triggerOpenPassage(const QUuid &deviceId) override;
    bool evacuationOpenPassage(const QUuid &deviceId) override;
    bool forbiddenPassage(const QUuid &deviceId) override;
    bool wateStatePassage(const QUuid &deviceId) override;
    bool collectCard(const QUuid &deviceId) override;
    Tarn::PassageStateType passageState(const QUuid &deviceId) const override;
    bool showBackgroundIndication(const QUuid &deviceId) override;
    bool showConfirmedIndication(const QUuid &deviceId) override;
    bool showCloseIndication(const QUuid &deviceId) override;
    bool showAllowedIndication(const QUuid &deviceId) override;
    bool showTriggerOpenIndication(const QUuid &deviceId) override;
    bool showEvacuationOpenIndication(const QUuid &deviceId) override;
    bool showForbiddenIndication(const QUuid &deviceId) override;
    bool showWateIndication(const QUuid &deviceId) override;
    bool ignoreIdentifier(const QUuid &readerId) override;
    bool scanTemplate(const QUuid &readerId, Tarn::NumFingerType finger,
                      int templateIndex) override;
    void processCheckPointControllerSettings(const QJsonObject &config) override;

private:
    bool record(const QString &operation, const QUuid &deviceId);
    void openFifo(const QString &path);
    void closeFifo();
    void readFifo();
    void takeLine(const QByteArray &line);

    mutable QMutex m_mutex; // the controller's own lock: protects the four members below
    QList<Call> m_calls;
    QHash<QString, QString> m_failures;
    ControllerStateResult m_state = ControllerStateResult::working();
    QList<QJsonObject> m_settings;

    FakeAutonomousController *m_autonomous = nullptr; // child
    int m_fifo = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_pending;
    bool m_skipping = false; // dropping the rest of an overlong line
};
