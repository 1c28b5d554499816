// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

// The soak on the demo's OSDP bus: the real service with the OSDP plug-in, its bus on a pty
// pair with osdp-pd-sim at the other end, cards spread over the four readers of check points
// 1 and 2, "state" calls and five journal subscribers, one bus stop and one SIGTERM restart.
// Per reader at the end: cards presented, journal rows stored and reads not taken ("обработан
// не будет" in the service's log), and the delay from the last card to its row.
namespace OsdpSoak {

int run(int minutes, int cardsPerSecond, int callsPerSecond);

} // namespace OsdpSoak
