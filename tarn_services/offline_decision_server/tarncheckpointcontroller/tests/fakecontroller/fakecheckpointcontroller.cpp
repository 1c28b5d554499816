// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "fakecheckpointcontroller.h"

#include "fakeautonomouscontroller.h"

#include <QAtomicInt>
#include <QFile>
#include <QMutexLocker>
#include <QSocketNotifier>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

// Simulates a check point device: passage, indication and reader operations go through record(),
// which logs the call and returns success or a prepared failure. Card readings come from a FIFO
// named in the settings: its notifier wakes readFifo, which cuts the bytes into lines, and
// takeLine turns a valid one into a signal. The mutex guards the call log, failures, state and
// settings. The FIFO members have no lock, so they must be used in the controller's thread only.
static constexpr int maxLineBytes = 512;

// A static inside a function is built on first use, so the counter is ready even for a controller
// created during static initialisation.
static QAtomicInt &liveObjects()
{
    static QAtomicInt count;
    return count;
}

// The lambda holds a bare this, which works because the autonomous part is this object's child and
// is destroyed with it.
FakeCheckPointController::FakeCheckPointController(QObject *parent)
    : TarnAbstractCheckPointController(parent),
      m_autonomous(
          new FakeAutonomousController([this](const QString &text) { setLastError(text); }, this))
{
    liveObjects().ref();
}

TarnAbstractAutonomousController *FakeCheckPointController::getAutonomic()
{
    return m_autonomous;
}

FakeCheckPointController::~FakeCheckPointController()
{
    closeFifo();
    liveObjects().deref();
}

int FakeCheckPointController::liveCount()
{
    // A relaxed read is enough for a plain count, but it orders no other memory between threads.
    return liveObjects().loadRelaxed();
}

QList<FakeCheckPointController::Call> FakeCheckPointController::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

QStringList FakeCheckPointController::callTexts() const
{
    QStringList texts;
    // calls() takes and releases the lock itself. Holding it here as well would deadlock, as the
    // mutex is not recursive.
    const QList<Call> list = calls();
    for (const Call &call : list)
        texts.append(call.operation + QLatin1Char(' ') +
                     call.deviceId.toString(QUuid::WithoutBraces));
    return texts;
}

void FakeCheckPointController::clearCalls()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
}

void FakeCheckPointController::failOperation(const QString &operation, const QString &errorText)
{
    QMutexLocker locker(&m_mutex);
    // The key is the operation name that record() receives, so a misspelt one has no effect.
    if (errorText.isEmpty())
        m_failures.remove(operation);
    else
        m_failures.insert(operation, errorText);
}

void FakeCheckPointController::setState(const ControllerStateResult &state)
{
    QMutexLocker locker(&m_mutex);
    m_state = state;
}

QList<QJsonObject> FakeCheckPointController::appliedSettings() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings;
}

void FakeCheckPointController::reportErrorUnderLock(const QString &text)
{
    QMutexLocker locker(&m_mutex);
    setLastError(text);
}

bool FakeCheckPointController::record(const QString &operation, const QUuid &deviceId)
{
    QString failure;
    {
        QMutexLocker locker(&m_mutex);
        // Dropping the oldest entry before the append keeps the size at 16384 at most; equality
        // suffices because each call adds just one entry.
        if (m_calls.size() == maxKeptCalls)
            m_calls.removeFirst();
        // The time is taken under the lock, so the stamps never decrease along the list, even with
        // calls from several threads.
        m_calls.append({operation, deviceId,
                        std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count()});
        failure = m_failures.value(operation);
    }
    if (failure.isEmpty())
        return true;
    // Set after the lock is released, unlike in reportErrorUnderLock.
    setLastError(failure);
    return false;
}

ControllerStateResult FakeCheckPointController::checkCheckPointControllerState()
{
    QMutexLocker locker(&m_mutex);
    // State queries are not added to the call log.
    return m_state;
}

bool FakeCheckPointController::closePassage(const QUuid &deviceId)
{
    return record(QStringLiteral("closePassage"), deviceId);
}

bool FakeCheckPointController::openPassage(const QUuid &deviceId)
{
    return record(QStringLiteral("openPassage"), deviceId);
}

bool FakeCheckPointController::triggerOpenPassage(const QUuid &deviceId)
{
    return record(QStringLiteral("triggerOpenPassage"), deviceId);
}

bool FakeCheckPointController::evacuationOpenPassage(const QUuid &deviceId)
{
    return record(QStringLiteral("evacuationOpenPassage"), deviceId);
}

bool FakeCheckPointController::forbiddenPassage(const QUuid &deviceId)
{
    return record(QStringLiteral("forbiddenPassage"), deviceId);
}

bool FakeCheckPointController::wateStatePassage(const QUuid &deviceId)
{
    return record(QStringLiteral("wateStatePassage"), deviceId);
}

bool FakeCheckPointController::collectCard(const QUuid &deviceId)
{
    return record(QStringLiteral("collectCard"), deviceId);
}

Tarn::PassageStateType FakeCheckPointController::passageState(const QUuid &) const
{
    // Constant: opening or closing a passage does not change it, and the query is not logged.
    return Tarn::NoPassageState;
}

bool FakeCheckPointController::showBackgroundIndication(const QUuid &deviceId)
{
    return record(QStringLiteral("showBackgroundIndication"), deviceId);
}

bool FakeCheckPointController::showConfirmedIndication(const QUuid &deviceId)
{
    return record(QStringLiteral("showConfirmedIndication"), deviceId);
}

bool FakeCheckPointController::showCloseIndication(const QUuid &deviceId)
{
    return record(QStringLiteral("showCloseIndication"), deviceId);
}

bool FakeCheckPointController::showAllowedIndication(const QUuid &deviceId)
{
    return record(QStringLiteral("showAllowedIndication"), deviceId);
}

bool FakeCheckPointController::showTriggerOpenIndication(const QUuid &deviceId)
{
    return record(QStringLiteral("showTriggerOpenIndication"), deviceId);
}

bool FakeCheckPointController::showEvacuationOpenIndication(const QUuid &deviceId)
{
    return record(QStringLiteral("showEvacuationOpenIndication"), deviceId);
}

bool FakeCheckPointController::showForbiddenIndication(const QUuid &deviceId)
{
    return record(QStringLiteral("showForbiddenIndication"), deviceId);
}

bool FakeCheckPointController::showWateIndication(const QUuid &deviceId)
{
    return record(QStringLiteral("showWateIndication"), deviceId);
}

bool FakeCheckPointController::ignoreIdentifier(const QUuid &readerId)
{
    // The reader's id goes into the deviceId field of the logged call.
    return record(QStringLiteral("ignoreIdentifier"), readerId);
}

bool FakeCheckPointController::scanTemplate(const QUuid &readerId, Tarn::NumFingerType, int)
{
    // The finger and the template index are not kept.
    return record(QStringLiteral("scanTemplate"), readerId);
}

void FakeCheckPointController::processCheckPointControllerSettings(const QJsonObject &config)
{
    {
        QMutexLocker locker(&m_mutex);
        m_settings.append(config);
    }
    // Closed whatever the new settings say, so settings without "fifo" turn card input off.
    closeFifo();
    const QString fifo = config.value(QStringLiteral("fifo")).toString();
    if (!fifo.isEmpty())
        openFifo(fifo);
}

// The FIFO must already exist, as open() is not asked to create it. Non-blocking mode is what lets
// the loop in readFifo end once the data is used up.
void FakeCheckPointController::openFifo(const QString &path)
{
    // Read and write: the FIFO never reports an end while a writer comes and goes.
    m_fifo = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // The descriptor stays at -1, so closeFifo has nothing to close later.
    if (m_fifo < 0) {
        setLastError(QStringLiteral("cannot open %1").arg(path));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fifo, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readFifo(); });
}

void FakeCheckPointController::closeFifo()
{
    // The notifier goes before the descriptor, otherwise it would watch a closed number that the
    // system may give to another file.
    m_notifier.reset();
    if (m_fifo >= 0)
        ::close(m_fifo);
    // Resetting everything makes a second call harmless and keeps half a line from the old FIFO
    // from joining the first line of the next one.
    m_fifo = -1;
    m_pending.clear();
    m_skipping = false;
}

void FakeCheckPointController::readFifo()
{
    char buffer[256];
    // Reads until nothing is left: an empty non-blocking FIFO makes read() return -1. A line may
    // span several 256-byte reads, so m_pending and m_skipping carry over between them and between
    // notifications.
    for (;;) {
        const ssize_t count = ::read(m_fifo, buffer, sizeof buffer);
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            const char c = buffer[i];
            // The newline also ends skipping, so the line after an overlong one is read normally.
            if (c == '\n') {
                if (!m_skipping)
                    takeLine(m_pending);
                m_pending.clear();
                m_skipping = false;
            } else if (!m_skipping) {
                m_pending.append(c);
                // A line of 512 bytes is still accepted; the 513th byte drops it, and the rest is
                // ignored up to the newline.
                if (m_pending.size() > maxLineBytes) {
                    m_pending.clear();
                    m_skipping = true;
                }
            }
        }
    }
}

void FakeCheckPointController::takeLine(const QByteArray &line)
{
    // simplified() trims the ends and folds runs of whitespace, so doubled spaces or a trailing
    // carriage return do no harm.
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() != 3 || words.at(0) != "card")
        return;
    const QUuid reader = QUuid::fromString(QLatin1String(words.at(1)));
    bool ok = false;
    // Base 0 follows the C prefixes: "31" and "0x1F" both give 31, while "010" is octal and gives
    // 8.
    const quint64 number = words.at(2).toULongLong(&ok, 0);
    // A malformed reader id parses to a null one, so it is dropped here like a bad number.
    if (reader.isNull() || !ok)
        return;
    // The cast keeps the 64 bits, so numbers above 9223372036854775807 arrive negative:
    // 0xFFFFFFFFFFFFFFFF becomes -1.
    Q_EMIT newCardReaded(reader, qint64(number), Tarn::DefaultCardType, QString());
}
