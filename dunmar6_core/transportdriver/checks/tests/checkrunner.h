// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QThread>

#include <functional>

// Runs a body on a thread of its own, so that the body can be asked to stop (the main thread
// cannot be interrupted). A driver the body uses must be opened by the body: a Qt SQL
// connection belongs to the thread that opened it.
class CheckRunner : public QThread
{
public:
    explicit CheckRunner(std::function<void()> body) : m_body(std::move(body)) {}
    ~CheckRunner() override { wait(); }

protected:
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};
