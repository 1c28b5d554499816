// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "datascriptexecutor.h"
#include "dataobject.h"

#include <QDeadlineTimer>
#include <QJSEngine>
#include <QJSValue>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

#include <limits>

namespace kr {

// Error texts quote the script's own message; keep them to a readable size.
static const int maxErrorLength = 1000;

static QJSValue objectValue(QJSEngine &engine, const DataObject *object)
{
    QJSValue value = engine.newObject();
    if (!object)
        return value;
    const QMap<QString, QVariant> fields = object->values();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        value.setProperty(it.key(), it.value().isNull() ? QJSValue(QJSValue::NullValue)
                                                        : engine.toScriptValue(it.value()));
    return value;
}

// Stops the engine when the script outlives the deadline; the engine's interruption is the
// only call that may come from another thread. The watch runs on a kept thread of a pool: a
// check evaluates a script for each row, and a thread made and ended for each cost more than
// many a script. The pool never queues a watch, so no deadline waits for a free thread.
class ScriptWatchdog
{
public:
    ScriptWatchdog(QJSEngine *engine, int msecs)
    {
        pool().start([this, engine, msecs] { watch(engine, msecs); });
    }
    ~ScriptWatchdog()
    {
        QMutexLocker locker(&m_mutex);
        m_finished = true;
        m_changed.wakeAll();
        while (!m_watchEnded)
            m_changed.wait(&m_mutex);
    }

private:
    static QThreadPool &pool()
    {
        static QThreadPool *watches = [] {
            auto *created = new QThreadPool;
            created->setMaxThreadCount(std::numeric_limits<int>::max());
            created->setObjectName(QStringLiteral("kr_script_watchdogs"));
            return created;
        }();
        return *watches;
    }

    void watch(QJSEngine *engine, int msecs)
    {
        QMutexLocker locker(&m_mutex);
        const QDeadlineTimer deadline(msecs);
        while (!m_finished) {
            if (!m_changed.wait(&m_mutex, deadline))
                break;
        }
        if (!m_finished)
            engine->setInterrupted(true);
        // The last touch of the watchdog: its destructor returns once it sees the flag.
        m_watchEnded = true;
        m_changed.wakeAll();
    }

    QMutex m_mutex;
    QWaitCondition m_changed;
    bool m_finished = false;   // guarded by m_mutex
    bool m_watchEnded = false; // guarded by m_mutex
};

QVariant DataScriptExecutor::executeJScript(const QString &script,
                                            const QList<DataObject *> &objects, QString &error,
                                            TransportDriver *driver)
{
    Q_UNUSED(driver)
    error.clear();
    QJSEngine engine;
    QJSValue all = engine.newArray(uint(objects.size()));
    QJSValue parents = engine.newArray(uint(qMax<qsizetype>(objects.size() - 1, 0)));
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const QJSValue object = objectValue(engine, objects.at(i));
        all.setProperty(quint32(i), object);
        if (i > 0)
            parents.setProperty(quint32(i - 1), object);
    }
    QJSValue global = engine.globalObject();
    global.setProperty(QStringLiteral("objects"), all);
    global.setProperty(QStringLiteral("record"),
                       objects.isEmpty() ? engine.newObject() : all.property(0));
    global.setProperty(QStringLiteral("parents"), parents);

    QJSValue result;
    QStringList stack; // filled only when an exception left the script
    {
        const ScriptWatchdog watchdog(&engine, m_timeoutMsecs);
        result = engine.evaluate(script, QString(), 1, &stack);
    }
    if (engine.isInterrupted()) {
        error = QStringLiteral("The script was stopped after %1 ms").arg(m_timeoutMsecs);
        return QVariant();
    }
    if (result.isError() || !stack.isEmpty()) {
        const QString line = result.property(QStringLiteral("lineNumber")).toString();
        error = result.toString().left(maxErrorLength);
        if (!line.isEmpty() && line != QLatin1String("undefined"))
            error += QStringLiteral(" (line %1)").arg(line);
        return QVariant();
    }
    if (result.isUndefined())
        return QVariant::fromValue<void *>(nullptr);
    if (result.isNull())
        return QVariant();
    return result.toVariant();
}

} // namespace kr
