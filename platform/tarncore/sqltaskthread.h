// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "cancellablethread.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

// A cancellable worker thread that runs SQL statements on connections of its own.
class TARNCORE_EXPORT SqlTaskThread : public CancellableThread
{
    Q_OBJECT
public:
    explicit SqlTaskThread(QObject *parent = nullptr);
    ~SqlTaskThread() override;

    // Runs one statement on the query; a failure (also a missing query) is logged with the
    // statement and the driver's text, and answered false.
    bool executeQuery(QSqlQuery *query, const QString &sql);
    // The driver's text of the first statement that failed in executeQuery (on any thread)
    // since clearFirstFailure(); empty when none did.
    QString firstFailure() const;
    void clearFirstFailure();

    // A new, uniquely named connection to the central database (framework settings group
    // "database_pgsql"); open unless the server could not be reached (see lastError()). The
    // caller removes it with QSqlDatabase::removeDatabase when done.
    static QSqlDatabase newPSQLConnection();

private:
    mutable QMutex m_failureMutex;
    QString m_firstFailure;
};
