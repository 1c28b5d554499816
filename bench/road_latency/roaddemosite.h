// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

class PtyPair;
class QProcess;
class QTemporaryDir;
class SimulatorProcess;

// The demo site of the road benchmarks on a simulated OSDP bus.
namespace RoadDemoSite {

// Writes the demo site into folder with its bus on the pseudo-terminal pair (the simulator
// plays addresses 1-4 on the other end) and starts the server on it; true once the door at
// address got its start-up close and a further 1.5 s is over. Prints why when it fails.
bool start(QProcess *server, const QTemporaryDir &folder, PtyPair *pty, SimulatorProcess *sim,
           int address, int baudRate);

} // namespace RoadDemoSite
