// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "qtwebapp_export.h"

#include <QByteArray>
#include <QMap>
#include <QVariant>

#include <memory>

// A handle on one session's data; copies share the same data. A default-constructed handle is
// null. All operations are thread-safe.
class QTWEBAPP_EXPORT HttpSession
{
public:
    // canStore true creates a new session with a random id; false a null handle.
    explicit HttpSession(bool canStore = false);

    QByteArray getId() const;
    bool isNull() const;

    void set(const QByteArray &key, const QVariant &value);
    void remove(const QByteArray &key);
    QVariant get(const QByteArray &key) const;
    bool contains(const QByteArray &key) const;
    QMap<QByteArray, QVariant> getAll() const;

    // Milliseconds since the epoch of the last access.
    qint64 getLastAccess() const;
    void setLastAccess();

private:
    struct Data;
    std::shared_ptr<Data> d;
};
