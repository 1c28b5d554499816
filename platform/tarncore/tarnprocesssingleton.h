// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>

// The process-wide object of a QObject class T: created on first use in the application's
// thread and deleted when the application object goes away (so a thread it runs is stopped
// in time); null once the application is shutting down.
template <typename T> class TarnProcessSingleton
{
public:
    static T *instance()
    {
        static QMutex mutex;
        QMutexLocker locker(&mutex);
        QPointer<T> &object = pointer();
        if (!object && !QCoreApplication::closingDown()) {
            object = new T;
            if (QCoreApplication::instance()) {
                object->moveToThread(QCoreApplication::instance()->thread());
                qAddPostRoutine(release);
            }
        }
        return object;
    }

private:
    static QPointer<T> &pointer()
    {
        static QPointer<T> object;
        return object;
    }
    static void release() { delete pointer().data(); }
};
