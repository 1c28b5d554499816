// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "roaddemosite.h"

#include "benchmeasures.h"
#include "roadserver.h"

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace RoadDemoSite {

using BenchMeasures::print;

// Runs the site writer as a child process and blocks until it ends. The site counts as written
// only when the writer ended by itself within 120 s with exit code 0; a writer still running then
// counts as failed and is killed by the QProcess destructor on return.
static bool writeSite(const QString &folder, const QString &port, int baudRate)
{
    QProcess writer;
    // Merged so that the one readAll() below holds the error output too, in the order it was
    // written.
    writer.setProcessChannelMode(QProcess::MergedChannels);
    writer.start(QStringLiteral(DEMO_SITE_BINARY),
                 {QStringLiteral("--folder"), folder, QStringLiteral("--serial-port"), port,
                  QStringLiteral("--baud"), QString::number(baudRate),
                  QStringLiteral("--gpio-tool"), RoadServer::gpioTool()});
    const bool written = writer.waitForFinished(120000) &&
                         writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
    // Its progress lines are kept off the terminal unless it failed.
    if (!written)
        print(QString::fromUtf8(writer.readAll().right(4096)));
    return written;
}

bool start(QProcess *server, const QTemporaryDir &folder, PtyPair *pty, SimulatorProcess *sim,
           int address, int baudRate)
{
    // The order matters: the simulator opens the first end of the pair, whose path is asked for
    // only after the pair has started. It answers for addresses 1 to 4 only, so with another
    // address the wait below would run out.
    if (!folder.isValid() || !pty->start() ||
        !sim->start(pty->firstPath(), baudRate, QStringLiteral("1-4"))) {
        print(QStringLiteral("bus: %1 %2").arg(pty->errorString(), sim->errorString()));
        return false;
    }
    if (!writeSite(folder.path(), pty->secondPath(), baudRate)) {
        print(QStringLiteral("the demo site was not written"));
        return false;
    }
    if (!RoadServer::start(server, folder.path())) {
        print(QStringLiteral("the server did not start: ") + server->errorString());
        return false;
    }
    // Settled once the door got its start-up close and a further second is over.
    const QRegularExpression closing(
        QStringLiteral("^OUT .* addr=%1 output=0 code=1 ").arg(address));
    const auto started = [&] { return sim->find(closing).hasMatch(); };
    // The wait also ends when the server process dies, so a failed start does not cost the full
    // 180 s; which of the two happened is tested again afterwards.
    BenchMeasures::waitFor([&] { return started() || server->state() == QProcess::NotRunning; },
                           180000);
    if (!started()) {
        print(QStringLiteral("the bus did not start"));
        RoadServer::stop(server);
        return false;
    }
    // A condition that never holds makes this a plain pause.
    BenchMeasures::waitFor([] { return false; }, 1500);
    return true;
}

} // namespace RoadDemoSite
