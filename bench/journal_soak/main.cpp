// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The demo site's journal under a steady card load with no central database. The real service
// serves a demo site written by the demo tool; cards go in through its controller's FIFO at a
// steady rate, on the four readers of check points 1 and 2: a card of the visitor, one of the
// blocked client and one of the allowed clients in turn, each card at the four readers. The
// allowed cards go round 2 000 clients (the demo tool's extra clients), so that a client's
// visit history stays the size of a day's (12 visits an hour at 20 cards/s); with one allowed
// client its history, which every batch renumbers, grew through the run and the lag with it.
// One subscriber hears every journal row made ("check_point_journal_event"), another every row
// the local saver stored ("check_point_journal_changed"). Per minute: rows made and stored per
// second, the stored/made ratio, the p99 lag of a stored row behind its notification, the
// service's resident memory, address space, mappings, processor and minor faults, its log
// folder and the load; the lag's p50 and p99 every 10 minutes. With --osdp first, the soak on
// the demo's OSDP bus instead (osdpsoak.h).
#include "benchmeasures.h"
#include "demositeserver.h"
#include "osdpsoak.h"
#include "processfigures.h"

#include <demositeids.h>
#include <support/frametesthelpers.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <memory>

using namespace BenchMeasures;
using namespace DemoSiteIds;

namespace {

constexpr int allowedClients = 2000;

double folderMiB(const QString &path)
{
    qint64 bytes = 0;
    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files);
    for (const QFileInfo &file : files)
        bytes += file.size();
    return double(bytes) / (1 << 20);
}

std::unique_ptr<FrameTest::WsClient> subscribe(quint16 port, const QString &event)
{
    auto client = std::make_unique<FrameTest::WsClient>();
    if (!client->open(port))
        return nullptr;
    const auto answer = client->call(
        QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"%1"}})")
            .arg(event)
            .toUtf8());
    if (!answer || answer->value(QStringLiteral("result")) != QJsonValue(true))
        return nullptr;
    return client;
}

// Row ids of the notification frames received so far.
QStringList drainIds(FrameTest::WsClient *client, const QString &payload)
{
    QStringList ids;
    while (client->hasPending()) {
        const auto frame = client->next(0);
        if (!frame)
            break;
        const QJsonObject params = frame->value(QStringLiteral("params")).toObject();
        if (params.value(QStringLiteral("payload")).toString() == payload) {
            ids.append(params.value(QStringLiteral("data"))
                           .toObject()
                           .value(QStringLiteral("id"))
                           .toString());
        }
    }
    return ids;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--osdp") {
        const auto number = [&](int index, int fallback) {
            return argc > index ? std::max(1, QByteArray(argv[index]).toInt()) : fallback;
        };
        return OsdpSoak::run(number(2, 15), number(3, 15), number(4, 30));
    }
    const int minutes = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10;
    const int rate = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 20;

    DemoSiteServer site;
    QString error;
    if (!site.start({QStringLiteral("--extra-clients"), QString::number(allowedClients)}, &error)) {
        print(QStringLiteral("the demo site did not start: %1").arg(error));
        return 1;
    }
    const auto made = subscribe(site.wsPort(), QStringLiteral("check_point_journal_event"));
    const auto stored = subscribe(site.wsPort(), QStringLiteral("check_point_journal_changed"));
    QFile fifo(site.cardsFifo());
    if (!made || !stored || !fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        print(QStringLiteral("no subscribers or no card FIFO"));
        return 1;
    }
    const QUuid readers[] = {entranceReader1, exitReader1, entranceReader2, exitReader2};
    const auto cardAt = [](int read) {
        const int visit = read / 4;
        switch (visit % 3) {
        case 0:
            return extraCardNumber + (visit / 3) % allowedClients;
        case 1:
            return cardNumber2;
        default:
            return cardNumber3;
        }
    };

    print(QStringLiteral("journal soak: %1 cards/s for %2 min, %3 cores, load %4")
              .arg(rate)
              .arg(minutes)
              .arg(QThread::idealThreadCount())
              .arg(loadAverage()));
    print(QStringLiteral("minute | made rows/s | stored rows/s | stored/made | lag p99 ms | "
                         "backlog | RSS MiB | VmSize MiB | mappings | cores (user + system) | "
                         "minor faults/s | log MiB | load"));
    // Each made row version waits for its store; the lag is measured per stored version.
    QHash<QString, std::deque<qint64>> waiting;
    QList<double> minuteLags;
    QList<double> tenMinuteLags;
    QList<double> allLags;
    ProcessFigures last = ProcessFigures::read(site.processId());
    ProcessFigures atFrom;
    int madeInMinute = 0;
    int storedInMinute = 0;
    qint64 backlog = 0;
    // The memory goal counts from minute 10, once the 300 s each card's search record is
    // kept are full.
    const int rssFrom = std::min(10, minutes);
    double rssAtFrom = 0;
    double rssAtEnd = 0;
    bool keptPace = true;
    int card = 0;
    const qint64 start = steadyNanos();
    const qint64 interval = 1000000000LL / rate;
    for (int minute = 1; minute <= minutes; ++minute) {
        const qint64 minuteEnd = start + qint64(minute) * 60 * 1000000000LL;
        while (steadyNanos() < minuteEnd) {
            const qint64 due = start + qint64(card) * interval;
            if (steadyNanos() >= due) {
                fifo.write(QStringLiteral("card %1 %2\n")
                               .arg(readers[card % 4].toString(QUuid::WithoutBraces))
                               .arg(cardAt(card))
                               .toUtf8());
                ++card;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const qint64 now = steadyNanos();
            for (const QString &id :
                 drainIds(made.get(), QStringLiteral("check_point_journal_event"))) {
                waiting[id].push_back(now);
                ++madeInMinute;
                ++backlog;
            }
            for (const QString &id :
                 drainIds(stored.get(), QStringLiteral("check_point_journal_changed"))) {
                ++storedInMinute;
                --backlog;
                auto found = waiting.find(id);
                if (found == waiting.end() || found->empty())
                    continue;
                const double lag = double(now - found->front()) / 1e6;
                found->pop_front();
                if (found->empty())
                    waiting.erase(found);
                minuteLags.append(lag);
                tenMinuteLags.append(lag);
                allLags.append(lag);
            }
            QThread::msleep(1);
        }
        const double rss = residentMiB(site.processId());
        const ProcessFigures now = ProcessFigures::read(site.processId());
        if (minute == rssFrom)
            rssAtFrom = rss;
        if (minute == rssFrom)
            atFrom = now;
        rssAtEnd = rss;
        const double ratio = madeInMinute > 0 ? double(storedInMinute) / madeInMinute : 0;
        keptPace = keptPace && ratio >= 0.98;
        print(
            QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 (%11 + %12) | %13 | "
                           "%14 | %15")
                .arg(minute)
                .arg(madeInMinute / 60.0, 0, 'f', 1)
                .arg(storedInMinute / 60.0, 0, 'f', 1)
                .arg(ratio, 0, 'f', 2)
                .arg(percentile(minuteLags, 0.99), 0, 'f', 0)
                .arg(backlog)
                .arg(rss, 0, 'f', 1)
                .arg(now.vmSizeMiB, 0, 'f', 1)
                .arg(now.mappings)
                .arg((now.userSeconds + now.systemSeconds - last.userSeconds - last.systemSeconds) /
                         60.0,
                     0, 'f', 3)
                .arg((now.userSeconds - last.userSeconds) / 60.0, 0, 'f', 3)
                .arg((now.systemSeconds - last.systemSeconds) / 60.0, 0, 'f', 3)
                .arg(double(now.minorFaults - last.minorFaults) / 60.0, 0, 'f', 0)
                .arg(folderMiB(site.folder() + QStringLiteral("/logs")), 0, 'f', 1)
                .arg(loadAverage().section(QLatin1Char(' '), 0, 0)));
        last = now;
        if (minute % 10 == 0 || minute == minutes) {
            print(QStringLiteral("minutes %1-%2: lag p50 %3 ms, p99 %4 ms")
                      .arg((minute - 1) / 10 * 10 + 1)
                      .arg(minute)
                      .arg(percentile(tenMinuteLags, 0.5), 0, 'f', 1)
                      .arg(percentile(tenMinuteLags, 0.99), 0, 'f', 0));
            tenMinuteLags.clear();
        }
        madeInMinute = 0;
        storedInMinute = 0;
        minuteLags.clear();
    }
    print(
        QStringLiteral("lag of a stored row behind its notification: %1").arg(quantiles(allLags)));
    print(QStringLiteral("resident memory: minute %1 %2 MiB, minute %3 %4 MiB (%5%6 MiB)")
              .arg(rssFrom)
              .arg(rssAtFrom, 0, 'f', 1)
              .arg(minutes)
              .arg(rssAtEnd, 0, 'f', 1)
              .arg(rssAtEnd >= rssAtFrom ? QStringLiteral("+") : QString())
              .arg(rssAtEnd - rssAtFrom, 0, 'f', 1));
    if (minutes > rssFrom) {
        const double span = 60.0 * (minutes - rssFrom);
        print(QStringLiteral("minutes %1-%2: processor %3 s (user %4, system %5), %6 cores; "
                             "%7 minor faults/s; VmSize %8 -> %9 MiB, mappings %10 -> %11")
                  .arg(rssFrom)
                  .arg(minutes)
                  .arg(last.userSeconds + last.systemSeconds - atFrom.userSeconds -
                           atFrom.systemSeconds,
                       0, 'f', 1)
                  .arg(last.userSeconds - atFrom.userSeconds, 0, 'f', 1)
                  .arg(last.systemSeconds - atFrom.systemSeconds, 0, 'f', 1)
                  .arg((last.userSeconds + last.systemSeconds - atFrom.userSeconds -
                        atFrom.systemSeconds) /
                           span,
                       0, 'f', 3)
                  .arg(double(last.minorFaults - atFrom.minorFaults) / span, 0, 'f', 0)
                  .arg(atFrom.vmSizeMiB, 0, 'f', 1)
                  .arg(last.vmSizeMiB, 0, 'f', 1)
                  .arg(atFrom.mappings)
                  .arg(last.mappings));
    }
    print(keptPace ? QStringLiteral("the saver kept pace every minute")
                   : QStringLiteral("the saver fell behind in some minute"));
    site.stop();
    return 0;
}
