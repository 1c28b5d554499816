// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "localupsert.h"
#include "tarnlocaldatabase_export.h"

#include <QHash>
#include <QList>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariantHash>

class ExchangeLocalInfo;
class LocalSaveNotices;
class LocalStatementRunner;

// The statements that keep the derived local tables up to date after rows of an entity are
// saved (a confirmed journal row makes a visit row, a client's visits are ordered, a guest
// group takes its latest event), run with the saved rows' keys put in as escaped literals; the
// rows they change are announced through the notices.
class TARNLOCALDATABASE_EXPORT LocalAfterSaveStatements
{
public:
    class TARNLOCALDATABASE_EXPORT Statement
    {
    public:
        Statement(const QString &query, const QStringList &paramNamesList, bool isNeedSendNotify,
                  bool isUpdateNotify, const QString &notifyEntity, bool isParamNotNull);

        QString query() const { return m_query; }
        QStringList paramNamesList() const { return m_paramNamesList; }
        bool isNeedSendNotify() const { return m_isNeedSendNotify; }
        bool isUpdateNotify() const { return m_isUpdateNotify; }
        QString notifyEntity() const { return m_notifyEntity; }
        bool isParamNotNull() const { return m_isParamNotNull; }
        void setQuery(const QString &query) { m_query = query; }
        void setParamNamesList(const QStringList &names) { m_paramNamesList = names; }
        void setIsNeedSendNotify(bool value) { m_isNeedSendNotify = value; }
        void setIsUpdateNotify(bool value) { m_isUpdateNotify = value; }
        void setNotifyEntity(const QString &entity) { m_notifyEntity = entity; }
        void setIsParamNotNull(bool value) { m_isParamNotNull = value; }
        // The statement's result depends on the rows saved before it (it keeps earlier values):
        // a batch of the queue runs it after each row, as single saves do, not once at its end.
        bool isRunPerRow() const { return m_isRunPerRow; }
        void setIsRunPerRow(bool value) { m_isRunPerRow = value; }
        // The visit order statement, written client by client from each history read in order
        // (LocalVisitOrder) instead of run: the same rows change; the text tells what it does.
        bool isClientVisitOrder() const { return m_isClientVisitOrder; }
        void setIsClientVisitOrder(bool value) { m_isClientVisitOrder = value; }

    private:
        QString m_query;
        QStringList m_paramNamesList;
        bool m_isNeedSendNotify = false;
        bool m_isUpdateNotify = true;
        QString m_notifyEntity;
        bool m_isParamNotNull = false;
        bool m_isRunPerRow = false;
        bool m_isClientVisitOrder = false;
    };
    // Which statements of an entity to run.
    enum class Part { All, PerRow, OncePerBatch };

    // The statements by the entity whose saves run them.
    static QHash<QString, QList<Statement>> makeStatementMap();
    static const QHash<QString, QList<Statement>> &statementMap();
    // In place of the visit order statement, for many own visits at once (an evacuation): the
    // same order, written client by client.
    static QList<Statement> appendedVisitStatements();
    // The tables the entity's statements write, each once (the visit history for the journal).
    static QStringList writtenTables(const QString &entityName);

    LocalAfterSaveStatements(LocalStatementRunner &runner, LocalSaveNotices &notices);

    // The entity's statements (the given part of them; instead, when given, in place of the
    // entity's) over the keys of the rows. False when one of them failed: the statements after
    // it are not run, and the caller's save is to fail with it.
    bool process(const ExchangeLocalInfo *plan, const QString &entityName,
                 const QList<QVariantHash> &rows, bool isCentral, const QString &connectionName,
                 Part part, const QList<Statement> *instead = nullptr);
    // Statements with each parameter marker replaced by the text given for it ("NULL" without
    // one); a statement whose parameters must not be null is skipped without them. With kept,
    // each text is prepared once on the connection and kept there for the next call. False
    // when a statement failed; the ones after it are not run.
    bool run(const ExchangeLocalInfo *plan, const QList<Statement> &statements,
             const QHash<QString, QString> &replacements, bool isCentral,
             const QString &connectionName, LocalUpsert::RunStatements *kept = nullptr);

    // The error of the statement that failed last.
    QSqlError lastError() const { return m_lastError; }

private:
    // A statement run straight on SQLite, its changed rows read from there into the notices
    // when notify; false when SQLite refused it (nothing changed, nothing kept).
    bool runStraight(const QString &text, const ExchangeLocalInfo *plan, const Statement &info,
                     bool notify, bool isCentral, const QString &connectionName,
                     LocalUpsert::RunStatements *kept);

    // The visit order of the clients, its changed rows read into the notices when notify.
    bool writeVisitOrder(const ExchangeLocalInfo *plan, const Statement &info,
                         const QVariantList &clients, bool isCentral,
                         const QString &connectionName);

    LocalStatementRunner &m_runner;
    LocalSaveNotices &m_notices;
    QSqlError m_lastError;
};
