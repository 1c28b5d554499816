// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

#include <QMap>
#include <QString>
#include <QStringList>

class QSqlQuery;

namespace kr {
class SqlBase;
}

// Tables and views in the SQLite files of the local driver that no entity describes, surveyed
// through each file's sqlite_master: one finding with their numbers; the repair drops them
// (views first) and then reindexes, compacts and analyses the files. The driver's and the
// local database's own service tables never count.
class CheckExtraTables : public IConflictFunction
{
    Q_OBJECT

public:
    // The driver must outlive the check.
    explicit CheckExtraTables(kr::SqlBase *driver, QObject *parent = nullptr);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    // Every storage is surveyed, whatever the list names.
    void checkDatabase(const QStringList &entities) override;
    // Refused (nothing dropped) when an entity cannot be resolved: its table would count as
    // surplus. False when a survey, a drop, REINDEX, VACUUM or ANALYZE failed.
    bool resolveConflicts(Problem problem) override;

    // Storage name -> known names, each a quoted SQL literal. False when an entity of the
    // model has no description (reported as an error; it contributes no name).
    bool fillTablesAndViews(QMap<QString, QStringList> *tables, QMap<QString, QStringList> *views);

protected:
    // The entities whose tables and views are known (the model's complete list).
    virtual QStringList knownEntityNames() const;

private:
    // Survey statement over one storage: "SELECT count(1) ..." or "SELECT name ...".
    static QString surveySql(const QString &select, const QString &storage, const QString &type,
                             const QStringList &known);
    bool exec(QSqlQuery *query, const QString &sql);
    // Drops the surplus objects of one type in every storage; false when anything failed.
    bool dropSurplus(QSqlQuery *query, const QMap<QString, QStringList> &known,
                     const QString &type);
    bool maintain(QSqlQuery *query, const QString &message, const QString &sql);

    kr::SqlBase *m_driver; // not owned
    QStringList m_serviceTables;
    QStringList m_serviceViews;
};
