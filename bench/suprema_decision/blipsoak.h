// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>

#include <cstdint>

class Bs2SimProcess;
class TarnCheckPointController;

// The terminal falls silent for a blip at the start of every minute, with a finger and then a
// burst of cards at it (a few cards 0.25 s or 1 s apart, or a flood of 135 or 200 cards 0.03 s
// apart, in turn; some blips have an open request of the burst given up just after the first
// card), then answers again; the first card after the blip comes 1 or 4 s after it, the others
// every 2 s. Prints each card's delay from the card to its answer on the device, and the cards
// presented against those answered there and the journal's rows; each minute also the
// process's resident memory (the controller runs in it).
int runBlipSoak(Bs2SimProcess *sim, uint32_t deviceId, TarnCheckPointController *controller,
                const QList<quint64> &cards, int minutes);
