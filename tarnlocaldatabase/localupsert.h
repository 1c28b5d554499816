// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class LoadingEntityInfo;
class LocalSaveNotices;
class LocalSqliteStatement;
class LocalStatementRunner;
class QSqlQuery;
class SavingEntityInfo;

// The upsert of a batch of rows into an entity's local table, in three forms: one statement
// of literals that returns the rows it wrote (byte arrays bound), prepared statements of several
// rows of bound values that return nothing (a central batch past the notice limit, the
// loader's bulk loads), and a run of own rows bound straight on SQLite whose returned rows go
// to the notices. A null value of a NOT NULL column takes the column's default.
class TARNLOCALDATABASE_EXPORT LocalUpsert
{
    Q_DECLARE_TR_FUNCTIONS(TarnLocalDataSaver)
public:
    // The table and columns of an upsert, which columns hold bytes, and the NOT NULL default
    // of each column (empty without one).
    struct Shape
    {
        QString table;
        QStringList columns;
        QString conflict;
        QList<bool> isBytes;
        QStringList defaults;
    };
    // The prepared statement for a text (null when it cannot be prepared).
    using PreparedFor = std::function<LocalSqliteStatement *(const QString &)>;
    using RunStatements = QHash<QString, std::shared_ptr<LocalSqliteStatement>>;

    // Own rows carry the send mark and the not-update flag; a central row spares a local row
    // still marked for sending when the entity is one that is sent.
    static Shape makeShape(const LoadingEntityInfo &loading, const SavingEntityInfo &saving,
                           bool isCentral);

    LocalUpsert(LocalStatementRunner &runner, LocalSaveNotices &notices);

    // One multi-row statement of literals that returns the rows it wrote.
    bool literals(QSqlQuery *query, const Shape &shape, const QList<QVariantList> &cells);
    // Statements of several rows each with bound values, prepared straight on SQLite; return
    // nothing. Without prepared, each statement is prepared on the connection.
    static bool bound(const QString &connectionName, const Shape &shape,
                      const QList<QVariantList> &cells, const PreparedFor &prepared);
    // The rows of a run of own rows as one statement of bound values prepared once per run
    // size (kept in *statements across runs when given); the rows it returns are read
    // straight from SQLite into the notices.
    bool ownRun(const Shape &shape, const QList<QVariantList> &cells,
                const LoadingEntityInfo &entity, const QString &connectionName,
                RunStatements *statements);

    // prepare() and exec() of an upsert, failures logged with the statement.
    static bool prepareStatement(QSqlQuery *query, const QString &statement);
    static bool execStatement(QSqlQuery *query, const QString &statement);
    // An upsert prepared straight on SQLite, a failure logged with the statement (null then).
    static std::unique_ptr<LocalSqliteStatement> prepareBound(const QString &connectionName,
                                                              const QString &statement);

private:
    // A failed exec() of an upsert, logged with its statement.
    static void warnExecFailed(const QString &statement, const QString &error);
    // One row's placeholders of a bound upsert, and the values it binds in their order. A
    // flagged column takes its default where the value is null.
    static QString boundRowText(const Shape &shape, const QList<bool> &flagged, int *valuesPerRow);
    static void appendBoundValues(const Shape &shape, const QList<bool> &flagged,
                                  const QVariantList &values, QVariantList *bound);
    // The columns with a default, of those only the ones a null value of the given rows needs
    // (all rows: nullptr).
    static QList<bool> flaggedColumns(const Shape &shape, const QList<QVariantList> *cells,
                                      qsizetype first = 0, qsizetype count = 0);
    static bool isBoundBytes(const Shape &shape, int column, const QVariant &value);

    LocalStatementRunner &m_runner;
    LocalSaveNotices &m_notices;
};
