// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// osdp-pd-sim: plays OSDP peripherals on a serial port or pseudo-terminal.
#include "pdsimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// "1", "0x65", "1,2,5" and "1-16" are all accepted.
static bool parseAddresses(const QStringList &values, QList<int> *addresses)
{
    for (const QString &value : values) {
        // The option may be repeated, and empty parts are dropped, so "1,,2" equals "1,2".
        for (const QString &part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList range = part.split(QLatin1Char('-'));
            bool okFirst = false;
            bool okLast = false;
            // Base 0 takes the base from the prefix: 0x65 is 101, and a leading zero means octal,
            // so 010 is 8.
            const int first = range.value(0).toInt(&okFirst, 0);
            const int last = range.size() == 2 ? range[1].toInt(&okLast, 0) : first;
            // Checking the lower end against 0, the upper against 126 and their order bounds the
            // whole range. "16-1" fails on order, "1-2-3" on its three parts, and "-5" because the
            // part before the dash is empty.
            if (!okFirst || (range.size() == 2 && !okLast) || range.size() > 2 || first < 0 ||
                last >= 0x7F || first > last)
                return false;
            for (int a = first; a <= last; ++a) {
                // Drops duplicates and keeps the order of first mention: "3,1-4" gives 3, 1, 2, 4.
                if (!addresses->contains(a))
                    addresses->append(a);
            }
        }
    }
    // An absent option, or one holding nothing but commas, ends up here with an empty list and is
    // refused.
    return !addresses->isEmpty();
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays OSDP peripherals. Control lines on standard input: card ADDR NUMBER BITS,"
        " input ADDR INDEX 0|1, tamper ADDR 0|1, power ADDR 0|1, silent ADDR|all on|off,"
        " busy ADDR on|off, polls ADDR, trace ADDR on|off, garbage COUNT, raw HEX..., quit."
        " Prints OUT/LED/BUZ/COMSET lines (FRAME lines for traced peripherals) with t= ms since"
        " start."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Serial device."),
                                        QStringLiteral("path"));
    const QCommandLineOption baudOption(QStringLiteral("baud"), QStringLiteral("Baud rate."),
                                        QStringLiteral("rate"), QStringLiteral("9600"));
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Peripheral addresses (1,2 or 1-16)."),
                                           QStringLiteral("list"));
    const QCommandLineOption inputsOption(QStringLiteral("inputs"),
                                          QStringLiteral("Inputs per peripheral."),
                                          QStringLiteral("count"), QStringLiteral("8"));
    const QCommandLineOption outputsOption(QStringLiteral("outputs"),
                                           QStringLiteral("Outputs per peripheral."),
                                           QStringLiteral("count"), QStringLiteral("4"));
    parser.addOptions({portOption, baudOption, addressOption, inputsOption, outputsOption});
    // Handles --help and unknown options itself by ending the process, so the code below sees
    // options that parsed.
    parser.process(app);

    QList<int> addresses;
    const int inputs = parser.value(inputsOption).toInt();
    const int outputs = parser.value(outputsOption).toInt();
    // parseAddresses fills addresses as part of this condition, so the list is ready once the
    // check has passed.
    if (!parser.isSet(portOption) || !parseAddresses(parser.values(addressOption), &addresses) ||
        inputs < 0 || inputs > 64 || outputs < 0 || outputs > 64) {
        std::fprintf(stderr, "osdp-pd-sim: --port and --address are required; addresses 0-126,"
                             " inputs and outputs 0-64\n");
        // Status 2 stands for bad arguments, 1 below for a simulator that could not open.
        return 2;
    }
    const int baud = parser.value(baudOption).toInt();
    // Declared after app, so it and its socket notifiers are destroyed while the application still
    // exists.
    PdSimulator simulator;
    QString error;
    if (!simulator.open(parser.value(portOption), baud, addresses, inputs, outputs, &error)) {
        std::fprintf(stderr, "osdp-pd-sim: %s\n", qPrintable(error));
        return 1;
    }
    // Queued, so the application quits from the event loop once the slot that asked for it has
    // returned. Command lines that came in the same chunk as "quit" are still answered.
    QObject::connect(&simulator, &PdSimulator::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QStringList list;
    for (int a : addresses)
        list << QString::number(a);
    std::printf("ready port=%s baud=%d addresses=%s\n", qPrintable(parser.value(portOption)), baud,
                qPrintable(list.join(QLatin1Char(','))));
    // Standard output is usually block buffered on a pipe; without the flush, a program waiting
    // for "ready" could wait forever.
    std::fflush(stdout);
    return app.exec();
}
