// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "burstruns.h"

#include "benchmeasures.h"

#include <bs2-device-sim/bs2simprocess.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarnsupremacontroller/supremadevicebase.h>

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <random>

using namespace BenchMeasures;

namespace {

// Longer than the terminal's wait for an answer (its match time-out, 5 s).
constexpr int SettleWaitMs = 8000;
constexpr int OpeningBurst = 200;
constexpr int OpeningGapMs = 30;

// Lines and requests are counted differently: requests, answers and unlocks count log lines, while
// unanswered and answeredTwice count sequence numbers. A request answered three times adds 3 to
// answers but 1 to answeredTwice.
struct Count
{
    int requests = 0;
    int answers = 0;
    int unanswered = 0;
    int answeredTwice = 0;
    int unlocks = 0;
    void add(const Count &other)
    {
        requests += other.requests;
        answers += other.answers;
        unanswered += other.unanswered;
        answeredTwice += other.answeredTwice;
        unlocks += other.unlocks;
    }
    QString text() const
    {
        return QStringLiteral("requests %1, answers %2, unanswered %3, answered twice %4, "
                              "UnlockDoor %5")
            .arg(requests)
            .arg(answers)
            .arg(unanswered)
            .arg(answeredTwice)
            .arg(unlocks);
    }
};

// The terminal's requests from line from on, and the answers each got, once all expected have
// come and every one is answered, or after the terminal's time-out.
Count settle(Bs2SimProcess *sim, uint32_t deviceId, int from, int expected)
{
    const QRegularExpression request(QStringLiteral("^verify %1 seq=(\\d+) ").arg(deviceId));
    // Any result code counts as an answer, so a refusal settles a request as well as an acceptance
    // does.
    const QRegularExpression answer(
        QStringLiteral("^call VerifyUserSmall %1 result=\\d+ seq=(\\d+) ").arg(deviceId));
    const QRegularExpression unlock(QStringLiteral("^call UnlockDoor %1 ").arg(deviceId));
    QHash<QString, int> answered;
    Count count;
    // Each call counts afresh from line from, so the totals have to be cleared first; otherwise a
    // second call would count the same lines again.
    const auto read = [&] {
        answered.clear();
        count = {};
        const QStringList lines = sim->lines();
        for (int i = from; i < lines.size(); ++i) {
            const QRegularExpressionMatch asked = request.match(lines.at(i));
            if (asked.hasMatch()) {
                ++count.requests;
                // Inserting the value already held, or 0 for a new number, registers the request
                // without losing an answer already counted for it.
                answered.insert(asked.captured(1), answered.value(asked.captured(1)));
            }
            const QRegularExpressionMatch given = answer.match(lines.at(i));
            if (given.hasMatch()) {
                ++count.answers;
                ++answered[given.captured(1)];
            }
            if (unlock.match(lines.at(i)).hasMatch())
                ++count.unlocks;
        }
        for (const int times : std::as_const(answered)) {
            count.unanswered += times == 0 ? 1 : 0;
            count.answeredTwice += times > 1 ? 1 : 0;
        }
        // The expected number matters because requests trickle in: with 21 expected, 5 requests
        // all answered would otherwise end the wait with 16 still to come.
        return count.requests >= expected && count.unanswered == 0;
    };
    // A time-out is not reported here; it shows as missing requests or as unanswered ones in the
    // count returned.
    waitFor(read, SettleWaitMs);
    read();
    return count;
}

// Reads the count from Linux's procfs; -1 means that the file could not be opened or has no such
// line.
int processThreads()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// Pads to ten hexadecimal digits, five bytes: 0x1f becomes 000000001f. A longer number is not cut.
QString cardHex(quint64 number)
{
    return QStringLiteral("%1").arg(number, 10, 16, QLatin1Char('0'));
}

} // namespace

// Returns 2 if any attempt of any kind left a request unanswered or answered one twice, otherwise
// 0. The list of cards must not be empty, since the random index runs from 0 to its size less one.
int runBurstAttempts(Bs2SimProcess *sim, uint32_t deviceId, TarnCheckPointController *controller,
                     SupremaDeviceBase *device, const QUuid &checkPoint,
                     const QList<quint64> &cards, int attempts)
{
    // The fixed seed repeats the same choice of cards from run to run; one generator serves all
    // attempts, so they draw different sequences.
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> pick(0, int(cards.size()) - 1);
    // Unknown to the site: refused.
    quint64 unknown = 0xab00000000ULL;
    bool failed = false;
    // The value -1 selects the operator's opening; the others are the number of cards behind the
    // first.
    for (const int behind : {20, 60, -1}) {
        const QString kind =
            behind >= 0
                ? QStringLiteral("allowed card, %1 cards behind it in one write").arg(behind)
                : QStringLiteral("opening in the middle of %1 unknown cards 0.03 s apart")
                      .arg(OpeningBurst);
        Count total;
        int attemptsShort = 0;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            // The door an earlier attempt unlocked locks again.
            sim->send(QStringLiteral("event %1 0x51 1 0 0 0").arg(deviceId));
            waitFor([device] { return !device->isRecentlyAcceptedPassage(); }, 10000);
            waitFor([] { return false; }, 3500);
            // Taken after the waits and before the first card, so that lines logged earlier stay
            // out of this attempt's count.
            const int from = int(sim->lines().size());
            if (behind >= 0) {
                QStringList write;
                // The bound is inclusive: 20 behind makes 21 cards, the number settle is told to
                // expect. A card may be drawn more than once.
                for (int i = 0; i <= behind; ++i)
                    write << QStringLiteral("card %1 %2")
                                 .arg(deviceId)
                                 .arg(cardHex(cards.at(pick(random))));
                sim->send(write.join(QLatin1Char('\n')));
            } else {
                for (int i = 0; i < OpeningBurst; ++i) {
                    // The counter runs on across attempts, so no number repeats: the first attempt
                    // uses ab00000001 to ab000000c8, the second starts at ab000000c9.
                    sim->send(QStringLiteral("card %1 %2").arg(deviceId).arg(cardHex(++unknown)));
                    // True once, at index 100, after the 101st card is sent and with 99 to come. A
                    // refused opening is only printed; the burst goes on and the attempt is not
                    // marked as short for it.
                    if (i == OpeningBurst / 2 &&
                        !controller->openCheckPoint(checkPoint, QUuid(), Tarn::EnterDirection,
                                                    QUuid()))
                        print(QStringLiteral("the opening was refused"));
                    waitFor([] { return false; }, OpeningGapMs);
                }
            }
            const Count count =
                settle(sim, deviceId, from, behind >= 0 ? behind + 1 : OpeningBurst);
            print(QStringLiteral("%1, attempt %2: %3").arg(kind).arg(attempt).arg(count.text()));
            attemptsShort += count.unanswered > 0 || count.answeredTwice > 0 ? 1 : 0;
            total.add(count);
        }
        print(QStringLiteral("%1, %2 attempts: %3; attempts with a request unanswered or "
                             "answered twice %4; load %5")
                  .arg(kind)
                  .arg(attempts)
                  .arg(total.text())
                  .arg(attemptsShort)
                  .arg(loadAverage()));
        failed = failed || attemptsShort > 0;
    }
    return failed ? 2 : 0;
}

// The result is always 0, as the figures are there to be read. The device is left stopped, so the
// caller cannot go on using it.
int runStopWithAnswersStuck(Bs2SimProcess *sim, uint32_t deviceId, SupremaDeviceBase *device,
                            int answers, int gapMs)
{
    sim->send(QStringLiteral("silent %1 on").arg(deviceId));
    const int from = int(sim->lines().size());
    // A card each gapMs, as in a flood: the answers of the last 15 s (the library's reply
    // time-out) are still stuck at the stop, as many as the answer pool holds.
    for (int i = 0; i < answers; ++i) {
        sim->send(QStringLiteral("card %1 %2").arg(deviceId).arg(cardHex(0xcd00000000ULL + i)));
        waitFor([] { return false; }, gapMs);
    }
    const QRegularExpression request(QStringLiteral("^verify %1 ").arg(deviceId));
    // The stop should meet every request already made; if some are missing after 10 s the run goes
    // on, and the printed request count shows it.
    waitFor([&] { return sim->count(request, from) >= answers; }, 10000);
    const int threads = processThreads();
    QElapsedTimer timer;
    timer.start();
    device->stop();
    const double stopMs = double(timer.nsecsElapsed()) / 1e6;
    print(QStringLiteral("cards %1 ms apart at the silent terminal %2 (requests %3): threads "
                         "before the stop %4, after %5; stop %6 ms; load %7")
              .arg(gapMs)
              .arg(answers)
              .arg(sim->count(request, from))
              .arg(threads)
              .arg(processThreads())
              .arg(stopMs, 0, 'f', 1)
              .arg(loadAverage()));
    // Only after the measurements, since a terminal answering again earlier could release the
    // answers meant to be stuck during the stop.
    sim->send(QStringLiteral("silent %1 off").arg(deviceId));
    return 0;
}
