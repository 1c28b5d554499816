// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace kr {

class KoDbStruct;
class PgStatementRunner;

// For the branch of the local configuration: the enumeration values in use become records of
// the branch-dependent codifiers, references are pointed at them and each enumeration table is
// retired. One transaction per codifier.
class CodifierRecoding
{
public:
    struct Hooks
    {
        // A plain table of that schema and name is stored.
        std::function<bool(const QString &schema, const QString &table)> tableExists;
        // The ids of every branch.
        std::function<QList<QUuid>()> branches;
        // A line for the one who waits.
        std::function<void(const QString &text)> message;
    };

    CodifierRecoding(PgStatementRunner &runner, Hooks hooks);

    // False, with the last error set, when the configuration names no branch or a codifier
    // could not be recoded.
    bool run();

private:
    // One codifier of the recoding; false when it failed, *stop when the run must end.
    bool recode(const kr::KoDbStruct &codifier, const QUuid &branch, bool *stop);

    PgStatementRunner &m_runner;
    Hooks m_hooks;
};

} // namespace kr
