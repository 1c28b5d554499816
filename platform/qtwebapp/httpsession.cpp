// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httpsession.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

// Holds a session's values behind a shared pointer, so that copies of a handle in several threads
// see the same data. A null handle has no Data: its setters do nothing and its getters return
// empty results. Otherwise each access to the values or the access time takes the mutex in Data.
struct HttpSession::Data
{
    QByteArray id;
    mutable QMutex mutex; // protects values and lastAccess
    QMap<QByteArray, QVariant> values;
    qint64 lastAccess = 0;
};

namespace {

// 128 random bits from the system source: session ids must not be guessable.
QByteArray newSessionId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex();
}

} // namespace

HttpSession::HttpSession(bool canStore)
{
    if (!canStore)
        return;
    d = std::make_shared<Data>();
    d->id = newSessionId();
    d->lastAccess = QDateTime::currentMSecsSinceEpoch();
}

// Needs no lock, since the id is set in the constructor and not changed afterwards.
QByteArray HttpSession::getId() const
{
    return d ? d->id : QByteArray();
}

bool HttpSession::isNull() const
{
    return !d;
}

void HttpSession::set(const QByteArray &key, const QVariant &value)
{
    if (!d)
        return;
    QMutexLocker locker(&d->mutex);
    d->values.insert(key, value);
}

void HttpSession::remove(const QByteArray &key)
{
    if (!d)
        return;
    QMutexLocker locker(&d->mutex);
    d->values.remove(key);
}

// An unknown key and a null handle both give an invalid QVariant; contains() tells a stored
// invalid value from a missing one.
QVariant HttpSession::get(const QByteArray &key) const
{
    if (!d)
        return QVariant();
    QMutexLocker locker(&d->mutex);
    return d->values.value(key);
}

bool HttpSession::contains(const QByteArray &key) const
{
    if (!d)
        return false;
    QMutexLocker locker(&d->mutex);
    return d->values.contains(key);
}

// Returns a copy, so the caller can iterate without holding the lock.
QMap<QByteArray, QVariant> HttpSession::getAll() const
{
    if (!d)
        return {};
    QMutexLocker locker(&d->mutex);
    return d->values;
}

qint64 HttpSession::getLastAccess() const
{
    if (!d)
        return 0;
    QMutexLocker locker(&d->mutex);
    return d->lastAccess;
}

void HttpSession::setLastAccess()
{
    if (!d)
        return;
    QMutexLocker locker(&d->mutex);
    d->lastAccess = QDateTime::currentMSecsSinceEpoch();
}
