// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "gpiostandin.h"

#include <krcore/settingshandler.h>
#include <support/childprocess.h>
#include <support/testpaths.h>

#include <QFile>

GpioStandIn::GpioStandIn()
{
    qputenv("GPIO_SIM_DIR", QFile::encodeName(m_state.path()));
    // A test site may have based the settings on its own folder already: the tool path joins
    // them there. Otherwise each stand-in brings its own config.ini.
    static bool ownSettings = false;
    if (ownSettings || !SettingsHandler::isInitialized()) {
        SettingsHandler::initialize(m_config.path());
        ownSettings = true;
    }
    setToolPath(program());
    setRunTimeouts(2000, 2000);
}

GpioStandIn::~GpioStandIn()
{
    qunsetenv("GPIO_SIM_DIR");
}

bool GpioStandIn::isValid() const
{
    return m_state.isValid() && m_config.isValid();
}

QString GpioStandIn::program()
{
    return TestSupport::buildPath(GPIO_SIM_PROGRAM);
}

void GpioStandIn::setToolPath(const QString &path)
{
    SettingsHandler::getInstance()->setValue(QStringLiteral("gpio"), QStringLiteral("tool"), path);
}

void GpioStandIn::setRunTimeouts(int startMs, int finishMs)
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    settings->setValue(QStringLiteral("gpio"), QStringLiteral("start_timeout_ms"), startMs);
    settings->setValue(QStringLiteral("gpio"), QStringLiteral("finish_timeout_ms"), finishMs);
}

// Reads log lines of the form "seconds.microseconds command". "12.000250 write 20 1" gives 12 *
// 1000000 + 250 = 12000250 and "write 20 1". The fraction counts as whole microseconds, so it
// needs all six digits. A log that can't be opened gives an empty list.
QList<std::pair<qint64, QString>> GpioStandIn::stampedRuns() const
{
    QFile file(m_state.filePath(QStringLiteral("log")));
    QList<std::pair<qint64, QString>> entries;
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // Also skips the empty piece that split() leaves after the last line feed.
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            continue;
        const QList<QByteArray> stamp = line.left(space).split('.');
        if (stamp.size() != 2)
            continue;
        entries.append({stamp.at(0).toLongLong() * 1000000 + stamp.at(1).toLongLong(),
                        QString::fromUtf8(line.mid(space + 1))});
    }
    return entries;
}

QStringList GpioStandIn::runs() const
{
    QStringList result;
    const auto entries = stampedRuns();
    for (const auto &entry : entries)
        result.append(entry.second);
    return result;
}

void GpioStandIn::clearLog()
{
    QFile::remove(m_state.filePath(QStringLiteral("log")));
}

// True means a normal exit with code 0. The output is handed over even when the run failed.
bool GpioStandIn::run(const QStringList &arguments, QByteArray *output) const
{
    const TestSupport::ProcessResult result = TestSupport::runProcess(program(), arguments);
    if (output)
        *output = result.standardOutput;
    return result.finished && result.exitStatus == QProcess::NormalExit && result.exitCode == 0;
}

void GpioStandIn::setLevel(int pin, int level)
{
    run({QStringLiteral("set"), QString::number(pin), QString::number(level)});
}

void GpioStandIn::setFault(int pin, const QString &lines)
{
    // One file per pin, "fault.7" for pin 7; writing truncates it, so new faults replace the
    // earlier ones.
    QFile file(m_state.filePath(QStringLiteral("fault.%1").arg(pin)));
    if (lines.isEmpty()) {
        file.remove();
        return;
    }
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(lines.toUtf8() + '\n');
}
