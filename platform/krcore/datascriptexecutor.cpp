// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "datascriptexecutor.h"
#include "dataobject.h"

#include <QDeadlineTimer>
#include <QJSEngine>
#include <QJSValue>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <memory>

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
// only call that may come from another thread.
class ScriptWatchdog
{
public:
    ScriptWatchdog(QJSEngine *engine, int msecs)
        : m_thread(QThread::create([this, engine, msecs] { watch(engine, msecs); }))
    {
        m_thread->start();
    }
    ~ScriptWatchdog()
    {
        {
            QMutexLocker locker(&m_mutex);
            m_finished = true;
            m_done.wakeAll();
        }
        m_thread->wait();
    }

private:
    void watch(QJSEngine *engine, int msecs)
    {
        QMutexLocker locker(&m_mutex);
        const QDeadlineTimer deadline(msecs);
        while (!m_finished) {
            if (!m_done.wait(&m_mutex, deadline))
                break;
        }
        if (!m_finished)
            engine->setInterrupted(true);
    }

    QMutex m_mutex;
    QWaitCondition m_done;
    bool m_finished = false; // guarded by m_mutex
    std::unique_ptr<QThread> m_thread;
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
