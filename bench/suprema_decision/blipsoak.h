// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>

#include <cstdint>

class Bs2SimProcess;
class TarnCheckPointController;

// The terminal falls silent for a blip at the start of every minute with a burst of cards at
// it (8, 12 or 20 cards 0.25 s apart, or 9 cards 1 s apart, in turn; the blip lasts 3 s or
// until the burst is over), then answers again; the first card after the blip comes 1 s after
// it, the others every 2 s. Prints each card's delay from the card to its answer on the
// device, and the cards presented against those answered there and the journal's rows; each
// minute also the process's resident memory (the controller runs in it).
int runBlipSoak(Bs2SimProcess *sim, uint32_t deviceId, TarnCheckPointController *controller,
                const QList<quint64> &cards, int minutes);
