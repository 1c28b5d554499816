// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/transportdriver.h>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

namespace kr {

class PgStatementRunner;
class SqlScriptWriter;

// The reads of the central database's change log (the logs schema the seed makes).
class PgChangeLog
{
public:
    PgChangeLog(PgStatementRunner &runner, const kr::SqlScriptWriter &writer);

    // The rows of the table deleted in the window, by id (the newest deletion of an id), each
    // as column -> value; empty, with the last error set, when the log cannot be read.
    QMap<QString, QMap<QString, QString>>
    deletedObjects(const QString &objectName, const QDateTime &from, const QDateTime &to);
    // The ids the server logged for the entity since from, appended to *out in the key's type;
    // false for an unknown entity or a failed read.
    bool entityLog(const QString &entityName, const QDateTime &from, kr::LOG_TYPE_OPERATION kind,
                   QList<QVariant> *out);

private:
    PgStatementRunner &m_runner;
    const kr::SqlScriptWriter &m_writer;
};

} // namespace kr
