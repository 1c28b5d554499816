// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "blipsoak.h"

#include "benchmeasures.h"

#include <bs2-device-sim/bs2simprocess.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <random>

using namespace BenchMeasures;

namespace {

constexpr int BlipMs = 3000;
constexpr int PaceMs = 2000;
constexpr int FirstCardMs = 1000; // after the terminal answers again
struct Burst
{
    int cards;
    int gapMs;
};
constexpr Burst Bursts[] = {{8, 250}, {12, 250}, {20, 250}, {9, 1000}};
constexpr int BurstKinds = int(sizeof Bursts / sizeof Bursts[0]);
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

// Presents the card; the milliseconds to its answer on the device, -1 when none came.
double presentCard(Bs2SimProcess *sim, uint32_t deviceId, const QString &cardHex, Tally *tally,
                   bool wait)
{
    const int from = int(sim->lines().size());
    QElapsedTimer timer;
    timer.start();
    sim->send(QStringLiteral("card %1 %2").arg(deviceId).arg(cardHex));
    ++tally->presented;
    const QRegularExpressionMatch request =
        awaitLine(sim,
                  QRegularExpression(
                      QStringLiteral("^verify %1 seq=(\\d+) card=%2$").arg(deviceId).arg(cardHex)),
                  from, AnswerWaitMs);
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
    QList<double> after[BurstKinds];
    QList<double> routine;
    const int from = int(sim->lines().size());
    for (int minute = 0; minute < minutes; ++minute) {
        QElapsedTimer clock;
        clock.start();
        const int turn = minute % BurstKinds;
        const Burst &burst = Bursts[turn];
        sim->send(QStringLiteral("silent %1 on").arg(deviceId));
        for (int i = 0; i < burst.cards; ++i) {
            const qint64 next = clock.elapsed() + burst.gapMs;
            presentCard(sim, deviceId, card(), &silent, false);
            if (i + 1 < burst.cards)
                pause(int(next - clock.elapsed()));
        }
        pause(BlipMs - int(clock.elapsed()));
        sim->send(QStringLiteral("silent %1 off").arg(deviceId));
        const qint64 answering = clock.elapsed();
        pause(int(answering + FirstCardMs - clock.elapsed()));
        const double first = presentCard(sim, deviceId, card(), &tally, true);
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
        print(QStringLiteral("minute %1 (%2 cards in the silence): presented %3, answered %4 "
                             "(accepted %5, refused %6), unanswered %7, journal rows %8, "
                             "RSS %9 MiB, load %10")
                  .arg(minute + 1)
                  .arg(burst.cards)
                  .arg(tally.presented + silent.presented)
                  .arg(tally.accepted + tally.refused)
                  .arg(tally.accepted)
                  .arg(tally.refused)
                  .arg(tally.unanswered)
                  .arg(rows.size())
                  .arg(residentMiB(), 0, 'f', 1)
                  .arg(loadAverage()));
    }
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
    for (int turn = 0; turn < BurstKinds; ++turn)
        print(QStringLiteral("first card after %1 cards %2 ms apart → answer  ")
                  .arg(Bursts[turn].cards)
                  .arg(Bursts[turn].gapMs) +
              quantiles(after[turn]));
    print(QStringLiteral("other cards → answer  ") + quantiles(routine));
    return tally.unanswered == 0 ? 0 : 2;
}
