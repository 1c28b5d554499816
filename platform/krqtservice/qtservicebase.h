// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krqtservice_export.h"

#include <QString>

#include <memory>

class QtServiceBasePrivate;

// Runs a service in the foreground: exec() creates the application, calls start() from
// inside the running event loop (so QCoreApplication::exit() called there ends exec() with
// that code) and maps SIGTERM/SIGINT to stop() followed by quit, SIGUSR1 to pause() and
// SIGUSR2 to resume(). Use from the main thread; one service object per process.
class KRQTSERVICE_EXPORT QtServiceBase
{
public:
    enum StartupType { AutoStartup = 0, ManualStartup };

    // argc and argv must outlive the service, as for QCoreApplication.
    QtServiceBase(int argc, char **argv, const QString &name);
    virtual ~QtServiceBase();
    QtServiceBase(const QtServiceBase &) = delete;
    QtServiceBase &operator=(const QtServiceBase &) = delete;

    QString serviceName() const;

    QString serviceDescription() const;
    void setServiceDescription(const QString &description);

    StartupType startupType() const;
    void setStartupType(StartupType startupType);

    // Creates the application, runs the service and returns the event loop's exit code.
    int exec();

    // The service object of this process, or null when none exists.
    static QtServiceBase *instance();

protected:
    virtual void start() = 0;
    virtual void stop();
    virtual void pause();
    virtual void resume();
    virtual void processCommand(int code);

    virtual void createApplication(int &argc, char **argv) = 0;
    virtual int executeApplication() = 0;

private:
    friend class QtServiceBasePrivate;
    std::unique_ptr<QtServiceBasePrivate> d;
};
