// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "blipsoak.h"

#include "benchmeasures.h"

#include <bs2-device-sim/bs2simprocess.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <random>

using namespace BenchMeasures;

namespace {

constexpr int PaceMs = 2000;
// One blip: a finger at the terminal as it falls silent, then a burst of cards; the terminal
// stays silent silenceMs from the blip's start, or afterMs past the burst's last card when
// longer. The first card comes firstCardMs after it answers again. With giveUpMs >= 0 the
// burst's first request, still open on the terminal, is given up that many milliseconds after
// the first card's request (as its match time-out would: 4 s of silence bring the first card
// to the end of the burst's first request's 5 s).
struct Blip
{
    const char *name;
    int cards;
    int gapMs;
    int silenceMs;
    int afterMs;
    int firstCardMs;
    int giveUpMs;
};
constexpr Blip Blips[] = {
    {"finger, 8 cards 0.25 s apart, 3 s silent, card 1 s after", 8, 250, 3000, 0, 1000, -1},
    {"finger, 12 cards 0.25 s apart, 3 s silent, card 4 s after", 12, 250, 3000, 0, 4000, -1},
    {"finger, 20 cards 0.25 s apart, 8 s silent, card 1 s after", 20, 250, 8000, 0, 1000, -1},
    {"finger, 9 cards 1 s apart, 8 s silent, card 4 s after", 9, 1000, 8000, 0, 4000, -1},
    {"finger, 135 cards 0.03 s apart, 8 s more silent, card 1 s after", 135, 30, 0, 8000, 1000, -1},
    {"finger, 200 cards 0.03 s apart, 8 s more silent, card 1 s after", 200, 30, 0, 8000, 1000, -1},
    {"finger, 8 cards, 4 s silent, give-up 1 ms after the card", 8, 250, 4000, 0, 1000, 1},
    {"finger, 8 cards, 4 s silent, give-up 5 ms after the card", 8, 250, 4000, 0, 1000, 5},
    {"finger, 8 cards, 4 s silent, give-up 10 ms after the card", 8, 250, 4000, 0, 1000, 10},
    {"finger, 8 cards, 4 s silent, give-up 20 ms after the card", 8, 250, 4000, 0, 1000, 20},
};
constexpr int BlipKinds = int(sizeof Blips / sizeof Blips[0]);
// Longer than the terminal's wait for an answer (its match time-out, 5 s).
constexpr int AnswerWaitMs = 8000;

void pause(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The first line from index from on that matches, the event loop running meanwhile (the
// decisions travel through queued signals); no match after timeoutMs.
QRegularExpressionMatch awaitLine(Bs2SimProcess *sim, const QRegularExpression &pattern, int from,
                                  int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    int checked = from;
    for (;;) {
        const QStringList lines = sim->lines();
        for (; checked < lines.size(); ++checked) {
            const QRegularExpressionMatch match = pattern.match(lines.at(checked));
            if (match.hasMatch())
                return match;
        }
        if (timer.elapsed() > timeoutMs)
            return {};
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

struct Tally
{
    int presented = 0;
    int accepted = 0;
    int refused = 0;
    int unanswered = 0;
};

// Presents the card; the milliseconds to its answer on the device, -1 when none came. With
// sequence, the request's sequence number goes there; with giveUp (seq and delay), that open
// request is given up the delay after this card's request.
double presentCard(Bs2SimProcess *sim, uint32_t deviceId, const QString &cardHex, Tally *tally,
                   bool wait, int *sequence = nullptr, const QString &giveUp = QString())
{
    const int from = int(sim->lines().size());
    if (!giveUp.isEmpty())
        sim->send(QStringLiteral("giveup %1 %2").arg(deviceId).arg(giveUp));
    QElapsedTimer timer;
    timer.start();
    sim->send(QStringLiteral("card %1 %2").arg(deviceId).arg(cardHex));
    ++tally->presented;
    const QRegularExpressionMatch request =
        awaitLine(sim,
                  QRegularExpression(
                      QStringLiteral("^verify %1 seq=(\\d+) card=%2$").arg(deviceId).arg(cardHex)),
                  from, AnswerWaitMs);
    if (sequence)
        *sequence = request.hasMatch() ? request.captured(1).toInt() : -1;
    if (!request.hasMatch() || !wait)
        return -1;
    const QRegularExpressionMatch answer =
        awaitLine(sim,
                  QRegularExpression(
                      QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=(-?\\d+) ")
                          .arg(deviceId)
                          .arg(request.captured(1))),
                  from, AnswerWaitMs);
    if (!answer.hasMatch()) {
        ++tally->unanswered;
        return -1;
    }
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    if (answer.captured(1) == QLatin1String("1")) {
        ++tally->accepted;
        // The door the accepted card unlocked locks again.
        sim->send(QStringLiteral("event %1 0x51 1 0 0 0").arg(deviceId));
    } else {
        ++tally->refused;
    }
    return elapsed;
}

} // namespace

int runBlipSoak(Bs2SimProcess *sim, uint32_t deviceId, TarnCheckPointController *controller,
                const QList<quint64> &cards, int minutes)
{
    QSet<QString> rows;
    QObject::connect(controller, &TarnCheckPointController::newCheckPointJournalEvent, controller,
                     [&rows](const QString &entity, const QVariantHash &row) {
                         if (entity == QLatin1String("check_point_journal") &&
                             row.value(QStringLiteral("check_point_event_type_id")).toInt() != 9)
                             rows.insert(row.value(QStringLiteral("id")).toString());
                     });
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> pick(0, int(cards.size()) - 1);
    const auto card = [&] {
        return QStringLiteral("%1").arg(cards.at(pick(random)), 10, 16, QLatin1Char('0'));
    };
    Tally tally;
    Tally silent;
    int fingers = 0;
    QList<double> after[BlipKinds];
    QList<double> routine;
    const int from = int(sim->lines().size());
    for (int minute = 0; minute < minutes; ++minute) {
        QElapsedTimer clock;
        clock.start();
        const int turn = minute % BlipKinds;
        const Blip &blip = Blips[turn];
        sim->send(QStringLiteral("silent %1 on").arg(deviceId));
        sim->send(QStringLiteral("finger %1 %2").arg(deviceId).arg(QString(64, QLatin1Char('f'))));
        ++fingers;
        int firstRequest = -1;
        for (int i = 0; i < blip.cards; ++i) {
            const qint64 next = clock.elapsed() + blip.gapMs;
            presentCard(sim, deviceId, card(), &silent, false, i == 0 ? &firstRequest : nullptr);
            if (i + 1 < blip.cards)
                pause(int(next - clock.elapsed()));
        }
        pause(std::max(blip.silenceMs - int(clock.elapsed()), blip.afterMs));
        sim->send(QStringLiteral("silent %1 off").arg(deviceId));
        const qint64 answering = clock.elapsed();
        pause(int(answering + blip.firstCardMs - clock.elapsed()));
        const QString giveUp = blip.giveUpMs >= 0 && firstRequest > 0
                                   ? QStringLiteral("%1 %2").arg(firstRequest).arg(blip.giveUpMs)
                                   : QString();
        const double first = presentCard(sim, deviceId, card(), &tally, true, nullptr, giveUp);
        if (first >= 0)
            after[turn] << first;
        while (clock.elapsed() < 60000 - PaceMs) {
            const qint64 next = clock.elapsed() + PaceMs;
            const double delay = presentCard(sim, deviceId, card(), &tally, true);
            if (delay >= 0)
                routine << delay;
            pause(int(next - clock.elapsed()));
        }
        pause(int(60000 - clock.elapsed()));
        print(QStringLiteral("minute %1 (%2): first card %3 ms; presented %4, answered %5 "
                             "(accepted %6, refused %7), unanswered %8, journal rows %9, "
                             "RSS %10 MiB, load %11")
                  .arg(minute + 1)
                  .arg(QLatin1String(blip.name))
                  .arg(first, 0, 'f', 2)
                  .arg(tally.presented + silent.presented)
                  .arg(tally.accepted + tally.refused)
                  .arg(tally.accepted)
                  .arg(tally.refused)
                  .arg(tally.unanswered)
                  .arg(rows.size())
                  .arg(residentMiB(), 0, 'f', 1)
                  .arg(loadAverage()));
    }
    print(QStringLiteral("fingers at the silent terminal %1 (their image reads wait on it)")
              .arg(fingers));
    print(QStringLiteral("cards at the silent terminal %1 (their answers wait on it)")
              .arg(silent.presented));
    print(
        QStringLiteral("answers on the device (VerifyUserSmall) %1")
            .arg(sim->count(QRegularExpression(
                                QStringLiteral("^call VerifyUserSmall %1 result=1 ").arg(deviceId)),
                            from)));
    print(QStringLiteral("cards after it answered: presented %1, answered on the device %2 "
                         "(accepted %3, refused %4), unanswered %5")
              .arg(tally.presented)
              .arg(tally.accepted + tally.refused)
              .arg(tally.accepted)
              .arg(tally.refused)
              .arg(tally.unanswered));
    print(QStringLiteral("journal rows (decisions) %1 of %2 cards presented")
              .arg(rows.size())
              .arg(tally.presented + silent.presented));
    for (int turn = 0; turn < BlipKinds; ++turn)
        print(QStringLiteral("first card after a blip of %1 → answer  ")
                  .arg(QLatin1String(Blips[turn].name)) +
              quantiles(after[turn]));
    print(QStringLiteral("other cards → answer  ") + quantiles(routine));
    return tally.unanswered == 0 ? 0 : 2;
}
