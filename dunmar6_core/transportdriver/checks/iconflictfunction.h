// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "problem.h"

#include <QObject>
#include <QString>
#include <QStringList>

// A consistency check over the database behind a transport driver. The caller shows it by
// name and description, runs checkDatabase(), collects the findings that arrive one by one
// through newProblemFound and hands a chosen one back to resolveConflicts(). Progress, errors
// and messages come only through the signals; nothing throws. A check runs on the caller's
// thread and stops at its next entity or row once that thread is asked to stop
// (QThread::requestInterruption()).
class IConflictFunction : public QObject
{
    Q_OBJECT

public:
    explicit IConflictFunction(QObject *parent = nullptr);

    virtual QString functionName() = 0;
    virtual QString functionDescription() = 0;
    virtual bool hasTranscription() = 0;
    virtual QString getTranscriptionQuery(const QString &entity) = 0;
    // Examines the named entities; an empty list means the check's whole default set.
    virtual void checkDatabase(const QStringList &entities) = 0;
    // Repairs one finding of this check; false when the repair was not carried out.
    virtual bool resolveConflicts(Problem problem) = 0;

Q_SIGNALS:
    void error(const QString &errorText);
    void message(const QString &messageText);
    void progress(const QString &processName, int value, int count, const QString &text);
    void closeProgress(const QString &processName);
    void newProblemFound(Problem problem);
};
