// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The gpio stand-in for one test: its state folder (GPIO_SIM_DIR of this process and its
// children) and config.ini's [gpio] tool naming the built stand-in.
class GpioStandIn
{
public:
    GpioStandIn();
    ~GpioStandIn();

    bool isValid() const;
    QString dir() const { return m_state.path(); }
    static QString program();

    // The logged runs in order, without their time stamps ("write 20 1").
    QStringList runs() const;
    // The logged runs with their stamps in microseconds since the epoch.
    QList<std::pair<qint64, QString>> stampedRuns() const;
    int count(const QString &run) const { return runs().count(run); }
    void clearLog();

    // Runs the stand-in itself, as a person at the board would ("set 19 0").
    bool run(const QStringList &arguments, QByteArray *output = nullptr) const;
    void setLevel(int pin, int level);
    // The pin's fault lines ("sleep 500", "abort", "print abc", "stderr text"); empty: none.
    void setFault(int pin, const QString &lines);
    // Points config.ini's [gpio] tool at another path.
    void setToolPath(const QString &path);
    // config.ini's [gpio] time-outs of one run; the stand-in sets 2000 ms each, so that a busy
    // machine starting it slowly is no fault.
    void setRunTimeouts(int startMs, int finishMs);

private:
    QTemporaryDir m_state;
    QTemporaryDir m_config;
};
