// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <krcore/fieldtype.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVariantHash>

#include <functional>

class LoadingEntityInfo;
class LocalSqliteStatement;
class LocalStatementRunner;
class QSqlError;
class QSqlQuery;
class TarnLocalSavedCache;

// The change notices of the saver's statements: the rows a statement returned become one notice
// (at most 50 rows of a central statement; past that, one empty row says there were more), and
// the keys of own rows kept from central updates go to the saved cache. Inside a batch (a
// savepoint) the notices are held and handed on only when the outermost batch commits; a batch
// rolled back drops its own. Used under the process-wide local write lock.
class TARNLOCALDATABASE_EXPORT LocalSaveNotices
{
public:
    // A statement's returned rows, read through Qt or straight from SQLite.
    class RowSource
    {
    public:
        virtual ~RowSource() = default;
        virtual bool next() = 0;
        virtual QStringList columnNames() const = 0;
        virtual QVariant value(int column) const = 0;
        // The value when it is a key stored as plain text, read without a QString; a null
        // QUuid otherwise, and then value() is read.
        virtual QUuid uuid(int column) const
        {
            Q_UNUSED(column)
            return {};
        }
    };
    struct Notice
    {
        QString entityName;
        bool isChanged = true;
        QList<QVariantHash> rows;
        bool isCentral = true;
    };
    struct Column
    {
        QString name;
        kr::FieldType type;
        bool isArray;
    };
    // The rows read so far, as the notice carries them.
    struct Rows
    {
        int count = 0;
        QList<Column> columns;
        QList<QVariantHash> changed;
        QList<QUuid> protectedIds;
    };
    using Publish = std::function<void(const Notice &)>;

    LocalSaveNotices(TarnLocalSavedCache *savedCache, Publish publish);

    // Rows of a central statement that are announced one by one.
    int singleNoticeLimit() const { return m_singleNoticeLimit; }
    // A run of own rows keeps every row of its notices, past the limit too.
    bool isOwnRun() const { return m_isOwnRun; }
    void setOwnRun(bool isOwnRun) { m_isOwnRun = isOwnRun; }

    void read(RowSource *source, const LoadingEntityInfo &entity, bool isCentral, Rows *read);
    void finish(const LoadingEntityInfo &entity, bool isChanged, bool isCentral, Rows *read);
    // The rows of an executed statement prepared straight on SQLite.
    void readStatement(LocalSqliteStatement *statement, const LoadingEntityInfo &entity,
                       bool isCentral, Rows *read);
    // The rows of an executed query, which is cleared after them.
    void readQuery(QSqlQuery *query, const LoadingEntityInfo &entity, bool isChanged,
                   bool isCentral);
    void post(const LoadingEntityInfo &entity, bool isChanged, const QList<QVariantHash> &rows,
              bool isCentral);

    bool beginBatch(LocalStatementRunner &runner, QSqlQuery *query);
    // Commits or rolls back the batch; *error takes the failure (the rollback's cause or the
    // failed commit) and is left alone otherwise. True when committed.
    bool endBatch(LocalStatementRunner &runner, QSqlQuery *query, bool commit, QSqlError *error);

    // The notices held by the open batches, from the given one on; a run of own rows puts them
    // back in another order.
    int heldCount() const { return int(m_held.size()); }
    QList<Notice> held(int from) const { return m_held.mid(from); }
    void replaceHeld(int from, const QList<Notice> &notices);

private:
    TarnLocalSavedCache *m_savedCache;
    Publish m_publish;
    int m_singleNoticeLimit = 50;
    bool m_isOwnRun = false;
    QList<Notice> m_held;
    int m_batchDepth = 0;
    QList<int> m_marks; // notices held when each open batch began
};
