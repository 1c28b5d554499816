// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QUuid>

#include <cstdint>

class Bs2SimProcess;
class TarnCheckPointController;
class SupremaDeviceBase;

// Requests at the terminal while a decision's answer is under way, attempts of each kind: an
// allowed card with 20 and with 60 cards of the site's behind it in one write to the terminal,
// and the operator's opening of the check point in the middle of a burst of 200 unknown cards
// 0.03 s apart. Prints, by kind and attempt, the terminal's requests, the answers it got, the
// requests unanswered and those answered twice, and the door unlocks by command.
int runBurstAttempts(Bs2SimProcess *sim, uint32_t deviceId, TarnCheckPointController *controller,
                     SupremaDeviceBase *device, const QUuid &checkPoint,
                     const QList<quint64> &cards, int attempts);

// The device's stop with answers stuck: the terminal falls silent and the given number of cards
// come gapMs apart (the passage controller decides the first; the others are refused at once),
// then the device is stopped. Prints the process's threads before and after the stop (each
// answer stuck holds one) and the stop's time.
int runStopWithAnswersStuck(Bs2SimProcess *sim, uint32_t deviceId, SupremaDeviceBase *device,
                            int answers, int gapMs);
