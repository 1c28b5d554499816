// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// camera-archive-sim: stands for a camera video archive on 127.0.0.1 (HTTP, and HTTPS when a
// certificate is given). Script lines on standard input change its answers.
#include "archiveserver.h"

#include <simulator-common/scriptinput.h>

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Checks the options, starts the listeners and then turns each script line into a call on the one
// ArchiveServer held by main. The words of a line go to command(), which changes the server and
// returns a reply, and printLine() writes that reply out. The size option goes through command()
// as well, so both ways of setting a size share one range check. Size and port are checked before
// a listener opens, and the ready line is printed once the listeners and the script input are
// connected.
static void printLine(const QString &line)
{
    ScriptInput::printLine(line);
}

// Takes whole numbers from 0 up. toInt() clears ok for text that is empty, not a number or too big
// for an int, so a missing word is refused here too.
static bool readNumber(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && *value >= 0;
}

// Answers a script line: mode frame|notfound|html|empty|hang|large, delay MS, size W H.
static QString command(ArchiveServer *server, const QStringList &words)
{
    static const QHash<QString, ArchiveServer::Mode> modes{
        {QStringLiteral("frame"), ArchiveServer::Mode::Frame},
        {QStringLiteral("notfound"), ArchiveServer::Mode::NotFound},
        {QStringLiteral("html"), ArchiveServer::Mode::Html},
        {QStringLiteral("empty"), ArchiveServer::Mode::Empty},
        {QStringLiteral("hang"), ArchiveServer::Mode::Hang},
        {QStringLiteral("large"), ArchiveServer::Mode::Large}};
    const QString name = words.value(0);
    int first = 0;
    int second = 0;
    // value() gives an empty string past the end of the list, so a short line such as "size 64"
    // needs no length check and ends at the error reply.
    if (name == QStringLiteral("mode") && modes.contains(words.value(1))) {
        server->setMode(modes.value(words.value(1)));
        return QStringLiteral("ok mode ") + words.value(1);
    }
    if (name == QStringLiteral("delay") && readNumber(words.value(1), &first)) {
        server->setDelay(first);
        return QStringLiteral("ok delay");
    }
    // readNumber() lets 0 through, so the sides are tested again: "size 0 48" and "size 8193 48"
    // both get the error reply and leave the frame size as it was.
    if (name == QStringLiteral("size") && readNumber(words.value(1), &first) &&
        readNumber(words.value(2), &second) && first > 0 && second > 0 && first <= 8192 &&
        second <= 8192) {
        server->setFrameSize(QSize(first, second));
        return QStringLiteral("ok size");
    }
    return QStringLiteral("error mode frame|notfound|html|empty|hang|large, delay MS, size W H");
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stands for a camera video archive. Script lines on standard input: mode "
                       "frame|notfound|html|empty|hang|large, delay MS, size W H, quit."));
    parser.addHelpOption();
    const QCommandLineOption certOption(QStringLiteral("cert"),
                                        QStringLiteral("Server certificate (PEM)."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("Server key (PEM)."),
                                       QStringLiteral("file"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Frame size."),
                                        QStringLiteral("WxH"), QStringLiteral("64x48"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("HTTP port (default: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    parser.addOptions({certOption, keyOption, sizeOption, portOption});
    parser.process(app);

    ArchiveServer server;
    QObject::connect(&server, &ArchiveServer::reported, &app, &printLine);
    // The default 64x48 splits into "64" and "48". Text without an x leaves the second part empty,
    // which command() refuses.
    const QStringList size = parser.value(sizeOption).split(QLatin1Char('x'));
    if (command(&server, {QStringLiteral("size"), size.value(0), size.value(1)})
            .startsWith(QLatin1String("error"))) {
        std::fprintf(stderr, "size: expected WxH\n");
        return 1;
    }
    bool portOk = false;
    // Without the upper bound the cast to quint16 would wrap: 65536 would become 0, which asks for
    // any free port.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "port: expected a number up to 65535\n");
        return 1;
    }
    QString error;
    const quint16 httpPort = server.listenHttp(&error, quint16(port));
    quint16 httpsPort = 0;
    if (httpPort != 0 && parser.isSet(certOption))
        httpsPort = server.listenHttps(parser.value(certOption), parser.value(keyOption), &error);
    // A port of 0 means that listening failed, except for HTTPS without a certificate: it was not
    // tried, and the ready line then says https=0.
    if (httpPort == 0 || (parser.isSet(certOption) && httpsPort == 0)) {
        std::fprintf(stderr, "listen: %s\n", qPrintable(error));
        return 1;
    }

    ScriptInput input;
    // The lambda keeps a reference to server, which is declared before input and therefore
    // outlives it.
    QObject::connect(&input, &ScriptInput::line, &app,
                     [&server](const QStringList &words) { printLine(command(&server, words)); });

    printLine(QStringLiteral("ready http=%1 https=%2").arg(httpPort).arg(httpsPort));
    return app.exec();
}
