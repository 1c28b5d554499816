// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>

#include <cstdint>

class Bs2SimProcess;
class TarnCheckPointController;

// The terminal falls silent for a blip at the start of every minute with a card at it, then
// answers again; the first card after the blip comes 1, 2 or 4 s after it (in turn), the
// others every 2 s. Prints each card's delay from the card to its answer on the device, and
// the cards presented against those answered there and the journal's rows.
int runBlipSoak(Bs2SimProcess *sim, uint32_t deviceId, TarnCheckPointController *controller,
                const QList<quint64> &cards, int minutes);
