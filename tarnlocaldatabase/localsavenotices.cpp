// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localsavenotices.h"

#include "loadingentityinfo.h"
#include "localsqlitestatement.h"
#include "localstatementrunner.h"
#include "tarnlocaldatabasemanagersettings.h"
#include "tarnlocalsavedcache.h"

#include <krcore/variantops.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

// Gathers the rows a statement returned into a Rows record, whether it ran through Qt or straight
// on SQLite, and makes one notice of them. readQuery() goes through read() and finish() by itself;
// after readStatement() the caller still has to call finish(). post() then publishes at once or,
// while a savepoint is open, appends to m_held. beginBatch() and endBatch() nest and must pair up,
// since m_batchDepth and m_marks move together and decide when held notices go out or are dropped.
LocalSaveNotices::LocalSaveNotices(TarnLocalSavedCache *savedCache, Publish publish)
    : m_savedCache(savedCache), m_publish(std::move(publish))
{
}

void LocalSaveNotices::readQuery(QSqlQuery *query, const LoadingEntityInfo &entity, bool isChanged,
                                 bool isCentral)
{
    if (!query || entity.entityName().isEmpty())
        return;
    // uuid() is not overridden, so keys read through Qt take the value() and castVariant() path in
    // read().
    class QueryRows : public RowSource
    {
    public:
        explicit QueryRows(QSqlQuery *query) : m_query(query) {}
        bool next() override { return m_query->next(); }
        QStringList columnNames() const override
        {
            const QSqlRecord record = m_query->record();
            QStringList names;
            for (int i = 0; i < record.count(); ++i)
                names.append(record.fieldName(i));
            return names;
        }
        QVariant value(int column) const override { return m_query->value(column); }

    private:
        QSqlQuery *m_query;
    };
    QueryRows rows(query);
    Rows read;
    this->read(&rows, entity, isCentral, &read);
    // The rows are copied by now; clearing first closes the statement before finish() can reach
    // m_publish.
    query->clear();
    finish(entity, isChanged, isCentral, &read);
}

// Count and columns in *read carry over between calls: statements read into the same Rows share
// one notice limit and must return the same columns.
void LocalSaveNotices::readStatement(LocalSqliteStatement *statement,
                                     const LoadingEntityInfo &entity, bool isCentral, Rows *read)
{
    class StatementRows : public RowSource
    {
    public:
        explicit StatementRows(LocalSqliteStatement *statement) : m_statement(statement) {}
        bool next() override { return m_statement->next(); }
        QStringList columnNames() const override
        {
            QStringList names;
            for (int i = 0; i < m_statement->columnCount(); ++i)
                names.append(m_statement->columnName(i));
            return names;
        }
        QVariant value(int column) const override { return m_statement->value(column); }
        QUuid uuid(int column) const override { return m_statement->uuidValue(column); }

    private:
        LocalSqliteStatement *m_statement;
    };
    StatementRows rows(statement);
    this->read(&rows, entity, isCentral, read);
}

// Casts each row to the entity's field types. With the limit of 50, a central statement that
// returns 50 rows keeps them all; the 51st empties the list and ends the loop, leaving count at
// 51. Own rows are read to the end.
void LocalSaveNotices::read(RowSource *source, const LoadingEntityInfo &entity, bool isCentral,
                            Rows *read)
{
    const QString notUpdateField = TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName();
    while (source->next()) {
        ++read->count;
        if (isCentral && read->count > m_singleNoticeLimit) {
            // Central rows protect nothing: the rest only tells that there were more. The
            // statement made its changes before its first row came back.
            read->changed.clear();
            break;
        }
        // The columns and their types are the statement's, the same for every row.
        if (read->columns.isEmpty()) {
            const QStringList names = source->columnNames();
            read->columns.reserve(names.size());
            for (const QString &name : names)
                read->columns.append({name, entity.fieldType(name), entity.fieldIsArray(name)});
        }
        QVariantHash row;
        row.reserve(read->columns.size());
        for (int i = 0; i < read->columns.size(); ++i) {
            const Column &column = read->columns.at(i);
            // A key read straight as QUuid: what the cast of its text gives, without the text.
            const bool isKey = !column.isArray && (column.type == kr::FieldTypeUuid ||
                                                   column.type == kr::FieldTypeLink);
            const QUuid id = isKey ? source->uuid(i) : QUuid();
            if (!id.isNull()) {
                row.insert(column.name, QVariant::fromValue(id));
                continue;
            }
            const QVariant value = source->value(i);
            // A NULL column is left out of the row, so the notice lacks its name and the flag test
            // below reads it as 0.
            if (value.isNull())
                continue;
            row.insert(column.name, kr::variantops::castVariant(value, column.type, column.isArray,
                                                                QString(), QString()));
        }
        // Every returned row is read for protection; only the signals are limited.
        if (!isCentral && row.value(notUpdateField).toInt() == 1) {
            // The key may be held as a QUuid or as text, and toString() brings both to a form
            // fromString() reads. A key that is no UUID gives a null id and is not protected.
            const QUuid id = QUuid::fromString(row.value(entity.pkeyFieldName()).toString());
            if (!id.isNull())
                read->protectedIds.append(id);
        }
        // An own run keeps row 51 and those after it. Otherwise row 51 empties the list and later
        // rows leave it empty, while count goes on.
        if (read->count <= m_singleNoticeLimit || (!isCentral && m_isOwnRun))
            read->changed.append(std::move(row));
        else
            read->changed.clear();
    }
}

void LocalSaveNotices::finish(const LoadingEntityInfo &entity, bool isChanged, bool isCentral,
                              Rows *read)
{
    // The keys go in before the notice, so whoever reacts to it finds them in the saved cache.
    if (!read->protectedIds.isEmpty())
        m_savedCache->appendNotRemoteEditableLocalData(entity.entityName(), read->protectedIds);
    if (read->count == 0)
        return;
    // Rows were counted but none kept, which means the limit was passed: one empty row stands for
    // all of them.
    if (read->changed.isEmpty())
        read->changed.append(QVariantHash());
    post(entity, isChanged, read->changed, isCentral);
}

void LocalSaveNotices::post(const LoadingEntityInfo &entity, bool isChanged,
                            const QList<QVariantHash> &rows, bool isCentral)
{
    Notice notice{entity.entityName(), isChanged, rows, isCentral};
    // Inside a batch the rows are not committed yet: nobody may hear of them before they are.
    if (m_batchDepth > 0)
        m_held.append(std::move(notice));
    else
        m_publish(notice);
}

// The same savepoint name serves every depth, because SQLite resolves a name to the innermost
// savepoint that has it. Depth and mark change only on success, so endBatch() must not follow a
// false result.
bool LocalSaveNotices::beginBatch(LocalStatementRunner &runner, QSqlQuery *query)
{
    if (!runner.executeQuery(query, QStringLiteral("SAVEPOINT tarn_local_batch")))
        return false;
    ++m_batchDepth;
    m_marks.append(int(m_held.size()));
    return true;
}

bool LocalSaveNotices::endBatch(LocalStatementRunner &runner, QSqlQuery *query, bool commit,
                                QSqlError *error)
{
    // Read first, because clear() and the statements below replace the query's last error.
    if (!commit)
        *error = query->lastError();
    // A write statement still open on the query would make SQLite refuse the release.
    query->clear();
    bool committed =
        commit && runner.executeQuery(query, QStringLiteral("RELEASE tarn_local_batch"));
    if (commit && !committed)
        *error = query->lastError();
    if (!committed) {
        // ROLLBACK TO undoes the changes but leaves the savepoint on the stack. Without the
        // RELEASE after it, an outer batch's release would hit this savepoint instead of its own.
        runner.executeQuery(query, QStringLiteral("ROLLBACK TO tarn_local_batch"));
        runner.executeQuery(query, QStringLiteral("RELEASE tarn_local_batch"));
    }
    // The notices of a batch rolled back inside an outer one go with its rows.
    const int mark = m_marks.takeLast();
    // If 3 notices were held when this batch began and it added 2, the list goes from 5 back to 3.
    if (!committed)
        m_held.resize(mark);
    if (--m_batchDepth > 0)
        return committed; // an outer batch publishes when it commits
    // Emptied before publishing: a callback that posts or opens a batch then does not alter the
    // list being walked.
    QList<Notice> notices;
    notices.swap(m_held);
    if (committed) {
        for (const Notice &notice : std::as_const(notices))
            m_publish(notice);
    }
    return committed;
}

// Replaces the tail of the held list. A from above heldCount() would make resize() fill the gap
// with default notices.
void LocalSaveNotices::replaceHeld(int from, const QList<Notice> &notices)
{
    m_held.resize(from);
    m_held += notices;
}
