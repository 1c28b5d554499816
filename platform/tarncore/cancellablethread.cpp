// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "cancellablethread.h"

// Keeps a cancel request in one atomic flag: cancel() raises it, isCanceled() polls it without a
// mutex, and resetCanceled() lowers it for another run.
CancellableThread::CancellableThread(QObject *parent) : TaskThread(parent) {}

CancellableThread::~CancellableThread() = default;

bool CancellableThread::isCanceled() const
{
    return m_canceled.load();
}

void CancellableThread::cancel()
{
    m_canceled.store(true);
}

void CancellableThread::resetCanceled()
{
    m_canceled.store(false);
}

#include "moc_cancellablethread.cpp"
