// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractintentitydatacache.h"
#include "tarnabstractuuidentitydatacache.h"
#include "tarnrowvalues.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QReadWriteLock>
#include <QSet>

#include <memory>
#include <type_traits>

// What a cache keeps of a row besides the record: nothing.
struct TarnNoRowData
{
    static TarnNoRowData fromRow(const QVariantHash &) { return {}; }
};

// A cache without secondary look-ups.
template <class Key, class Data> struct TarnNoIndex
{
    void insert(const Key &, const Data &) {}
    void remove(const Key &, const Data &) {}
};

// The storage shared by the entity caches: records by key in a hash behind a read-write lock.
// A change builds a new record and swaps it in whole, so a record a reader holds never changes
// under it; a full reload keeps the record object of every row whose "date_time_mod" did not
// change. Data is a small value the cache derives from the row for its own look-ups; Index
// holds the secondary hashes (Index::insert/remove(key, data)), rebuilt beside the primary
// hash and swapped in with it.
template <class Base, class Key, class Record, class Data = TarnNoRowData,
          class Index = TarnNoIndex<Key, Data>>
class TarnRecordCache : public Base
{
public:
    using RecordPtr = std::shared_ptr<Record>;
    using KeyArg = std::conditional_t<std::is_same_v<Key, QUuid>, const QUuid &, qint64>;

    struct Entry
    {
        RecordPtr record;
        Data data;
        qint64 modStamp = 0; // "date_time_mod" as read (TarnRowValues::modStamp); 0: none
    };

    using Base::Base;
    ~TarnRecordCache() override { this->stopReloads(); }

    int count() const override
    {
        QReadLocker locker(&m_lock);
        return int(m_entries.size());
    }

    void reloadItem(KeyArg id, bool isNotify) override
    {
        const Key key = id;
        if (this->postToOwnThread([this, key, isNotify] { reloadItem(key, isNotify); }))
            return;
        if (this->isDatabaseConnection())
            this->reloadRow(QVariant::fromValue(key), isNotify);
    }

    RecordPtr recordById(const Key &key) const
    {
        QReadLocker locker(&m_lock);
        return m_entries.value(key).record;
    }

    QList<RecordPtr> recordList() const
    {
        QReadLocker locker(&m_lock);
        QList<RecordPtr> list;
        list.reserve(m_entries.size());
        for (const Entry &entry : m_entries)
            list.append(entry.record);
        return list;
    }

    bool containsKey(const Key &key) const
    {
        QReadLocker locker(&m_lock);
        return m_entries.contains(key);
    }

    // Adds the row as a new record unless its key has one already (then nothing changes);
    // true when it was added. Emits itemAdded. For rows a caller has just written locally, so
    // that they count before the local database's notification reaches the cache.
    bool appendRow(const QVariantHash &row)
    {
        Key key{};
        if (!keyOf(row, &key))
            return false;
        QMutexLocker writer(&this->writeMutex());
        {
            QWriteLocker locker(&m_lock);
            if (m_entries.contains(key))
                return false;
            QVariantHash kept = row;
            for (const QString &column : this->excludedColumns())
                kept.remove(column);
            Entry entry = makeEntry(kept);
            m_index.insert(key, entry.data);
            m_entries.insert(key, std::move(entry));
        }
        Q_EMIT this->itemAdded(key);
        return true;
    }

    // The row data of a key as the cache's own look-ups read it; false when there is none.
    bool dataById(const Key &key, Data *data) const
    {
        QReadLocker locker(&m_lock);
        const auto it = m_entries.constFind(key);
        if (it == m_entries.cend())
            return false;
        *data = it->data;
        return true;
    }

    void clear()
    {
        QMutexLocker writer(&this->writeMutex());
        QHash<Key, Entry> old;
        QWriteLocker locker(&m_lock);
        old.swap(m_entries);
        m_index = Index();
    }

protected:
    static bool keyOf(const QVariantHash &row, QUuid *key)
    {
        *key = TarnRowValues::uuid(row, QStringLiteral("id"));
        return !key->isNull();
    }

    static bool keyOf(const QVariantHash &row, qint64 *key)
    {
        const QVariant value = row.value(QStringLiteral("id"));
        bool ok = false;
        *key = value.toLongLong(&ok);
        return ok && !value.isNull();
    }

    static Entry makeEntry(const QVariantHash &row)
    {
        auto record = std::make_shared<Record>();
        record->fromVariantHash(row);
        return Entry{record, Data::fromRow(row),
                     TarnRowValues::modStamp(row.value(QStringLiteral("date_time_mod")))};
    }

    bool hasRowKey(const QVariantHash &row) const override
    {
        Key key{};
        return keyOf(row, &key);
    }

    void replaceRows(const QList<QVariantHash> &rows) override
    {
        beginReplace();
        for (const QVariantHash &row : rows)
            addReplaceRow(row);
        commitReplace();
    }

    void beginReplace() override { m_pending = std::make_unique<Pending>(); }

    // Called while notifications may change m_entries: the old entry is read under m_lock.
    // A row whose "date_time_mod" did not change keeps its record object, with the changes
    // made through its setters.
    void addReplaceRow(const QVariantHash &row) override
    {
        Key key{};
        if (!m_pending || !keyOf(row, &key))
            return;
        const qint64 modStamp = TarnRowValues::modStamp(row.value(QStringLiteral("date_time_mod")));
        Entry entry;
        bool isKept = false;
        if (modStamp != 0) {
            QReadLocker locker(&m_lock);
            const auto old = m_entries.constFind(key);
            isKept = old != m_entries.cend() && old->modStamp == modStamp;
            if (isKept)
                entry = *old;
        }
        if (!isKept)
            entry = makeEntry(row);
        m_pending->index.insert(key, entry.data);
        m_pending->entries.insert(key, std::move(entry));
    }

    void commitReplace() override
    {
        if (!m_pending)
            return;
        {
            QWriteLocker locker(&m_lock);
            m_entries.swap(m_pending->entries);
            std::swap(m_index, m_pending->index);
        }
        m_pending.reset(); // the old records are released here, outside the lock
    }

    void abortReplace() override { m_pending.reset(); }

    void applyRow(const QVariantHash &row, bool isNotify) override
    {
        Key key{};
        if (!keyOf(row, &key))
            return;
        putEntry(key, makeEntry(row), isNotify);
    }

    // Adds or replaces the entry of the key; emits itemAdded or itemChanged with isNotify.
    void putEntry(const Key &key, const Entry &entry, bool isNotify)
    {
        QMutexLocker writer(&this->writeMutex());
        Entry old;
        bool existed = false;
        {
            QWriteLocker locker(&m_lock);
            auto it = m_entries.find(key);
            existed = it != m_entries.end();
            if (existed) {
                m_index.remove(key, it->data);
                old = std::exchange(*it, entry);
            } else {
                m_entries.insert(key, entry);
            }
            m_index.insert(key, entry.data);
        }
        if (!isNotify)
            return;
        if (existed)
            Q_EMIT this->itemChanged(key);
        else
            Q_EMIT this->itemAdded(key);
    }

    void removeRow(const QVariantHash &row, bool isNotify) override
    {
        Key key{};
        if (keyOf(row, &key))
            removeKey(key, isNotify);
    }

    // Drops the entry of the key; emits itemRemoved with isNotify when it existed.
    void removeKey(const Key &key, bool isNotify)
    {
        QMutexLocker writer(&this->writeMutex());
        Entry old;
        bool existed = false;
        {
            QWriteLocker locker(&m_lock);
            auto it = m_entries.find(key);
            existed = it != m_entries.end();
            if (existed) {
                m_index.remove(key, it->data);
                old = *it;
                m_entries.erase(it);
            }
        }
        if (existed && isNotify)
            Q_EMIT this->itemRemoved(key);
    }

    // The records (or row data) of the keys, skipping keys without a record; call under
    // m_lock.
    QList<RecordPtr> recordsOfLocked(const QList<Key> &keys) const
    {
        return collectLocked(keys, &Entry::record);
    }
    QList<Data> dataOfLocked(const QList<Key> &keys) const
    {
        return collectLocked(keys, &Entry::data);
    }

    mutable QReadWriteLock m_lock; // protects m_entries and m_index
    QHash<Key, Entry> m_entries;
    Index m_index;

    // A full replacement being built (only by the one running full reload).
    struct Pending
    {
        QHash<Key, Entry> entries;
        Index index;
    };
    std::unique_ptr<Pending> m_pending;

private:
    template <class Member>
    QList<Member> collectLocked(const QList<Key> &keys, Member Entry::*member) const
    {
        QList<Member> list;
        list.reserve(keys.size());
        for (const Key &key : keys) {
            const auto it = m_entries.constFind(key);
            if (it != m_entries.cend())
                list.append((*it).*member);
        }
        return list;
    }
};

// The process-wide instance of a cache class, living in the application's thread; null once
// the application is shutting down.
template <class T> T *tarnGlobalCacheInstance()
{
    static QMutex mutex;
    static QPointer<T> instance;
    static T *created = nullptr; // keeps the object reachable for the leak checker
    QMutexLocker locker(&mutex);
    if (!instance && !QCoreApplication::closingDown()) {
        created = new T;
        instance = created;
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
    }
    return instance;
}
