// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QThread>

#include <chrono>

// Base of the worker threads: a QThread that is stopped the way every worker is stopped here,
// by an interruption request, a bounded wait and, past it, termination.
class TARNCORE_EXPORT TaskThread : public QThread
{
    Q_OBJECT
public:
    explicit TaskThread(QObject *parent = nullptr);
    ~TaskThread() override;

    // Requests interruption and waits up to `timeout`; a thread still running then is
    // terminated. True when the thread ended by itself (or was not running).
    bool stopThread(std::chrono::milliseconds timeout);
};
