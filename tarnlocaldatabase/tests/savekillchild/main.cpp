// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The child process of the kill test, run on a configuration folder whose config.ini points
// at the central test database.
//   savekillchild produce <folder> <rows> <rows per tick>
//       starts listening, queues the journal rows through addNewSaveData a few every 10 ms and
//       prints "saved <id>" when the manager announces a row saved; it runs until it is killed.
//   savekillchild recover <folder>
//       starts like a restarted service (on connection the rows still marked go to the
//       central database) and prints "done" and ends once no local row is left marked.
//   savekillchild requeue <folder> <rows>
//       starts the same way, queues every row again, and prints "done" and ends once the
//       manager has announced each of them saved (sending may still be under way).
#include "savekillrows.h"

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/savingentityinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlQuery>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const int tickMilliseconds = 10;
const int restartSeconds = 420;
const QUuid serviceUuid(QStringLiteral("{0d3e6a52-7f0e-4c55-9d7a-2b8f1e4c6a01}"));
const QUuid apiKey(QStringLiteral("{8c41f0a7-2d6b-4e19-a3c5-71b9e0d2f4a8}"));

// One line, written and flushed at once: when the parent reads it, the row was saved.
void printLine(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

// The id of an own journal row the manager announces saved; own rows come back marked for
// sending, rows loaded from the central database do not.
QUuid savedJournalId(const QString &name, const QVariantHash &row)
{
    if (name != SaveKill::journalEntity() + QStringLiteral("_changed") ||
        row.value(TarnLocalDatabaseManagerSettings::systemSavedFieldName()).toInt() != 1)
        return {};
    return QUuid::fromString(row.value(QStringLiteral("id")).toString());
}

// The local database as the service has it: one manager, started the way the service starts
// it (without the configuration row, which the rows of this test do not need).
class LocalService
{
public:
    bool open(const QString &folder)
    {
        SettingsHandler::initialize(folder);
        kr::config::Info::pathInitialize(folder);
        // The build's folders are found from this program's own, in the build's bin/.
        kr::PluginsCollection::setPluginsPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/../" TRANSPORT_PLUGIN_DIR));
        kr::PluginsCollection::instance()->reload();
        manager = std::make_unique<TarnLocalDatabaseManager>();
        manager->setServiceUuid(serviceUuid);
        manager->setApiKey(apiKey);
        if (!manager->initLocalDatabase())
            return false;
        m_localTable =
            manager->exchangeInfo()->savingEntityInfo(SaveKill::journalEntity()).localTableName();
        return true;
    }

    void addNewSaveData(int index)
    {
        manager->addNewSaveData(SaveKill::journalEntity(), SaveKill::journalRow(index));
    }

    // Listening: each connection to the central database sends every marked row.
    void startListen() { manager->startListen(); }

    int markedRows()
    {
        if (m_poll.isEmpty())
            m_poll = KoDbConnect::newLocalConnection().connectionName();
        QSqlQuery query(QSqlDatabase::database(m_poll));
        const QString sql =
            QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = 1")
                .arg(m_localTable, TarnLocalDatabaseManagerSettings::systemSavedFieldName());
        return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
    }

    void close()
    {
        manager.reset(); // stops the workers first
        if (!m_poll.isEmpty())
            QSqlDatabase::removeDatabase(m_poll);
        kr::DataConnection::removeDatabase(
            kr::DataConnection::defaultConnection().connectionName());
    }

    std::unique_ptr<TarnLocalDatabaseManager> manager;

private:
    QString m_localTable;
    QString m_poll;
};

int produce(QCoreApplication &app, LocalService &service, int rows, int perTick)
{
    QObject::connect(service.manager.get(), &TarnLocalDatabaseManager::notification, &app,
                     [](const QString &name, const QVariantHash &row) {
                         const QUuid id = savedJournalId(name, row);
                         if (!id.isNull())
                             printLine("saved " + id.toByteArray(QUuid::WithoutBraces));
                     });
    service.startListen();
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

// Restarted: listens (each connection sends the marked rows) and, for requeue, queues every
// row again. Ends with "done" once the rows queued in this run are saved and, for recover,
// no local row is left marked for sending.
int restart(QCoreApplication &app, LocalService &service, int rows, bool requeue)
{
    QSet<QUuid> saved;
    QObject::connect(service.manager.get(), &TarnLocalDatabaseManager::notification, &app,
                     [&saved](const QString &name, const QVariantHash &row) {
                         const QUuid id = savedJournalId(name, row);
                         if (!id.isNull())
                             saved.insert(id);
                     });
    service.startListen();
    if (requeue) {
        for (int index = 0; index < rows; ++index)
            service.addNewSaveData(index);
    }
    const QDeadlineTimer deadline(restartSeconds * 1000);
    int status = 1;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const bool allSaved = saved.size() >= (requeue ? rows : 0);
        const int marked = allSaved && !requeue ? service.markedRows() : 0;
        if (allSaved && marked == 0) {
            printLine("done");
            status = 0;
            app.quit();
        } else if (deadline.hasExpired()) {
            printLine("stuck: saved " + QByteArray::number(saved.size()) + ", marked " +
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
    const QStringList modes{QStringLiteral("produce"), QStringLiteral("recover"),
                            QStringLiteral("requeue")};
    if (args.size() < 3 || !modes.contains(mode)) {
        std::fprintf(stderr, "usage: savekillchild produce <folder> <rows> <rows per tick>\n"
                             "       savekillchild recover <folder>\n"
                             "       savekillchild requeue <folder> <rows>\n");
        return 2;
    }
    const int rows = args.value(3).toInt();
    LocalService service;
    int status = 1;
    if (service.open(args.at(2))) {
        status = mode == modes.at(0) ? produce(app, service, rows, args.value(4).toInt())
                                     : restart(app, service, rows, mode == modes.at(2));
    }
    service.close();
    return status;
}
