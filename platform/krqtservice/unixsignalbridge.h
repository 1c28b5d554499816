// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns SIGTERM, SIGINT, SIGUSR1 and SIGUSR2 into the Qt signal signalReceived() in the
// thread that created the bridge. The handler only writes the signal number to a socket
// pair; a QSocketNotifier reads it. One bridge per process; the previous handlers come back
// when it is destroyed.
class UnixSignalBridge : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalBridge(QObject *parent = nullptr);
    ~UnixSignalBridge() override;

    bool isValid() const;

Q_SIGNALS:
    void signalReceived(int signalNumber);

private:
    void readSignals();

    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_valid = false;
};
