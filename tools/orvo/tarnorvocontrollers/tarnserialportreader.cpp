// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnserialportreader.h"

#include <QDebug>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QStringList>
#include <QTimer>

#include <algorithm>

// Turns the byte stream of a serial port into card events and keeps the port open across failures.
// Settings come first, then startListening() opens the port. Arriving bytes collect in a buffer,
// are cut at line feeds, and each line is parsed, matched to a reader by number and emitted as
// newCardReaded. A failed open or a dead port arms a single-shot timer whose delay doubles up to a
// limit, while stopping cancels it.
class TarnSerialPortReaderPrivate
{
public:
    // Recursive: a failing open reports its error synchronously, while the mutex is held.
    QRecursiveMutex mutex; // guards the port and the settings in start, stop and settings changes
    // Starts as an empty object and is never set to null, so it can be used without a check.
    std::shared_ptr<TarnSerialPortReadersSettings> settings =
        std::make_shared<TarnSerialPortReadersSettings>();
    // Between reads it holds the unfinished tail after the last line feed.
    QByteArray buffer;
    // Set after an overlong line was dropped: bytes are skipped up to the next line feed.
    bool skippingLine = false;
    // Null before the first open and after an open port is stopped. A port that is set but closed
    // has failed, and may be waiting for the timer.
    QSerialPort *port = nullptr;
    bool debug = false;
    // The port's error text kept across the close of a dead port.
    QString lastError;
    QTimer reopenTimer;
    int reopenDelayMs = TarnSerialPortReader::firstReopenDelayMs;
};

static QString badLineText(const QString &line)
{
    return TarnSerialPortReader::tr("Не корректная строка с информацией о считанной карте: %1")
        .arg(line);
}

static bool isHexNumber(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    });
}

// Card number text in base 16; false for anything outside signed 64 bits.
static bool parseCardNumber(const QString &text, qint64 *number)
{
    // toLongLong() in base 16 would also take a sign or a "0x" prefix, so the characters are
    // checked first.
    if (!isHexNumber(text))
        return false;
    bool ok = false;
    *number = text.toLongLong(&ok, 16);
    // 7FFFFFFFFFFFFFFF is the largest number that passes; 8000000000000000 overflows and gives
    // false.
    return ok;
}

// Byte order reversed two digits at a time: A1B2C3D4 -> D4C3B2A1, ABC -> CAB.
static QString reversedPairs(const QString &text)
{
    QStringList pieces;
    // Pairs are cut from the left, so with an odd length the last piece is a single digit: AB,
    // then C put in front, gives CAB.
    for (int i = 0; i < text.size(); i += 2)
        pieces.prepend(text.mid(i, 2));
    return pieces.join(QString());
}

TarnSerialPortReader::TarnSerialPortReader(QObject *parent)
    : QObject(parent), d(std::make_unique<TarnSerialPortReaderPrivate>())
{
    d->reopenTimer.setSingleShot(true);
    connect(&d->reopenTimer, &QTimer::timeout, this, &TarnSerialPortReader::onReopenTimeout);
}

TarnSerialPortReader::~TarnSerialPortReader()
{
    d->reopenTimer.stop();
    if (d->port) {
        // Cut off before the close, so nothing the port emits on its way down reaches this
        // half-destroyed object.
        d->port->disconnect(this);
        if (d->port->isOpen())
            d->port->close();
        // Not from one of its own signals here, and no event loop may follow to run a
        // deferred deletion.
        delete d->port;
    }
}

std::shared_ptr<TarnSerialPortReadersSettings>
TarnSerialPortReader::serialPortReadersSettings() const
{
    QMutexLocker locker(&d->mutex);
    return d->settings;
}

void TarnSerialPortReader::setSerialPortReadersSettings(
    const std::shared_ptr<TarnSerialPortReadersSettings> &settings)
{
    // Null is ignored and the previous settings stay, which keeps the pointer usable everywhere
    // else.
    if (!settings)
        return;
    QMutexLocker locker(&d->mutex);
    d->settings = settings;
}

bool TarnSerialPortReader::isDebugMode() const
{
    QMutexLocker locker(&d->mutex);
    return d->debug;
}

void TarnSerialPortReader::setIsDebugMode(bool debug)
{
    QMutexLocker locker(&d->mutex);
    d->debug = debug;
}

void TarnSerialPortReader::startListening()
{
    QMutexLocker locker(&d->mutex);
    // A second start changes nothing. To apply another port name or speed, call stopListening()
    // first.
    if (d->port && d->port->isOpen())
        return;
    d->reopenTimer.stop();
    // A requested start does not inherit the long delay of earlier failures.
    d->reopenDelayMs = firstReopenDelayMs;
    // Bad settings end the start without arming the timer, since trying again would not change
    // them.
    if (d->settings->serialPortName().isEmpty()) {
        qCritical().noquote() << tr("Не указано наименование последовательного порта");
        return;
    }
    // Lines are matched through the number hash, so it has to be current before the first byte
    // arrives.
    d->settings->updateHashes();
    const QList<TarnSerialPortReadersSettings::ReaderPointer> readers =
        d->settings->cardReadersSettingsList();
    if (std::none_of(readers.cbegin(), readers.cend(),
                     [](const auto &reader) { return reader->isUsed(); })) {
        qCritical().noquote() << tr("Не указаны считыватели карт");
        return;
    }
    openPort();
}

// Runs under the mutex.
void TarnSerialPortReader::openPort()
{
    if (d->port) {
        // The failed port may still be inside one of its own signals, so it is silenced now and
        // deleted later by the event loop.
        d->port->disconnect(this);
        d->port->deleteLater();
    }
    d->port = new QSerialPort;
    // Both signals are connected before the open so that its errors are seen. onSerialPortError()
    // only logs while the port is closed; the retry is scheduled below.
    connect(d->port, &QSerialPort::readyRead, this, &TarnSerialPortReader::onSerialReadyRead);
    connect(d->port, &QSerialPort::errorOccurred, this, &TarnSerialPortReader::onSerialPortError);
    d->port->setPortName(d->settings->serialPortName());
    d->port->setBaudRate(d->settings->baudRate());
    if (!d->port->open(QIODevice::ReadWrite)) {
        // Saved because errorString() answers with this text for as long as the port is closed.
        d->lastError = d->port->errorString();
        qCritical().noquote()
            << tr("Ошибка при открытии com-порта (%1): %2").arg(d->port->portName(), d->lastError);
        scheduleReopen();
        return;
    }
    // A successful open ends the back-off, so the next failure is retried after the shortest delay
    // again.
    d->reopenDelayMs = firstReopenDelayMs;
    QStringList names;
    const QList<TarnSerialPortReadersSettings::ReaderPointer> readers =
        d->settings->cardReadersSettingsList();
    for (const auto &reader : readers) {
        if (reader->isUsed())
            names.append(reader->name());
    }
    qInfo().noquote() << tr("Для устройств: %1 установлено соединение с %2. Скорость: %3")
                             .arg(names.join(QLatin1String(", ")), d->port->portName())
                             .arg(d->port->baudRate());
}

void TarnSerialPortReader::scheduleReopen()
{
    // The current delay is used first and doubled afterwards: the waits run first, twice, four
    // times the first delay, then stay at the maximum.
    d->reopenTimer.start(d->reopenDelayMs);
    d->reopenDelayMs = std::min(d->reopenDelayMs * 2, maxReopenDelayMs);
}

void TarnSerialPortReader::onReopenTimeout()
{
    QMutexLocker locker(&d->mutex);
    // The port may have been stopped or opened again before this timeout was handled; then there
    // is nothing to do.
    if (!d->port || d->port->isOpen())
        return;
    openPort();
}

void TarnSerialPortReader::stopListening()
{
    QMutexLocker locker(&d->mutex);
    // Comes before the early return, so a port that is closed and waiting for its retry is
    // cancelled too. That closed port object is kept until the next open or the destructor removes
    // it.
    d->reopenTimer.stop();
    if (!d->port || !d->port->isOpen())
        return;
    d->port->disconnect(this);
    d->port->close();
    // Deferred, because a receiver of newCardReaded may call this while the port is still inside
    // its readyRead signal.
    d->port->deleteLater();
    d->port = nullptr;
}

bool TarnSerialPortReader::isListening() const
{
    QMutexLocker locker(&d->mutex);
    return d->port && d->port->isOpen();
}

QString TarnSerialPortReader::errorString() const
{
    QMutexLocker locker(&d->mutex);
    if (!d->port)
        return tr("Не создан класс для обработки последовательного порта");
    return d->port->isOpen() ? d->port->errorString() : d->lastError;
}

void TarnSerialPortReader::onSerialReadyRead()
{
    if (!d->port)
        return;
    QByteArray bytes = d->port->readAll();
    if (bytes.isEmpty())
        return;
    if (isDebugMode()) {
        const auto settings = serialPortReadersSettings();
        // The log shows at most maxLineSize bytes of the chunk, while the parsing below gets all
        // of them.
        qInfo().noquote() << tr("%1, %2 бот: %3")
                                 .arg(settings->serialPortName())
                                 .arg(settings->baudRate())
                                 .arg(QString::fromUtf8(bytes.left(maxLineSize)));
    }
    // The rest of a dropped line is thrown away up to its line feed. From "xyz\n1 T" the text "1
    // T" is kept as the start of the next line.
    if (d->skippingLine) {
        const qsizetype lineFeed = bytes.indexOf('\n');
        if (lineFeed < 0)
            return;
        bytes.remove(0, lineFeed + 1);
        d->skippingLine = false;
    }
    d->buffer.append(bytes);
    processSerialPortData();
    // Checked after the complete lines were taken out, so only an unfinished line counts. This
    // bounds the buffer when no line feed comes, and the line is reported once, not per chunk.
    if (d->buffer.size() > maxLineSize) {
        reportOverlongLine();
        d->buffer.clear();
        d->skippingLine = true;
    }
}

void TarnSerialPortReader::reportOverlongLine()
{
    qCritical().noquote()
        << tr("Слишком длинная строка от считывателей карт (более %1 байт), данные отброшены")
               .arg(maxLineSize);
}

void TarnSerialPortReader::processSerialPortData()
{
    while (true) {
        const qsizetype lineFeed = d->buffer.indexOf('\n');
        if (lineFeed < 0)
            return;
        const QByteArray line = d->buffer.left(lineFeed);
        // Removed before the line is handled, so code reached through the emitted signal finds the
        // buffer already past it.
        d->buffer.remove(0, lineFeed + 1);
        // An overlong line whose end has arrived is dropped alone, with no skipping needed.
        // simplified() also strips a trailing carriage return.
        if (line.size() > maxLineSize)
            reportOverlongLine();
        else
            processCardDataString(QString::fromUtf8(line).simplified());
    }
}

void TarnSerialPortReader::processCardDataString(const QString &line)
{
    // An empty line or a "NO CARD" report is normal traffic and is not logged as an error.
    if (line.isEmpty() || line.contains(QLatin1String("NO CARD"), Qt::CaseInsensitive))
        return;
    // "<reader> <type name> [<hex number>]": the reader number, then the card field, whose
    // type name ends one character (the blank) before the bracket.
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        qCritical().noquote() << badLineText(line);
        return;
    }
    bool numberOk = false;
    const int readerNumber = line.left(blank).toInt(&numberOk, 10);
    // For "2 Type [A1B2]" the reader is 2 and the field "Type [A1B2]", with brackets at 5 and 10.
    // That gives the type name "Type" and the number text "A1B2".
    const QString cardField = line.mid(blank + 1);
    const qsizetype open = cardField.indexOf(QLatin1Char('['));
    const qsizetype close = cardField.indexOf(QLatin1Char(']'));
    // Line noise must not be read as reader 0.
    if (!numberOk || open < 0 || close < 0) {
        qCritical().noquote() << badLineText(line);
        return;
    }
    // With the bracket first there is no type name to cut, and the whole field is used as the
    // name.
    const QString typeName = open == 0 ? cardField : cardField.left(open - 1);
    const Tarn::TarnCardType cardType = Tarn::cardNameToType(typeName);
    // Brackets in the wrong order give an empty text, which the number check below refuses.
    const QString numberText = close > open ? cardField.mid(open + 1, close - open - 1) : QString();
    qint64 number = 0;
    // The number must be valid as received, even for a reader whose number is reversed afterwards.
    if (!parseCardNumber(numberText, &number)) {
        qCritical().noquote()
            << tr("Не корректный номер карты: %1, полная строка: %2").arg(numberText, line);
        return;
    }
    const auto settings = serialPortReadersSettings();
    const TarnSerialPortReadersSettings::ReaderPointer reader =
        settings->cardReaderNumberHash().value(readerNumber);
    // The number on the line must belong to a configured reader, as the event carries that
    // reader's id and not the number.
    if (!reader) {
        qCritical().noquote() << tr("Не найден считыватель карт с №%1, полная строка: %2")
                                     .arg(readerNumber)
                                     .arg(line);
        return;
    }
    if (reader->deviceId().isNull()) {
        qCritical().noquote()
            << tr("Не найдена информация о считывателе. Полная строка: %1").arg(line);
        return;
    }
    // A reversed number past signed 64 bits is refused, never sent as card 0.
    if (reader->isNeedReverceUid() && !parseCardNumber(reversedPairs(numberText), &number)) {
        qCritical().noquote()
            << tr("Не корректный номер карты: %1, полная строка: %2").arg(numberText, line);
        return;
    }
    // A reversed number has replaced the first one by now: A1B2 is sent as B2A1, which is 45729
    // and not 41394. Leading zeros count, so 00A1 becomes A100.
    Q_EMIT newCardReaded(reader->deviceId(), number, cardType, typeName);
}

void TarnSerialPortReader::onSerialPortError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    const QString name =
        QString::fromLatin1(QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error));
    QMutexLocker locker(&d->mutex);
    // Read before the port is closed below, while it still describes this error.
    const QString text = d->port ? d->port->errorString() : QString();
    qCritical().noquote() << tr("Ошибка последовательного порта: %1 %2").arg(name, text);
    // A port in one of these states delivers nothing more: it must not look healthy.
    const bool dead = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                      error == QSerialPort::DeviceNotFoundError;
    // A port that is not open is left to openPort(), which schedules its own retry; doing it here
    // as well would double the delay twice for one failure.
    if (!dead || !d->port || !d->port->isOpen())
        return;
    d->lastError = text;
    // Closed but not deleted, since this runs inside the port's own signal. isListening() now
    // reports false, and openPort() replaces the object on the retry.
    d->port->close();
    d->reopenDelayMs = firstReopenDelayMs;
    scheduleReopen();
}

#include "moc_tarnserialportreader.cpp"
