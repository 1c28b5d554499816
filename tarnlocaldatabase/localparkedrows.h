// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantHash>

class LoadingEntityInfo;
class LocalStatementRunner;

// Own rows the local database refuses for their data, kept in a local table with their error
// and the time of their save until a later start of the worker tries them again. Every call
// takes the process-wide local write lock itself, except the report.
class LocalParkedRows
{
    Q_DECLARE_TR_FUNCTIONS(TarnLocalDataSaver)
public:
    struct Row
    {
        qint64 id = 0;
        QString entityName;
        QVariantHash row;
        QDateTime savedAt;
    };
    // Parked rows counted by entity and error.
    struct Group
    {
        QString entityName;
        QString error;
        int count = 0;
    };

    static QString tableName();
    // Makes the table when there is none and reads every row in the order parked (an unreadable
    // one is logged and left); false when the table could not be made or read.
    static bool read(LocalStatementRunner &runner, const QString &connectionName, QList<Row> *rows);
    // Keeps a row that can never be saved; false when even that failed.
    static bool park(const QString &entityName, const QVariantHash &row, const QString &error,
                     const QString &connectionName);
    static void unpark(qint64 id, const QString &connectionName);
    // Whether the row's key has a local row this service changed after the row was saved.
    static bool isOutdated(LocalStatementRunner &runner, const Row &row,
                           const LoadingEntityInfo &entity, const QUuid &serviceId,
                           const QString &connectionName);
    // At most 50 groups, most rows first; *total counts every row. Empty without the table.
    static QList<Group> groups(const QString &connectionName, int *total = nullptr);
};
