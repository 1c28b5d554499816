// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarngpiodevicecontroller.h"

#include <krcore/settingshandler.h>

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>

#include <algorithm>

#include <unistd.h>

using EventPointer = std::shared_ptr<TarnGpioIndicationEventSettings>;
using IndicationPointer = std::shared_ptr<TarnGpioIndicationSettings>;
using PinPointer = std::shared_ptr<TarnGpioPinSettings>;

// QUuid's default text form carries braces; the log lines go without them.
static QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Decodes as UTF-8, trims the ends and turns each inner run of whitespace, line breaks included,
// into one space. A tool answer of "1\n" becomes "1", and several lines of error text fit on one
// log line.
static QString simplifiedOutput(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).simplified();
}

// Covers both ways a pin can be absent: a null pointer, or a settings object whose isSet() is
// false. The thread's own steps check it before they build a command line; queued writes are
// filtered by pin number in appendWrite().
static bool isPresent(const PinPointer &pin)
{
    return pin && pin->isSet();
}

// m_settings holds an object from the start, and setControllerSettings() ignores null, so the code
// here uses the pointer without a null check. The clock has to run before the first
// mayLogFailure(), as the elapsed time of a timer that was not started is undefined.
TarnGpioDeviceController::TarnGpioDeviceController(QObject *parent)
    : QThread(parent), m_settings(std::make_shared<TarnOrvo5ControllerSettings>())
{
    m_clock.start();
}

// Destroying a QThread that still runs aborts the program, and run() uses the members, so the
// thread has to end before they go.
TarnGpioDeviceController::~TarnGpioDeviceController()
{
    stop();
}

// Only swaps the pointer. Pin setup and the table of polled inputs are made once per thread start,
// in initDevices(), so for those new settings take effect at the next start.
void TarnGpioDeviceController::setControllerSettings(
    const std::shared_ptr<TarnOrvo5ControllerSettings> &settings)
{
    if (!settings)
        return;
    QMutexLocker locker(&m_mutex);
    m_settings = settings;
}

// Hands out a shared copy, so the settings object stays alive for the caller even when
// setControllerSettings() replaces it meanwhile. Takes the mutex, so it must not be called by code
// that already holds it.
std::shared_ptr<TarnOrvo5ControllerSettings> TarnGpioDeviceController::settings() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings;
}

void TarnGpioDeviceController::stop()
{
    if (!isRunning())
        return;
    {
        // Interruption is requested under the mutex because waitBetweenPasses() tests it under the
        // same mutex. The thread either sees the request before it sleeps or is already waiting
        // and gets the wake-up; no request falls between the test and the wait.
        QMutexLocker locker(&m_mutex);
        requestInterruption();
        m_commandAdded.wakeAll();
    }
    // Waits with the mutex free: the thread takes it in every pass and to record the result of
    // each tool run, so holding it here would deadlock.
    wait();
    QMutexLocker locker(&m_mutex);
    // Writes that were still waiting are dropped, so the next start does not carry out old ones,
    // such as a timed return from before the stop.
    m_commands.clear();
}

// The command builders return a full line beginning with the tool's name. executeCommand() splits
// it at spaces and drops that first word, so no part may contain a space. The line also serves as
// the log text and as the key that limits repeated failure lines.
QString TarnGpioDeviceController::makeInitSensorCommand(int pin)
{
    return QStringLiteral("gpio mode %1 in").arg(pin);
}

QString TarnGpioDeviceController::makeInitRelayCommand(int pin)
{
    return QStringLiteral("gpio mode %1 out").arg(pin);
}

QString TarnGpioDeviceController::makeInitIndicationCommand(int pin)
{
    return QStringLiteral("gpio mode %1 out").arg(pin);
}

QString TarnGpioDeviceController::makeReadStateCommand(int pin)
{
    return QStringLiteral("gpio read %1").arg(pin);
}

// Pin 20 and value 1 give "gpio write 20 1". The value is the electrical level; callers have
// already turned on or off into onValue() or offValue().
QString TarnGpioDeviceController::makeWriteStateCommand(int pin, int value)
{
    return QStringLiteral("gpio write %1 %2").arg(pin).arg(value);
}

// A whole number of milliseconds of at least 1 from config.ini's [gpio] group, else the default.
static int gpioMilliseconds(SettingsHandler *handler, const char *key, int defaultValue)
{
    if (!handler)
        return defaultValue;
    const QVariant value = handler->value(QStringLiteral("gpio"), QLatin1String(key));
    // A missing or blank key takes the default silently. Other unusable text is reported first:
    // "250" gives 250, while "0", "-5" and "100ms" give the default with a warning.
    if (!value.isValid() || value.toString().trimmed().isEmpty())
        return defaultValue;
    bool ok = false;
    const int ms = value.toString().trimmed().toInt(&ok);
    if (ok && ms >= 1)
        return ms;
    qWarning().noquote() << QStringLiteral("config.ini [gpio] %1: \"%2\" is no number of "
                                           "milliseconds, %3 is used")
                                .arg(QLatin1String(key), value.toString().left(64))
                                .arg(defaultValue);
    return defaultValue;
}

// The tool drives door relays: it is never looked up through the inherited PATH.
void TarnGpioDeviceController::resolveTool()
{
    QString path;
    SettingsHandler *handler = SettingsHandler::getInstance();
    if (handler)
        path = handler->value(QStringLiteral("gpio"), QStringLiteral("tool")).toString().trimmed();
    m_startTimeoutMs = gpioMilliseconds(handler, "start_timeout_ms", startTimeoutMs);
    m_finishTimeoutMs = gpioMilliseconds(handler, "finish_timeout_ms", finishTimeoutMs);
    {
        // The interval is read before the lock is taken, so the settings lookup and a possible
        // warning do not run under the mutex.
        const int interval =
            gpioMilliseconds(handler, "failure_log_interval_ms", failureLogIntervalMs);
        QMutexLocker locker(&m_mutex);
        m_failureLogIntervalMs = interval;
        // Forgetting the earlier failures lets a restarted thread log each of them again at once
        // instead of waiting out the old interval.
        m_failureLogged.clear();
    }
    // Only an empty setting leads to the search. If neither candidate is a file, path keeps the
    // first one, which then appears in the error text. A configured path is taken as it is, with
    // no fallback.
    if (path.isEmpty()) {
        path = QStringLiteral("/usr/local/bin/gpio");
        for (const QString &candidate : {path, QStringLiteral("/usr/bin/gpio")}) {
            if (QFileInfo(candidate).isFile()) {
                path = candidate;
                break;
            }
        }
    }
    const QFileInfo info(path);
    m_toolPath = path;
    // A relative path leaves m_program empty. executeCommand() then finds no file and fails each
    // run, so such a name is not looked up anywhere.
    m_program = info.isAbsolute() ? path : QString();
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable()) {
        const QString text =
            tr("Программа gpio не найдена или не является исполняемым файлом: \"%1\" "
               "(config.ini, группа gpio, ключ tool: нужен абсолютный путь)")
                .arg(path);
        // Once per board: a restart with new settings finds the same missing tool.
        if (!m_toolMissing)
            qCritical().noquote() << text;
        m_toolMissing = true;
        // Marks the tool as unable to start before any run is tried, so processRelay() refuses
        // relays from this point on.
        setToolError(text, true);
    } else {
        m_toolMissing = false;
        setToolError(QString());
    }
}

QString TarnGpioDeviceController::toolError() const
{
    QMutexLocker locker(&m_mutex);
    return m_toolError;
}

// Text and flag change together under one lock, so processRelay() cannot pair the flag with
// another failure's text. Calling it with an empty text and the default flag clears the error. The
// caller must not hold the mutex.
void TarnGpioDeviceController::setToolError(const QString &text, bool cannotStart)
{
    QMutexLocker locker(&m_mutex);
    m_toolError = text;
    m_toolCannotStart = cannotStart;
}

// Answers and records in one step: true means the caller is expected to log now. With an interval
// of 60000 and a line logged at clock time 5000, a call at 64999 gets false and one at 65000 gets
// true. A refused call does not move the stored time, so a lasting failure still shows up once per
// interval. Locks the mutex itself, so the caller must have released it.
bool TarnGpioDeviceController::mayLogFailure(const QString &key)
{
    QMutexLocker locker(&m_mutex);
    const qint64 now = m_clock.elapsed();
    const auto last = m_failureLogged.constFind(key);
    if (last != m_failureLogged.cend() && now - last.value() < m_failureLogIntervalMs)
        return false;
    // A bounded table: a key not seen for an interval is forgotten at the next clean-up.
    if (m_failureLogged.size() >= 1024) {
        // Removing expired entries changes no answer, since their keys would be allowed to log
        // anyway. Entries still inside their interval stay, even if the table then remains at or
        // above 1024.
        m_failureLogged.removeIf([this, now](const auto &entry) {
            return now - entry.value() >= m_failureLogIntervalMs;
        });
    }
    m_failureLogged.insert(key, now);
    return true;
}

// The tool path has to be settled before initDevices(), which already runs the tool. The input
// table is a local of this thread and needs no lock. Interruption is tested after each stage so
// that a stop does not wait for the rest of the pass.
void TarnGpioDeviceController::run()
{
    resolveTool();
    const TarnGpioSensorTable inputs = initDevices();
    while (!isInterruptionRequested()) {
        processCommands();
        if (isInterruptionRequested())
            break;
        checkSensorsStates(inputs);
        if (isInterruptionRequested())
            break;
        waitBetweenPasses();
    }
}

// A wake-up sent while the thread is busy with a tool run reaches nobody, so the queue is searched
// for writes for now before sleeping. Timed writes do not prevent the sleep; they are picked up by
// the first pass after their time, at most one pause plus the running work late.
void TarnGpioDeviceController::waitBetweenPasses()
{
    QMutexLocker locker(&m_mutex);
    const bool writeWaiting =
        std::any_of(m_commands.cbegin(), m_commands.cend(),
                    [](const auto &command) { return command->time.isNull(); });
    if (!writeWaiting && !isInterruptionRequested())
        m_commandAdded.wait(&m_mutex, passSleepMs);
}

// Runs once per thread start: sets up the pins, logs the readers and relays in use, then takes a
// first reading of each used input and returns the table that run() polls. A failed step is logged
// and the next one is still tried. On interruption it returns what has been gathered so far.
TarnGpioSensorTable TarnGpioDeviceController::initDevices()
{
    const auto current = settings();
    current->updateHashes();
    TarnGpioSensorTable inputs;
    // Each step: the command line and its label for the warning.
    QList<std::pair<QString, QLatin1String>> steps;
    // Pins are prepared for each entry of this hash, whether or not a device's isUsed() is set;
    // that test applies only to the relay log lines and the input table below.
    const auto pinSets = current->gpioPinSettingsHash();
    QList<int> numbers;
    for (auto it = pinSets.cbegin(); it != pinSets.cend(); ++it) {
        const auto &pins = it.value();
        QList<std::pair<QString, QLatin1String>> deviceSteps;
        if (const IndicationPointer indication = pins->gpioIndicationSettings()) {
            const EventPointer background = indication->backgroundIndication();
            const std::tuple<PinPointer, bool, const char *, const char *> indicators[] = {
                {indication->ledRedPin(), background->redLedOn(), "ledRedPin init",
                 "ledRedPin write state"},
                {indication->ledGreenPin(), background->greenLedOn(), "ledGreenPin init",
                 "ledGreenPin write state"},
                {indication->beeperPin(), background->beeperOn(), "beeperPin init",
                 "beeperPin write state"}};
            for (const auto &[pin, on, initLabel, writeLabel] : indicators) {
                if (!isPresent(pin))
                    continue;
                deviceSteps.append(
                    {makeInitIndicationCommand(pin->pin()), QLatin1String(initLabel)});
                // Mode first, then level: each indicator starts in its background state, at
                // onValue() or offValue() depending on how the pin is wired.
                deviceSteps.append(
                    {makeWriteStateCommand(pin->pin(), on ? pin->onValue() : pin->offValue()),
                     QLatin1String(writeLabel)});
            }
        }
        const PinPointer relay = pins->relayPin();
        if (isPresent(relay)) {
            deviceSteps.append(
                {makeInitRelayCommand(relay->pin()), QLatin1String("relayPin init")});
            // The relay is put at its off level at each start, whatever state an earlier run left
            // it in.
            deviceSteps.append({makeWriteStateCommand(relay->pin(), relay->offValue()),
                                QLatin1String("relayPin makeWriteStateCommand")});
        }
        if (isPresent(pins->sensorPin()))
            deviceSteps.append(
                {makeInitSensorCommand(pins->sensorPin()->pin()), QLatin1String("sensorPin init")});
        if (isPresent(pins->lockPin()))
            deviceSteps.append(
                {makeInitSensorCommand(pins->lockPin()->pin()), QLatin1String("lockPin init")});
        for (const auto &step : std::as_const(deviceSteps)) {
            // Tested before each step, so a stop during setup waits for one tool run and not for
            // the whole list.
            if (isInterruptionRequested())
                return inputs;
            QString output;
            // A missing tool was said once; every step would only say it again.
            if (!executeCommand(step.first, &output) && !m_toolMissing)
                qWarning().noquote() << tr("Ошибка подготовки устройства GPIO №%1 (%2): %3")
                                            .arg(it.key())
                                            .arg(step.second, output);
        }
    }

    const auto readers = current->serialPortReadersSettings()->cardReadersSettingsList();
    for (const auto &reader : readers) {
        if (!reader->isUsed())
            continue;
        if (reader->isUsedGpioIndication())
            qInfo().noquote() << tr("Используется считыватель карт: \"%1\", устройство GPIO №%2")
                                     .arg(reader->name())
                                     .arg(reader->gpioDeviceNumber());
        else
            qInfo().noquote()
                << tr("Используется считыватель карт: \"%1\", индикация GPIO не успользуется")
                       .arg(reader->name());
    }

    const QDateTime now = QDateTime::currentDateTime();
    const auto devices = current->gpioDeviceSettingsList();
    for (const auto &device : devices) {
        if (!device->isUsed())
            continue;
        if (device->isRelayUsed())
            qInfo().noquote() << tr("Используется реле: \"%1\", устройство GPIO №%2")
                                     .arg(device->name())
                                     .arg(device->deviceNumber());
        const std::tuple<bool, std::shared_ptr<TarnGpioSensorSettings>, bool, QString> sources[] = {
            {device->isSensorUsed(), device->sensorSettings(), false, device->sensorName()},
            {device->isLockUsed(), device->lockSettings(), true, device->lockName()}};
        for (const auto &[used, sensorSettings, isLock, name] : sources) {
            // An interruption does not leave the loops but skips the remaining inputs, so no
            // further tool runs are made.
            if (!used || !sensorSettings || isInterruptionRequested())
                continue;
            auto input = std::make_shared<TarnGpioSensor>();
            input->settings = sensorSettings;
            input->isLock = isLock;
            // The stored state begins at 0, so this first reading emits sensorStateChanged only
            // for a level other than 0; an input that reads 0 at start is not announced.
            updateSensorState(input, now);
            // The key is the sensor id: a second input with the same id would replace the first in
            // the table.
            inputs.insert(sensorSettings->sensorId(), input);
            qInfo().noquote() << tr("Используется \"%1\", устройство GPIO №%2")
                                     .arg(name)
                                     .arg(device->deviceNumber());
        }
    }
    return inputs;
}

// Moves the due writes out in queue order and leaves the others in place. From a queue of A (now),
// B (in 3 s) and C (now), A and C are run and B stays. The tool runs happen after the lock is
// released, so openPassage() and the like can queue more meanwhile.
void TarnGpioDeviceController::processCommands()
{
    QList<std::shared_ptr<TarnGpioCommand>> due;
    {
        QMutexLocker locker(&m_mutex);
        // The current time is fetched only when the first timed write is met, then used for the
        // whole scan.
        QDateTime now;
        for (qsizetype index = 0; index < m_commands.size();) {
            const auto &command = m_commands.at(index);
            if (!command->time.isNull()) {
                if (now.isNull())
                    now = QDateTime::currentDateTime();
                if (command->time > now) {
                    ++index;
                    continue;
                }
            }
            // command refers into the list, so it has to be copied to due before removeAt()
            // invalidates it. The index stays, because the next element has moved into this place.
            due.append(command);
            m_commands.removeAt(index);
        }
    }
    // Taken out under the lock, run without it; a failed write is not tried again.
    for (const auto &command : std::as_const(due)) {
        // Writes already taken out but not yet run are dropped at a stop, just as stop() clears
        // the ones still queued.
        if (isInterruptionRequested())
            return;
        executeCommand(command->command, nullptr);
    }
}

void TarnGpioDeviceController::checkSensorsStates(const TarnGpioSensorTable &inputs)
{
    // One time stamp serves the whole round, so inputs read in it get the same lastCheckTime even
    // if tool runs take a while between them.
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto &input : inputs) {
        // A door waiting for its relay does not wait for the other inputs.
        processCommands();
        if (isInterruptionRequested())
            return;
        // With an interval of 200 ms and a last check 150 ms ago the input is passed over; from
        // 200 ms on it is read. A null time means it has not been read successfully yet, so it is
        // tried in every round.
        if (input->lastCheckTime.isNull() ||
            input->lastCheckTime.msecsTo(now) >= input->settings->checkSensorInterval())
            updateSensorState(input, now);
    }
}

// Reads one input and emits the signal only when the level differs from the stored one. Runs on
// the GPIO thread, from initDevices() and from the polling rounds, so the signal is emitted from
// that thread.
void TarnGpioDeviceController::updateSensorState(const std::shared_ptr<TarnGpioSensor> &input,
                                                 const QDateTime &now)
{
    const auto pins = settings()->gpioPinSettings(input->settings->deviceNumber());
    const PinPointer pin = input->isLock ? pins->lockPin() : pins->sensorPin();
    if (!isPresent(pin))
        return;
    const QString command = makeReadStateCommand(pin->pin());
    QString output;
    if (!executeCommand(command, &output)) {
        qDebug().noquote() << "sensorSettings makeReadStateCommand" << output;
        // lastCheckTime is left alone after a failed run, so the read is repeated in the next
        // round and not only after the input's interval. The stored level stays too, and no change
        // is reported.
        return;
    }
    bool ok = false;
    int level = output.toInt(&ok, 10);
    if (!ok) {
        // The key is the same command line that executeCommand() uses, so a bad answer and a
        // failed run of one read share a single log line per interval.
        if (mayLogFailure(command))
            qCritical().noquote() << tr("Не корректный ответ на запрос состояния %1: %2")
                                         .arg(command, output.left(200));
        level = 0;
    }
    // Set for an answer that was no number as well: it counts as level 0, and the next read waits
    // for the full interval.
    input->lastCheckTime = now;
    if (level == input->state)
        return;
    input->state = level;
    Q_EMIT sensorStateChanged(input->settings->sensorId(), level, input->settings->sensorType());
}

// A failed run is the tool's error (naming the tool) until a run succeeds, and the output a
// caller asked for. Its log lines come once per command line and interval, since an input is
// read again at every pass; a missing tool is said once, until it is there again.
bool TarnGpioDeviceController::executeCommand(const QString &command, QString *output)
{
    QProcess process;
    // "gpio write 20 1" becomes the arguments write, 20 and 1. The leading word is dropped because
    // the program to start is m_program.
    const QStringList arguments = command.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1);
    QString startError;
    // mayLog: false for a failure already said.
    const auto fail = [&](const QString &text, const QString &fault, bool cannotStart = false,
                          bool mayLog = true) {
        // The tool error is updated on each failure, logged or not, so toolError() stays current
        // while log lines are held back.
        setToolError(fault, cannotStart);
        if (output)
            *output = fault;
        // mayLog is tested first, so a failure that was already said does not enter the failure
        // table.
        if (mayLog && mayLogFailure(command)) {
            QStringList items{text.arg(command),
                              startError.isEmpty() ? process.errorString() : startError};
            // A process that never started has no output to read.
            if (process.isOpen())
                items << simplifiedOutput(process.readAllStandardError().left(1024))
                      << simplifiedOutput(process.readAllStandardOutput().left(1024));
            items.removeAll(QString());
            qCritical().noquote() << items.join(QLatin1Char(' '));
        }
        return false;
    };
    const QString tool = m_toolPath.isEmpty() ? QStringLiteral("gpio") : m_toolPath;
    // Qt keeps a descriptor of every start whose exec fails: a missing tool, tried at every
    // pass, would use up the service's descriptors in minutes. Such a start is not made.
    const QFileInfo program(m_program);
    // Looked at before each run and not only at thread start, so a tool that is installed later is
    // used without a restart.
    if (!program.isFile() || !program.isExecutable()) {
        // The flag is read before it is set: only the change from found to missing is logged here.
        // If resolveTool() has already reported the missing tool, this stays silent.
        const bool said = m_toolMissing;
        m_toolMissing = true;
        startError = tr("нет исполняемого файла");
        return fail(tr("Слишком долгий старт команды: %1"),
                    tr("Программа %1 не запускается: %2").arg(tool, startError), true, !said);
    }
    m_toolMissing = false;
    // A group of its own: a terminal's Ctrl+C reaches the service, which stops the board in
    // order, and not the tool halfway through a read.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    // This modifier runs in the child between fork and exec, where only async-signal-safe calls
    // are allowed; setpgid is one of them.
    process.start(m_program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(m_startTimeoutMs)) {
        // A tool gone between the check above and the start: said here, and no more while it
        // is missing.
        const QFileInfo gone(m_program);
        m_toolMissing = !gone.isFile() || !gone.isExecutable();
        return fail(tr("Слишком долгий старт команды: %1"),
                    tr("Программа %1 не запускается: %2").arg(tool, process.errorString()), true);
    }
    if (!process.waitForFinished(m_finishTimeoutMs)) {
        // The tool is first asked to end, then the failure is recorded with whatever output it has
        // given, then it is killed. The second wait collects the killed process. With the default
        // timeouts the three waits of one run add up to about 300 ms at most.
        process.terminate();
        fail(tr("Слишком долгое выполнение команды: %1"),
             tr("Программа %1 не ответила за %2 мс").arg(tool).arg(m_finishTimeoutMs));
        process.kill();
        process.waitForFinished(m_finishTimeoutMs);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return fail(tr("Не корректное завершение команды: %1"),
                    tr("Программа %1 завершилась аварийно").arg(tool));
    // Clears the cannot-start flag along with the text, so any successful run makes processRelay()
    // accept relays again.
    setToolError(QString());
    const QString errors = simplifiedOutput(process.readAllStandardError().left(4096));
    // Error output does not make the run a failure. It goes to the caller first and is replaced
    // below if there is standard output: a warning on stderr with "1" on stdout gives "1". With
    // error text alone, a pin read receives that text and finds no number in it.
    if (!errors.isEmpty()) {
        if (output)
            *output = errors;
        else
            qInfo().noquote() << tr("Вывод ошибок команды %1: %2").arg(command, errors);
    }
    const QString standard = simplifiedOutput(process.readAllStandardOutput().left(4096));
    if (!standard.isEmpty()) {
        if (output)
            *output = standard;
        else
            qInfo().noquote() << tr("Вывод команды %1: %2").arg(command, standard);
    }
    return true;
}

// Goes from the relay id to its device and from the device number to the relay pin, then queues
// the level. True means the request was accepted, not that the relay has switched; the GPIO thread
// does that later.
bool TarnGpioDeviceController::processRelay(const QUuid &relayId, bool open, bool permanent)
{
    QMutexLocker locker(&m_mutex);
    // A relay the tool cannot drive is no opening: the passage controller must not count on it.
    if (m_toolCannotStart) {
        const QString error = m_toolError;
        // The error text is copied and the lock released first, because mayLogFailure() takes the
        // same mutex, which is not recursive.
        locker.unlock();
        // All relays share this one key, so a missing tool gives one line per interval however
        // many doors are asked for.
        if (mayLogFailure(QStringLiteral("relay")))
            qCritical().noquote() << tr("Реле %1 не переключено: %2").arg(idText(relayId), error);
        return false;
    }
    const auto device = m_settings->relaySettingsHash().value(relayId);
    if (!device) {
        qCritical().noquote() << tr("Не найдено реле %1").arg(idText(relayId));
        return false;
    }
    const PinPointer pin = m_settings->gpioPinSettings(device->deviceNumber())->relayPin();
    if (!isPresent(pin)) {
        qCritical().noquote()
            << tr("Не найдены настройки индикации для реле: \"%1\" (%2), устройство GPIO №%3.")
                   .arg(device->name(), idText(relayId))
                   .arg(device->deviceNumber());
        return false;
    }
    const int value = open ? pin->onValue() : pin->offValue();
    // -1 means no timed return. A relayOpenTimeout() of 0 or less has the same effect in
    // appendNewRelayStateCommand().
    const int timeout = permanent ? -1 : device->relayOpenTimeout();
    return appendNewRelayStateCommand(pin->pin(), value, timeout);
}

// The write for now has to be queued first: it removes the pin's timed writes and would otherwise
// delete the return just added. Opening with a timeout of 3000 at 0 ms queues the return for 3000;
// opening again at 2000 removes that one and queues a new one for 5000.
bool TarnGpioDeviceController::appendNewRelayStateCommand(int pin, int value, int timeout)
{
    appendWrite(pin, value, QDateTime());
    // The return level is the opposite of the one written: 1 goes back to 0, any other value to 1,
    // which suits relays switched on by 0.
    if (timeout > 0)
        appendWrite(pin, value == 1 ? 0 : 1, QDateTime::currentDateTime().addMSecs(timeout));
    return true;
}

// Finds the reader, then the indicator pins of its GPIO device, and queues the look set for this
// event type. A reader that is unknown, or whose device has no indication settings, gives false.
bool TarnGpioDeviceController::showIndication(const QUuid &readerId,
                                              TarnGpioIndicationSettings::IndicationEventType type)
{
    QMutexLocker locker(&m_mutex);
    const auto reader = m_settings->serialPortReadersSettings()->cardReaderIdHash().value(readerId);
    if (!reader) {
        qCritical().noquote() << tr("Не найден считыватель %1").arg(idText(readerId));
        return false;
    }
    // A reader without indicators of its own has nothing to show.
    if (reader->gpioDeviceNumber() < 0 || !reader->isUsedGpioIndication())
        return true;
    const IndicationPointer indication =
        m_settings->gpioPinSettings(reader->gpioDeviceNumber())->gpioIndicationSettings();
    if (!indication) {
        qCritical().noquote()
            << tr("Не найдены настройки индикации (%1) для считывателя: \"%2\" (%3), "
                  "устройство GPIO №%4.")
                   .arg(int(type))
                   .arg(reader->name(), idText(readerId))
                   .arg(reader->gpioDeviceNumber());
        return false;
    }
    return appendNewIndicationCommand(indication, indication->eventIndication(type));
}

static int indicatorLevel(const PinPointer &pin, bool on)
{
    return on ? pin->onValue() : pin->offValue();
}

// Writes all three indicators, including those that are off for this event, so nothing stays lit
// from the event before. Each write also cancels that pin's pending return to the background.
bool TarnGpioDeviceController::appendNewIndicationCommand(const IndicationPointer &indication,
                                                          const EventPointer &event)
{
    appendWrite(indication->ledRedPin()->pin(),
                indicatorLevel(indication->ledRedPin(), event->redLedOn()), QDateTime());
    appendWrite(indication->ledGreenPin()->pin(),
                indicatorLevel(indication->ledGreenPin(), event->greenLedOn()), QDateTime());
    appendWrite(indication->beeperPin()->pin(),
                indicatorLevel(indication->beeperPin(), event->beeperOn()), QDateTime());
    // A duration of 500 queues three more writes, 500 ms ahead, that restore the background. With
    // 0 or less the indication stays until another one is shown.
    if (event->duration() > 0)
        appendBackgroundCommand(indication,
                                QDateTime::currentDateTime().addMSecs(event->duration()));
    return true;
}

// The three writes carry the same time, so they normally fall due in the same pass. Being timed,
// they do not cancel other queued writes.
bool TarnGpioDeviceController::appendBackgroundCommand(const IndicationPointer &indication,
                                                       const QDateTime &time)
{
    const EventPointer background = indication->backgroundIndication();
    appendWrite(indication->ledRedPin()->pin(),
                indicatorLevel(indication->ledRedPin(), background->redLedOn()), time);
    appendWrite(indication->ledGreenPin()->pin(),
                indicatorLevel(indication->ledGreenPin(), background->greenLedOn()), time);
    appendWrite(indication->beeperPin()->pin(),
                indicatorLevel(indication->beeperPin(), background->beeperOn()), time);
    return true;
}

// Under the mutex. Unset pins never reach a command line. A write for now supersedes the
// pin's queued timed writes: a later opening or indication is not cut short by an earlier
// one's return. Writes asked for while the thread does not run would be dropped by its next
// start, so they are not queued at all.
void TarnGpioDeviceController::appendWrite(int pin, int value, const QDateTime &time)
{
    if (pin < 0 || !isRunning())
        return;
    // Only timed writes of this pin are removed. Earlier writes for now stay and run in order, so
    // the newest one decides the final level.
    if (time.isNull())
        m_commands.removeIf([pin](const std::shared_ptr<TarnGpioCommand> &queued) {
            return queued->pin == pin && !queued->time.isNull();
        });
    m_commands.append(std::make_shared<TarnGpioCommand>(
        TarnGpioCommand{makeWriteStateCommand(pin, value), time, pin}));
    processLastAddingCommandDebug();
    // Only a write for now wakes the thread; a timed one is found by the regular passes.
    if (time.isNull())
        m_commandAdded.wakeAll();
}

// Logs the last element of the queue, so it has to be called right after the append and under the
// same lock.
void TarnGpioDeviceController::processLastAddingCommandDebug()
{
    if (!m_settings->isDebugMode() || m_commands.isEmpty())
        return;
    const auto &command = m_commands.constLast();
    qInfo().noquote() << tr("Добавлена команда: %1, старт: %2")
                             .arg(command->command,
                                  command->time.isNull()
                                      ? tr("немедленно")
                                      : command->time.toString(Qt::ISODateWithMs));
}

// Being permanent, this queues the off level with no return. As a write for now it also removes a
// pending timed return of an earlier opening.
bool TarnGpioDeviceController::closePassage(const QUuid &relayId)
{
    return processRelay(relayId, false, true);
}

// The timed opening: on now, back after the device's relayOpenTimeout().
bool TarnGpioDeviceController::openPassage(const QUuid &relayId)
{
    return processRelay(relayId, true, false);
}

// Holds the relay on with no return, until another passage call writes the pin.
// evacuationOpenPassage() does the same.
bool TarnGpioDeviceController::triggerOpenPassage(const QUuid &relayId)
{
    return processRelay(relayId, true, true);
}

bool TarnGpioDeviceController::evacuationOpenPassage(const QUuid &relayId)
{
    return processRelay(relayId, true, true);
}

// Has the same effect on the relay as closePassage(): a running opening is ended.
bool TarnGpioDeviceController::forbiddenPassage(const QUuid &relayId)
{
    return processRelay(relayId, false, true);
}

// Accepts the request without touching a pin, so a relay keeps its level and any pending return.
bool TarnGpioDeviceController::wateStatePassage(const QUuid &)
{
    return true;
}

bool TarnGpioDeviceController::collectCard(const QUuid &)
{
    return false;
}

// Returns the value 0 for any relay id; the level last written to the relay is not consulted.
Tarn::PassageStateType TarnGpioDeviceController::passageState(const QUuid &) const
{
    return Tarn::PassageStateType(0);
}

bool TarnGpioDeviceController::showBackgroundIndication(const QUuid &readerId)
{
    return showIndication(readerId, TarnGpioIndicationSettings::BackgroundEvent);
}

// Confirmed, allowed, trigger and evacuation openings share the AllowedEvent look, while close and
// forbidden share ForbiddenEvent. Changing one event's settings therefore changes all calls in its
// group.
bool TarnGpioDeviceController::showConfirmedIndication(const QUuid &readerId)
{
    return showIndication(readerId, TarnGpioIndicationSettings::AllowedEvent);
}

bool TarnGpioDeviceController::showCloseIndication(const QUuid &readerId)
{
    return showIndication(readerId, TarnGpioIndicationSettings::ForbiddenEvent);
}

bool TarnGpioDeviceController::showAllowedIndication(const QUuid &readerId)
{
    return showIndication(readerId, TarnGpioIndicationSettings::AllowedEvent);
}

bool TarnGpioDeviceController::showTriggerOpenIndication(const QUuid &readerId)
{
    return showIndication(readerId, TarnGpioIndicationSettings::AllowedEvent);
}

bool TarnGpioDeviceController::showEvacuationOpenIndication(const QUuid &readerId)
{
    return showIndication(readerId, TarnGpioIndicationSettings::AllowedEvent);
}

bool TarnGpioDeviceController::showForbiddenIndication(const QUuid &readerId)
{
    return showIndication(readerId, TarnGpioIndicationSettings::ForbiddenEvent);
}

// Queues nothing and reports success, so the indicators keep showing what they showed before.
bool TarnGpioDeviceController::showWateIndication(const QUuid &)
{
    return true;
}

#include "moc_tarngpiodevicecontroller.cpp"
