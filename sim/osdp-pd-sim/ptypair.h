// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Two linked pseudo-terminals made by socat: a serial line for tests and benchmarks.
class PtyPair
{
public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool start(int timeoutMs = 5000);
    void stop();
    QString firstPath() const;
    QString secondPath() const;
    QString errorString() const { return m_errorString; }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    QString m_errorString;
};
