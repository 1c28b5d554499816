// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnpgsqlnotifier.h"

#include "sqltaskthread.h"
#include "tarnprocesssingleton.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

// Keeps one database connection in a thread of its own and turns what arrives on the listened
// channels into Qt signals. run() drives this from a timer: a tick stops the loop, tries to
// connect, or subscribes to new names and, when due, probes the connection. Session owns the
// connection and lives inside run(), so its SQL calls stay in that thread. The name list and the
// intervals are shared with other threads under m_mutex, the connected state through an atomic.
static Q_LOGGING_CATEGORY(lcNotifier, "platform.tarncore.notifier");

static constexpr int maxChannelNameBytes = 63;
// Bounds how long a stop request or a newly added name waits for run(), unless an SQL call is
// blocking the thread.
static constexpr std::chrono::milliseconds tickInterval{100};

// One connection of the listener's thread and the channels listened to on it.
class TarnPgsqlNotifier::Session
{
public:
    explicit Session(TarnPgsqlNotifier *owner) : m_owner(owner) {}
    ~Session() { close(); }

    // True from a successful open() until close(), even if the server has dropped the connection
    // meanwhile; isAlive() finds that out.
    bool isOpen() const { return !m_name.isEmpty(); }

    bool open(QObject *context)
    {
        QSqlDatabase db = SqlTaskThread::newPSQLConnection();
        m_name = db.connectionName();
        if (!db.isOpen()) {
            if (!m_reportedFailure)
                qCWarning(lcNotifier).noquote()
                    << "cannot connect to the central database:" << db.lastError().text();
            m_reportedFailure = true;
            // The handle is released before close(), because removeDatabase() expects that no
            // QSqlDatabase still refers to the connection.
            db = QSqlDatabase();
            close();
            return false;
        }
        m_reportedFailure = false;
        QObject::connect(db.driver(), &QSqlDriver::notification, context,
                         [owner = m_owner](const QString &name, QSqlDriver::NotificationSource,
                                           const QVariant &payload) {
                             const QString text = payload.toString();
                             Q_EMIT owner->notification(name, text);
                             const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8());
                             Q_EMIT owner->jsonNotification(name, json.object());
                         });
        return true;
    }

    // Listens to the names not yet listened to; false when the connection failed meanwhile.
    bool listen(const QStringList &names)
    {
        // The false keeps database() from reopening a closed connection, on which no channel would
        // be listened to.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        for (const QString &name : names) {
            if (m_listened.contains(name))
                continue;
            if (!isValidChannelName(name)) {
                if (!m_refused.contains(name))
                    qCWarning(lcNotifier).noquote()
                        << "not a channel name, not listened to:" << name;
                m_refused.insert(name);
                continue;
            }
            if (!db.driver()->subscribeToNotification(name)) {
                qCWarning(lcNotifier).noquote()
                    << "cannot listen to" << name << ":" << db.driver()->lastError().text();
                // A refusal on a live connection is no loss: the name stays out of m_listened and
                // is tried again on the next tick.
                return isAlive();
            }
            m_listened.insert(name);
        }
        return true;
    }

    bool isAlive()
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        return query.exec(QStringLiteral("SELECT 1"));
    }

    // May be called repeatedly: with an empty m_name nothing is left to close. Clearing m_listened
    // makes the next connection subscribe to the names again. The inner block destroys the handle
    // before removeDatabase().
    void close()
    {
        m_listened.clear();
        if (m_name.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_name.clear();
    }

private:
    TarnPgsqlNotifier *m_owner;
    QString m_name;
    QSet<QString> m_listened;
    // Not cleared by close(), so a bad name is reported once per run of the thread and not after
    // each reconnect.
    QSet<QString> m_refused;
    bool m_reportedFailure = false;
};

TarnPgsqlNotifier::TarnPgsqlNotifier(QObject *parent) : TaskThread(parent)
{
    setObjectName(QStringLiteral("TarnPgsqlNotifier"));
}

TarnPgsqlNotifier::~TarnPgsqlNotifier()
{
    // run() uses the mutex and the name list, so the thread has to end before these members are
    // destroyed.
    stopThread(std::chrono::seconds(10));
}

TarnPgsqlNotifier *TarnPgsqlNotifier::globalInstance()
{
    return TarnProcessSingleton<TarnPgsqlNotifier>::instance();
}

void TarnPgsqlNotifier::setNotifyList(const QStringList &names)
{
    QMutexLocker locker(&m_mutex);
    m_names.clear();
    for (const QString &name : names) {
        if (!m_names.contains(name))
            m_names.append(name);
    }
}

void TarnPgsqlNotifier::appendNotify(const QString &name)
{
    QMutexLocker locker(&m_mutex);
    if (!m_names.contains(name))
        m_names.append(name);
}

QStringList TarnPgsqlNotifier::notifyList() const
{
    QMutexLocker locker(&m_mutex);
    return m_names;
}

bool TarnPgsqlNotifier::isConnected() const
{
    return m_connected.load();
}

void TarnPgsqlNotifier::setReconnectInterval(std::chrono::milliseconds interval)
{
    QMutexLocker locker(&m_mutex);
    m_reconnectInterval = interval;
}

void TarnPgsqlNotifier::setCheckInterval(std::chrono::milliseconds interval)
{
    QMutexLocker locker(&m_mutex);
    m_checkInterval = interval;
}

// The limit counts UTF-8 bytes, not characters: 31 Cyrillic letters make 62 bytes and pass, 32
// make 64 and are refused.
bool TarnPgsqlNotifier::isValidChannelName(const QString &name)
{
    return !name.isEmpty() && name.toUtf8().size() <= maxChannelNameBytes &&
           !name.contains(QLatin1Char('"')) && !name.contains(QLatin1Char('.'));
}

void TarnPgsqlNotifier::setConnected(bool connected)
{
    if (m_connected.exchange(connected) != connected)
        Q_EMIT isConnectedChanged();
}

void TarnPgsqlNotifier::run()
{
    std::chrono::milliseconds reconnectInterval;
    std::chrono::milliseconds checkInterval;
    {
        QMutexLocker locker(&m_mutex);
        reconnectInterval = m_reconnectInterval;
        checkInterval = m_checkInterval;
    }
    QEventLoop loop;
    QObject context;
    Session session(this);
    QDeadlineTimer nextAttempt(0);
    QDeadlineTimer nextCheck(checkInterval);

    // Makes an attempt due at once, so the first one after a loss comes on the next tick; the
    // reconnect interval spaces those that follow.
    auto drop = [&] {
        qCWarning(lcNotifier) << "lost the connection to the central database";
        session.close();
        setConnected(false);
        nextAttempt = QDeadlineTimer(0);
    };
    auto tick = [&] {
        if (isInterruptionRequested()) {
            loop.quit();
            return;
        }
        if (!session.isOpen()) {
            if (!nextAttempt.hasExpired())
                return;
            // Counted from the start of an attempt: with 5000 ms, a failed try at 0 ms is repeated
            // on the first tick after 5000 ms.
            nextAttempt = QDeadlineTimer(reconnectInterval);
            if (!session.open(&context))
                return;
            qCInfo(lcNotifier) << "connected to the central database";
            nextCheck = QDeadlineTimer(checkInterval);
            // Listening comes before setConnected(true), so the connected state is announced after
            // the pass over the channel list.
            if (!session.listen(notifyList())) {
                drop();
                return;
            }
            setConnected(true);
            return;
        }
        if (!session.listen(notifyList())) {
            drop();
            return;
        }
        if (nextCheck.hasExpired()) {
            nextCheck = QDeadlineTimer(checkInterval);
            if (!session.isAlive())
                drop();
        }
    };

    QTimer timer;
    timer.setInterval(tickInterval);
    QObject::connect(&timer, &QTimer::timeout, &context, tick);
    timer.start();
    tick();
    // quit() has no effect on a loop that is not yet running, so a request seen by the first tick
    // is checked again here.
    if (!isInterruptionRequested())
        loop.exec();
    timer.stop();
    session.close();
    setConnected(false);
}

#include "moc_tarnpgsqlnotifier.cpp"
