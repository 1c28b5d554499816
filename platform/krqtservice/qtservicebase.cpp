// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "qtservicebase.h"

#include "unixsignalbridge.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <csignal>

// Runs a service around an event loop: exec() has the subclass create the application, connects
// the signal bridge, queues start() and enters the loop. A Unix signal then reaches onSignal() as
// a number, which calls the matching virtual method of the service and, for a stop, also ends the
// loop. The private object keeps the arguments and settings between construction and exec().
class QtServiceBasePrivate
{
public:
    void onSignal(QtServiceBase *q, int signalNumber);

    int argc = 0;
    char **argv = nullptr;
    QString name;
    QString description;
    QtServiceBase::StartupType startupType = QtServiceBase::ManualStartup;
    bool stopping = false;
};

static QtServiceBase *serviceInstance = nullptr;

void QtServiceBasePrivate::onSignal(QtServiceBase *q, int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
    case SIGINT:
        // A second stop request while stopping changes nothing.
        if (stopping)
            return;
        // Set before stop() runs, so that a pause or resume signal handled from a nested loop
        // inside stop() is ignored.
        stopping = true;
        q->stop();
        QCoreApplication::quit();
        break;
    case SIGUSR1:
        if (!stopping)
            q->pause();
        break;
    case SIGUSR2:
        if (!stopping)
            q->resume();
        break;
    default:
        break;
    }
}

QtServiceBase::QtServiceBase(int argc, char **argv, const QString &name)
    : d(std::make_unique<QtServiceBasePrivate>())
{
    d->argc = argc;
    d->argv = argv;
    d->name = name;
    serviceInstance = this;
}

QtServiceBase::~QtServiceBase()
{
    // A service constructed later has taken over the pointer; destroying the older one must not
    // clear it.
    if (serviceInstance == this)
        serviceInstance = nullptr;
}

QString QtServiceBase::serviceName() const
{
    return d->name;
}

QString QtServiceBase::serviceDescription() const
{
    return d->description;
}

void QtServiceBase::setServiceDescription(const QString &description)
{
    d->description = description;
}

QtServiceBase::StartupType QtServiceBase::startupType() const
{
    return d->startupType;
}

void QtServiceBase::setStartupType(StartupType startupType)
{
    d->startupType = startupType;
}

int QtServiceBase::exec()
{
    createApplication(d->argc, d->argv);
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return -1;
    // Cleared for each run, or a second exec() would ignore its stop signals.
    d->stopping = false;

    // Built after the application, whose event dispatcher its notifier needs. As a local it gives
    // the previous signal handlers back when exec() returns.
    UnixSignalBridge signalBridge;
    QObject::connect(&signalBridge, &UnixSignalBridge::signalReceived, application,
                     [this](int signalNumber) { d->onSignal(this, signalNumber); });

    // Queued so that start() runs inside the loop: QCoreApplication::exit() before exec()
    // would be lost.
    QMetaObject::invokeMethod(
        application, [this] { start(); }, Qt::QueuedConnection);
    return executeApplication();
}

QtServiceBase *QtServiceBase::instance()
{
    return serviceInstance;
}

void QtServiceBase::stop() {}

void QtServiceBase::pause() {}

void QtServiceBase::resume() {}

void QtServiceBase::processCommand(int code)
{
    Q_UNUSED(code)
}
