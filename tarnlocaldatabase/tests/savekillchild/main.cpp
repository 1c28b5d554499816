// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The child process of the kill test, run on a configuration folder whose config.ini points
// at the central test database.
//   savekillchild produce <folder> <rows> <rows per tick>
//       queues the journal rows a few every 10 ms and prints "saved <id>" as soon as the saver
//       reports a row saved; it runs until it is killed.
//   savekillchild recover <folder> <rows> <requeue: 0 or 1>
//       starts like a restarted service (the rows still marked go to the central database),
//       with requeue queues every row again, and prints "done" and ends once every row of
//       this run is saved and no local row is left marked for sending.
#include "savekillrows.h"

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/savingentityinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabaseinitializer.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnremotedatasaver.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlQuery>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const int tickMilliseconds = 10;
const int recoverSeconds = 240;
const QUuid serviceUuid(QStringLiteral("{0d3e6a52-7f0e-4c55-9d7a-2b8f1e4c6a01}"));

// One line, written and flushed at once: when the parent reads it, the row was saved.
void printLine(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

QUuid savedJournalId(const QString &name, const QVariantHash &row)
{
    if (name != SaveKill::journalEntity() + QStringLiteral("_changed"))
        return {};
    return QUuid::fromString(row.value(QStringLiteral("id")).toString());
}

// The local database as the service finds it at start, with its saver and remote saver wired
// the way the service wires them.
class LocalService
{
public:
    bool open(const QString &folder)
    {
        SettingsHandler::initialize(folder);
        kr::config::Info::pathInitialize(folder);
        kr::PluginsCollection::setPluginsPath(QStringLiteral(TRANSPORT_PLUGIN_DIR));
        kr::PluginsCollection::instance()->reload();
        kr::DataConnection connection = kr::DataConnection::defaultConnection();
        if (!connection.open() ||
            !connection.registerSession(
                TarnLocalDatabaseManagerSettings::defaultLocalSessionUserName(),
                TarnLocalDatabaseManagerSettings::defaultLocalSessionPassword())) {
            qCritical().noquote() << "local database:" << connection.lastError().text();
            return false;
        }
        plan = std::make_shared<ExchangeLocalInfo>();
        if (!plan->fillFromFile(QStringLiteral(":/exchange_settings.json")))
            return false;
        TarnLocalDatabaseInitializer initializer;
        initializer.setSavingEntityList(plan->savingEntityMap().values());
        initializer.setIndexesList(plan->indexesList());
        initializer.setSystemSavedFieldName(
            TarnLocalDatabaseManagerSettings::systemSavedFieldName());
        initializer.setSystemNotUpdateFieldName(
            TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName());
        initializer.start();
        if (!initializer.wait(QDeadlineTimer(240000)) || !initializer.isInitialized())
            return false;

        auto settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
        settings->setServiceUuid(serviceUuid);
        settings->setPhotoCashPath(QDir(folder).filePath(QStringLiteral("photo")));
        remote = std::make_shared<TarnRemoteDataSaver>();
        remote->setExchangeInfo(plan);
        remote->setRetryInterval(200);
        saver = std::make_unique<TarnLocalDataSaver>();
        saver->setExchangeInfo(plan);
        saver->setServiceSettings(settings);
        saver->setServiceId(serviceUuid);
        saver->setRemoteDataSaver(remote);
        return true;
    }

    void addNewSaveData(int index)
    {
        saver->addNewOwnSaveData(SaveKill::journalEntity(), SaveKill::journalRow(index));
    }

    // What the service does when its listener reaches the central database.
    void sendPending() { remote->startSendDataToRemote(QString()); }

    bool isSaverIdle() const { return saver->queuedCount() == 0 && !saver->isRunning(); }

    int markedRows()
    {
        if (m_poll.isEmpty())
            m_poll = KoDbConnect::newLocalConnection().connectionName();
        QSqlQuery query(QSqlDatabase::database(m_poll));
        const QString sql =
            QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = 1")
                .arg(plan->savingEntityInfo(SaveKill::journalEntity()).localTableName(),
                     TarnLocalDatabaseManagerSettings::systemSavedFieldName());
        return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
    }

    void close()
    {
        if (saver) {
            saver->cancel();
            saver->requestInterruption();
            saver->wait();
        }
        saver.reset();
        remote.reset();
        if (!m_poll.isEmpty())
            QSqlDatabase::removeDatabase(m_poll);
        kr::DataConnection::removeDatabase(
            kr::DataConnection::defaultConnection().connectionName());
    }

    std::shared_ptr<ExchangeLocalInfo> plan;
    std::shared_ptr<TarnRemoteDataSaver> remote;
    std::unique_ptr<TarnLocalDataSaver> saver;

private:
    QString m_poll;
};

int produce(QCoreApplication &app, LocalService &service, int rows, int perTick)
{
    QObject::connect(
        service.saver.get(), &TarnLocalDataSaver::newOwnDataSaved, service.saver.get(),
        [](const QString &name, const QVariantHash &row) {
            const QUuid id = savedJournalId(name, row);
            if (!id.isNull())
                printLine("saved " + id.toByteArray(QUuid::WithoutBraces));
        },
        Qt::DirectConnection);
    int next = 0;
    QTimer pace;
    pace.setInterval(tickMilliseconds);
    QObject::connect(&pace, &QTimer::timeout, &app, [&] {
        for (int i = 0; i < perTick && next < rows; ++i)
            service.addNewSaveData(next++);
        if (next == rows)
            pace.stop();
    });
    pace.start();
    // Waits for the kill; ends on its own only when the parent is gone.
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    return app.exec();
}

int recover(QCoreApplication &app, LocalService &service, int rows, bool requeue)
{
    QSet<QUuid> saved;
    QObject::connect(service.saver.get(), &TarnLocalDataSaver::newOwnDataSaved, &app,
                     [&saved](const QString &name, const QVariantHash &row) {
                         const QUuid id = savedJournalId(name, row);
                         if (!id.isNull())
                             saved.insert(id);
                     });
    service.sendPending();
    if (requeue) {
        for (int index = 0; index < rows; ++index)
            service.addNewSaveData(index);
    }
    const int expected = requeue ? rows : 0;
    const QDeadlineTimer deadline(recoverSeconds * 1000);
    int status = 1;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const bool idle = saved.size() >= expected && service.isSaverIdle();
        const int marked = service.markedRows();
        if (idle && marked == 0) {
            printLine("done");
            status = 0;
            app.quit();
        } else if (deadline.hasExpired()) {
            printLine("stuck saved " + QByteArray::number(saved.size()) + " marked " +
                      QByteArray::number(marked));
            app.quit();
        }
    });
    poll.start();
    app.exec();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (args.size() != 5 ||
        (mode != QLatin1String("produce") && mode != QLatin1String("recover"))) {
        std::fprintf(stderr, "usage: savekillchild produce|recover <folder> <rows> <number>\n");
        return 2;
    }
    const int rows = args.at(3).toInt();
    const int number = args.at(4).toInt();
    LocalService service;
    int status = 1;
    if (service.open(args.at(2))) {
        status = mode == QLatin1String("produce") ? produce(app, service, rows, number)
                                                  : recover(app, service, rows, number != 0);
    }
    service.close();
    return status;
}
