// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "loadedrowmemory.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

// Filters the rows of one entity's load down to those whose values differ from its previous load.
// A load runs as begin(), changed() for each portion, then end() or abandon(). Portions are
// compared with m_last while their fingerprints collect in m_reading, which replaces the entity's
// entry in m_last only when end() is told the save succeeded.
void LoadedRowMemory::begin(const QString &entity, const QStringList &fields, const QString &pkey)
{
    m_entity = entity;
    m_fields = fields;
    m_pkey = pkey;
    m_reading.clear();
}

LoadedRowMemory::Fingerprint LoadedRowMemory::fingerprint(const QVariantHash &row) const
{
    // Every value the saver writes (the plan's fields) with its type, in the plan's order; two
    // seeds make a collision that would hide a change out of reach.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // A field missing from the row is streamed as an invalid value, so later fields keep their
    // places.
    for (const QString &field : m_fields)
        stream << row.value(field);
    return {qHash(bytes, 0x5a17), qHash(bytes, 0x2c3e9d)};
}

QList<QVariantHash> LoadedRowMemory::changed(const QList<QVariantHash> &rows)
{
    const QHash<QString, Fingerprint> last = m_last.value(m_entity);
    QList<QVariantHash> result;
    for (const QVariantHash &row : rows) {
        const QString key = row.value(m_pkey).toString();
        if (key.isEmpty()) {
            // Without a key there is nothing to compare by, so the row always passes.
            result.append(row);
            continue;
        }
        const Fingerprint print = fingerprint(row);
        const auto found = last.constFind(key);
        if (found == last.cend() || found.value() != print)
            result.append(row);
        if (m_reading.size() < maxRows)
            m_reading.insert(key, print);
    }
    return result;
}

void LoadedRowMemory::end(bool saved)
{
    if (saved)
        m_last.insert(m_entity, std::exchange(m_reading, {}));
    else
        m_last.remove(m_entity);
    m_reading.clear();
    m_entity.clear();
}

void LoadedRowMemory::abandon()
{
    m_reading.clear();
    m_entity.clear();
}

void LoadedRowMemory::clear()
{
    m_last.clear();
    m_reading.clear();
}
