// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Child process for tst_qtservice: prints one line per service call.
#include <krqtservice/qtservice.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

// Runs a real service and reports its steps on standard output for a parent process to follow.
// start() prints the loop level and the description and can end the loop with a code from the
// command line; main() prints what exec() returned and exits with it. Each line is flushed at
// once, since piped output would otherwise stay in the buffer.
static void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class HelperService : public QtService<QCoreApplication>
{
public:
    HelperService(int argc, char **argv)
        : QtService<QCoreApplication>(argc, argv, QStringLiteral("qtservice_helper"))
    {
        setServiceDescription(QStringLiteral("helper service"));
        setStartupType(AutoStartup);
    }

protected:
    void start() override
    {
        const QStringList arguments = application()->arguments();
        say("start loop level " + QByteArray::number(QThread::currentThread()->loopLevel()) +
            " description " + serviceDescription().toUtf8());
        // Index 0 is the program itself. With "--exit-in-start 3", exec() returns 3.
        const int exitIndex = arguments.indexOf(QStringLiteral("--exit-in-start"));
        if (exitIndex > 0 && exitIndex + 1 < arguments.size())
            QCoreApplication::exit(arguments.at(exitIndex + 1).toInt());
    }
    void stop() override { say("stop"); }
    void pause() override { say("pause"); }
    void resume() override { say("resume"); }
};

int main(int argc, char **argv)
{
    HelperService service(argc, argv);
    const int code = service.exec();
    say("exec returned " + QByteArray::number(code));
    return code;
}
