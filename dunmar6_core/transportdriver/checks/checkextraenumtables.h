// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

namespace kr {
class SqlBase;
}

// The surplus-enumeration comparison of the family, in no driver's list: it finds nothing and
// its repair answers true without doing anything.
class CheckExtraEnumTables : public IConflictFunction
{
    Q_OBJECT

public:
    explicit CheckExtraEnumTables(kr::SqlBase *driver, QObject *parent = nullptr);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &) override {}
    bool resolveConflicts(Problem) override { return true; }

private:
    kr::SqlBase *m_driver; // not owned
};
