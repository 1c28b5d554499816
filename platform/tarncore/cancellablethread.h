// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "taskthread.h"

#include <atomic>

// A worker thread whose loops stop at the next check once cancel() was called. The flag is
// read and written from any thread; a thread body clears it with resetCanceled() when it starts.
class TARNCORE_EXPORT CancellableThread : public TaskThread
{
    Q_OBJECT
public:
    explicit CancellableThread(QObject *parent = nullptr);
    ~CancellableThread() override;

    virtual bool isCanceled() const;

public Q_SLOTS:
    void cancel();

protected:
    void resetCanceled();

private:
    std::atomic_bool m_canceled{false};
};
