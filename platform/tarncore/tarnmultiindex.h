// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnrowvalues.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <QVariant>

#include <type_traits>
#include <utility>

// A secondary look-up of the caches: a value (client id, card number, ...) to the record
// keys that carry it. Not locked: the cache's lock guards it.
template <class Value, class Key = QUuid> class TarnMultiIndex
{
public:
    void add(const Value &value, const Key &key)
    {
        if (!m_hash.contains(value, key))
            m_hash.insert(value, key);
    }
    void remove(const Value &value, const Key &key) { m_hash.remove(value, key); }
    QList<Key> keys(const Value &value) const { return m_hash.values(value); }

private:
    QMultiHash<Value, Key> m_hash; // one node per pair: far smaller than a set per value
};

// The index of one field of the cache's row data (Data::*Field -> keys).
template <class Data, auto Field, class Key = QUuid> struct TarnFieldIndex
{
    void insert(const Key &key, const Data &data) { by.add(data.*Field, key); }
    void remove(const Key &key, const Data &data) { by.remove(data.*Field, key); }
    TarnMultiIndex<std::decay_t<decltype(std::declval<Data>().*Field)>, Key> by;
};

// The row data of the caches whose rows belong to a client, and its index.
struct TarnClientRowData
{
    QUuid clientId;
    static TarnClientRowData fromRow(const QVariantHash &row)
    {
        return {TarnRowValues::uuid(row, QStringLiteral("client_id"))};
    }
};

using TarnClientIndex = TarnFieldIndex<TarnClientRowData, &TarnClientRowData::clientId>;

// The UUIDs of a list of values (UUIDs or their texts), leaving out what is no UUID.
inline QList<QUuid> tarnUuidList(const QList<QVariant> &values)
{
    QList<QUuid> list;
    for (const QVariant &value : values) {
        const QUuid id = value.toUuid();
        if (!id.isNull())
            list.append(id);
    }
    return list;
}
