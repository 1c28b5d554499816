// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Simulated BioStar 2 devices for the SDK stand-in. Usage:
//   bs2-device-sim --device ID[:PORT[:FEATURES]] ...   (FEATURES: letters f, c, w; port 0 picks
//   one)
// Prints "device ID PORT" per device, then "ready". Commands on standard input, one a line:
//   card DEV HEX | finger DEV HEX | event DEV MAIN DOOR USER PORT VALUE | log DEV N [TIME [MAIN]]
//   fail FUNCTION CODE [N] | drop DEV | refuse DEV on|off | scan DEV CODE | quit
//   silent DEV on|off (then only GetDeviceInfo is answered)
//   hold DEV on|off (the other requests wait, "held", and are answered in order at off)
//   keep DEV on|off (an unlock or a lock holds until the door is released) | open DEV (the
//   device unlocks its door itself and holds it) | door DEV (prints the main door's state)
//   giveup DEV SEQ MS (the waiting request SEQ is given up, as its matching time-out does, MS
//   ms after the device's next request)
// For an input event (main code 0x3F) DOOR, when not 0, is the input device id.
#include "simcommands.h"
#include "simdevice.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

static void printLine(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SimCommands commands(printLine);
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != QLatin1String("--device") || i + 1 == arguments.size()) {
            std::fprintf(stderr, "usage: bs2-device-sim --device ID[:PORT[:FEATURES]] ...\n");
            return 2;
        }
        QString error;
        if (!commands.addDevice(arguments[++i], &error)) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            return 1;
        }
    }
    printLine(QStringLiteral("ready"));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, int(n));
        // A control line longer than this is no command of ours.
        if (pending.size() > 1 << 20) {
            printLine(QStringLiteral("error line too long"));
            pending.clear();
        }
        int end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (!commands.run(line))
                app.quit();
        }
    });
    return app.exec();
}
