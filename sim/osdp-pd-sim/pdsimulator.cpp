// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "pdsimulator.h"

#include <osdp/osdpconstants.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

// Answers OSDP frames for several peripherals on one serial line while taking text commands on
// standard input. After open, two notifiers on one event loop drive the work. Serial bytes go
// through the decoder to answer, which picks the peripheral and writes its reply; input lines go
// through execute, which changes a peripheral or writes to the line itself. Commands the
// peripherals carry out come back through record as printed lines. Both paths run on the same
// thread, so they share the peripherals, poll figures and traced set without locks.
static QString onOff(bool value)
{
    return value ? QStringLiteral("on") : QStringLiteral("off");
}

// Both spellings work for every flag, whatever the usage text shows. Refused text leaves *value
// untouched.
static bool parseFlag(const QString &text, bool *value)
{
    if (text == QLatin1String("1") || text == QLatin1String("on")) {
        *value = true;
        return true;
    }
    if (text == QLatin1String("0") || text == QLatin1String("off")) {
        *value = false;
        return true;
    }
    return false;
}

PdSimulator::PdSimulator(QObject *parent) : QObject(parent), m_out(stdout) {}

bool PdSimulator::open(const QString &port, int baudRate, const QList<int> &addresses, int inputs,
                       int outputs, QString *errorString)
{
    if (!m_line.open(port, baudRate)) {
        *errorString = m_line.errorString();
        return false;
    }
    for (int address : addresses) {
        auto pd = std::make_unique<OsdpPeripheral>(static_cast<uint8_t>(address), inputs, outputs);
        // The handler keeps the plain pointer because ownership moves into the map on the next
        // statement. Moving the unique_ptr does not move the peripheral, so the pointer stays good
        // for as long as the peripheral lives.
        pd->setRecordHandler(
            [this, pd = pd.get()](const osdp_cmd &cmd) { record(pd->address(), cmd); });
        m_peripherals[static_cast<uint8_t>(address)] = std::move(pd);
    }
    // Zero point for the t= times and the poll gaps, so it starts before a notifier can deliver a
    // frame.
    m_clock.start();
    // Needs the descriptor of the opened line, hence after m_line.open.
    m_serialNotifier = std::make_unique<QSocketNotifier>(m_line.fd(), QSocketNotifier::Read);
    connect(m_serialNotifier.get(), &QSocketNotifier::activated, this,
            &PdSimulator::onSerialReadable);
    m_inputNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(m_inputNotifier.get(), &QSocketNotifier::activated, this,
            &PdSimulator::onInputReadable);
    return true;
}

void PdSimulator::onSerialReadable()
{
    uint8_t buffer[512];
    // Empties the line before decoding, so a frame that arrives in several reads is put together
    // first. Zero means nothing more is waiting; a negative count is an error and ends the
    // program.
    for (;;) {
        const int n = m_line.read(buffer, sizeof buffer);
        if (n < 0) {
            print(QStringLiteral("error serial line read failed"));
            Q_EMIT quitRequested();
            return;
        }
        if (n == 0)
            break;
        m_decoder.feed(buffer, static_cast<std::size_t>(n));
    }
    OsdpFrame frame;
    for (;;) {
        const OsdpFrameDecoder::Result result = m_decoder.next(&frame);
        // The start of an unfinished frame is no error: the next activation feeds more bytes and
        // asks again.
        if (result == OsdpFrameDecoder::Result::NeedMore)
            return;
        // Frames with a wrong check value are passed on as well, because the peripheral decides
        // how to react to them.
        answer(frame, result == OsdpFrameDecoder::Result::BadCheck);
    }
}

void PdSimulator::answer(const OsdpFrame &frame, bool badCheck)
{
    // A reply on the line comes from a peripheral, not from the panel, so it gets no answer.
    if (frame.isReply())
        return;
    for (auto &entry : m_peripherals) {
        OsdpPeripheral &pd = *entry.second;
        if (!pd.accepts(frame))
            continue;
        // Polls with a bad check value stay out of the figures.
        if (!badCheck && frame.code == OsdpConstants::Command::poll) {
            PollStats &polls = m_polls[pd.address()];
            const qint64 now = m_clock.elapsed();
            // The first poll has no predecessor and so no gap. Polls at 100, 150 and 400 ms give
            // gaps of 50 and 250, and 250 is kept.
            if (polls.count > 0)
                polls.maxGapMs = std::max(polls.maxGapMs, now - polls.lastMs);
            ++polls.count;
            polls.lastMs = now;
        }
        const std::vector<uint8_t> reply = badCheck ? pd.handleBadCheck(frame) : pd.handle(frame);
        // One total for the whole simulator, counting every kind of accepted frame that got no
        // reply, not just polls.
        if (reply.empty())
            ++m_unanswered;
        // Comes before the write, so the FRAME line can be out before the panel has the reply.
        if (m_traced.count(pd.address()))
            trace(pd.address(), frame, reply);
        if (!reply.empty() && !m_line.writeAll(reply.data(), reply.size()))
            print(QStringLiteral("error serial line write failed"));
        return; // one answer per frame, also for a broadcast
    }
}

void PdSimulator::onInputReadable()
{
    char buffer[1024];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // At end of input the descriptor stays readable, so the notifier would fire again and
        // again until the queued quit is handled.
        m_inputNotifier->setEnabled(false);
        Q_EMIT quitRequested();
        return;
    }
    // A read can end in the middle of a line; the rest waits here until its newline arrives. Text
    // still without a newline at end of input is not run.
    m_pendingInput.append(buffer, static_cast<int>(n));
    int end = 0;
    while ((end = m_pendingInput.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pendingInput.left(end)).trimmed();
        m_pendingInput.remove(0, end + 1);
        if (!line.isEmpty())
            print(execute(line));
    }
}

OsdpPeripheral *PdSimulator::peripheral(const QString &address)
{
    bool ok = false;
    const int value = address.toInt(&ok, 0);
    if (!ok)
        return nullptr;
    const auto it = m_peripherals.find(static_cast<uint8_t>(value));
    // The cast above wraps, so 257 would find peripheral 1; the range check is what turns such a
    // value into null.
    return value >= 0 && value < 256 && it != m_peripherals.end() ? it->second.get() : nullptr;
}

QString PdSimulator::execute(const QString &line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    // Also the answer to an unknown verb, a wrong number of words or a flag that does not parse:
    // these fall through to the last return.
    const QString usage =
        QStringLiteral("error usage: card ADDR NUMBER BITS | input ADDR INDEX 0|1"
                       " | tamper ADDR 0|1 | power ADDR 0|1 | silent ADDR|all on|off"
                       " | busy ADDR on|off | polls ADDR | trace ADDR on|off | garbage COUNT"
                       " | raw HEX... | quit");
    if (verb == QLatin1String("quit")) {
        Q_EMIT quitRequested();
        return QStringLiteral("ok quit");
    }
    if (verb == QLatin1String("garbage") && words.size() == 2) {
        bool ok = false;
        const int count = words[1].toInt(&ok);
        return ok && count > 0 && count <= 65536 ? sendGarbage(count) : usage;
    }
    // Joins the words without blanks, so "raw FF 53" sends the same bytes as "raw FF53".
    if (verb == QLatin1String("raw") && words.size() > 1)
        return sendRaw(words.mid(1).join(QString()));
    // Handled before the peripheral lookup because "all" is not an address.
    if (verb == QLatin1String("silent") && words.size() == 3) {
        bool silent = false;
        return parseFlag(words[2], &silent) ? setSilent(words[1], silent) : usage;
    }
    OsdpPeripheral *pd = peripheral(words.value(1));
    // With a single word pd may still be null here. Each verb below asks for at least two words
    // before it touches pd, and a new verb must do the same.
    if (!pd && words.size() > 1)
        return QStringLiteral("error no peripheral at address ") + words[1];
    bool flag = false;
    if (verb == QLatin1String("card") && words.size() == 4) {
        bool numberOk = false;
        bool bitsOk = false;
        // The card number may be given as 0x hexadecimal; the bit count is read as decimal.
        const quint64 number = words[2].toULongLong(&numberOk, 0);
        const int bits = words[3].toInt(&bitsOk);
        if (!numberOk || !bitsOk || !pd->queueCardRead(number, bits))
            return usage;
        return QStringLiteral("ok card addr=%1 number=%2 bits=%3")
            .arg(pd->address())
            .arg(number)
            .arg(bits);
    }
    // parseFlag stands last in these conditions, so words[3] is read after the word count has been
    // checked.
    if (verb == QLatin1String("input") && words.size() == 4 && parseFlag(words[3], &flag)) {
        if (!pd->setInput(words[2].toInt(), flag))
            return QStringLiteral("error no input ") + words[2];
        return QStringLiteral("ok input addr=%1 index=%2 %3")
            .arg(pd->address())
            .arg(words[2], onOff(flag));
    }
    if (verb == QLatin1String("tamper") && words.size() == 3 && parseFlag(words[2], &flag)) {
        pd->setTamper(flag);
        return QStringLiteral("ok tamper addr=%1 %2").arg(pd->address()).arg(onOff(flag));
    }
    if (verb == QLatin1String("busy") && words.size() == 3 && parseFlag(words[2], &flag)) {
        pd->setBusy(flag);
        return QStringLiteral("ok busy addr=%1 %2").arg(pd->address()).arg(onOff(flag));
    }
    if (verb == QLatin1String("trace") && words.size() == 3 && parseFlag(words[2], &flag)) {
        if (flag)
            m_traced.insert(pd->address());
        else
            m_traced.erase(pd->address());
        return QStringLiteral("ok trace addr=%1 %2").arg(pd->address()).arg(onOff(flag));
    }
    if (verb == QLatin1String("polls") && words.size() == 2) {
        PollStats &polls = m_polls[pd->address()];
        const qint64 gap = polls.maxGapMs;
        // Each query reports the longest gap since the query before it, while count and unanswered
        // keep growing. lastMs stays, so a gap that spans the query is not lost: with polls at 100
        // and 150 ms, a query, then a poll at 400, the first answer says 50 and the next 250.
        polls.maxGapMs = 0;
        return QStringLiteral("ok polls addr=%1 count=%2 max_gap_ms=%3 unanswered=%4")
            .arg(pd->address())
            .arg(polls.count)
            .arg(gap)
            .arg(m_unanswered);
    }
    if (verb == QLatin1String("power") && words.size() == 3 && parseFlag(words[2], &flag)) {
        pd->setPowerFailure(flag);
        return QStringLiteral("ok power addr=%1 failure=%2").arg(pd->address()).arg(onOff(flag));
    }
    return usage;
}

QString PdSimulator::setSilent(const QString &target, bool silent)
{
    if (target == QLatin1String("all")) {
        for (auto &entry : m_peripherals)
            entry.second->setSilent(silent);
    } else if (OsdpPeripheral *pd = peripheral(target)) {
        pd->setSilent(silent);
    } else {
        return QStringLiteral("error no peripheral at address ") + target;
    }
    return QStringLiteral("ok silent %1 %2").arg(target, onOff(silent));
}

QString PdSimulator::sendGarbage(int count)
{
    // Draws int and narrows afterwards, because the standard does not allow this distribution for
    // byte-sized types.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> noise(static_cast<std::size_t>(count));
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>(byte(m_random));
    if (!m_line.writeAll(noise.data(), noise.size()))
        return QStringLiteral("error serial line write failed");
    return QStringLiteral("ok garbage %1").arg(count);
}

QString PdSimulator::sendRaw(const QString &hex)
{
    static const QRegularExpression hexDigits(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    // fromHex skips characters that are not hexadecimal, so mistakes must be caught here. The
    // pattern wants whole pairs: "0A1" is refused, and so is empty text.
    if (hex.size() > 2 * maxRawBytes || !hexDigits.match(hex).hasMatch())
        return QStringLiteral("error raw takes 1 to %1 bytes in hexadecimal").arg(maxRawBytes);
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    if (!m_line.writeAll(reinterpret_cast<const uint8_t *>(bytes.constData()),
                         static_cast<std::size_t>(bytes.size())))
        return QStringLiteral("error serial line write failed");
    return QStringLiteral("ok raw %1").arg(bytes.size());
}

void PdSimulator::record(uint8_t address, const osdp_cmd &cmd)
{
    // Nanoseconds to milliseconds with three decimals: 1234567 ns prints as 1.235.
    const QString time = QString::number(static_cast<double>(m_clock.nsecsElapsed()) / 1e6, 'f', 3);
    QString line;
    switch (cmd.id) {
    case OSDP_CMD_OUTPUT:
        line = QStringLiteral("OUT t=%1 addr=%2 output=%3 code=%4 timer=%5")
                   .arg(time)
                   .arg(address)
                   .arg(cmd.output.output_no)
                   .arg(cmd.output.control_code)
                   .arg(cmd.output.timer_count);
        break;
    case OSDP_CMD_LED: {
        const osdp_cmd_led_params &t = cmd.led.temporary;
        const osdp_cmd_led_params &p = cmd.led.permanent;
        // Built from three texts, each numbered from %1. arg fills the lowest marker left, so the
        // order of the calls must match the order of the fields.
        line = QStringLiteral("LED t=%1 addr=%2 reader=%3 led=%4")
                   .arg(time)
                   .arg(address)
                   .arg(cmd.led.reader)
                   .arg(cmd.led.led_number) +
               QStringLiteral(" temp_code=%1 temp_on=%2 temp_off=%3 temp_on_color=%4"
                              " temp_off_color=%5 temp_timer=%6")
                   .arg(t.control_code)
                   .arg(t.on_count)
                   .arg(t.off_count)
                   .arg(t.on_color)
                   .arg(t.off_color)
                   .arg(t.timer_count) +
               QStringLiteral(" perm_code=%1 perm_on=%2 perm_off=%3 perm_on_color=%4"
                              " perm_off_color=%5")
                   .arg(p.control_code)
                   .arg(p.on_count)
                   .arg(p.off_count)
                   .arg(p.on_color)
                   .arg(p.off_color);
        break;
    }
    case OSDP_CMD_BUZZER:
        line = QStringLiteral("BUZ t=%1 addr=%2 reader=%3 code=%4 on=%5 off=%6 count=%7")
                   .arg(time)
                   .arg(address)
                   .arg(cmd.buzzer.reader)
                   .arg(cmd.buzzer.control_code)
                   .arg(cmd.buzzer.on_count)
                   .arg(cmd.buzzer.off_count)
                   .arg(cmd.buzzer.rep_count);
        break;
    case OSDP_CMD_COMSET:
        line = QStringLiteral("COMSET t=%1 addr=%2 new_addr=%3 baud=%4")
                   .arg(time)
                   .arg(address)
                   .arg(cmd.comset.address)
                   .arg(cmd.comset.baud_rate);
        break;
    default:
        // Other commands leave no line.
        return;
    }
    print(line);
}

// One line per frame to a traced peripheral: its command code and the code of the reply
// (none when it stayed silent), in the order they came.
void PdSimulator::trace(uint8_t address, const OsdpFrame &frame, const std::vector<uint8_t> &reply)
{
    // A reply may carry one 0xFF byte ahead of the frame, and at steps over it. The code follows
    // the start byte, address, two length bytes and control byte: in FF 53 81 08 00 04 40, at is 1
    // and reply[6] gives 0x40.
    const std::size_t at = !reply.empty() && reply[0] == 0xFF ? 1 : 0;
    const QString replyCode =
        reply.size() > at + 5 ? QStringLiteral("0x%1").arg(reply[at + 5], 2, 16, QLatin1Char('0'))
                              : QStringLiteral("none");
    print(QStringLiteral("FRAME t=%1 addr=%2 code=0x%3 reply=%4")
              .arg(QString::number(static_cast<double>(m_clock.nsecsElapsed()) / 1e6, 'f', 3))
              .arg(address)
              .arg(frame.code, 2, 16, QLatin1Char('0'))
              .arg(replyCode));
}

void PdSimulator::print(const QString &line)
{
    m_out << line << '\n';
    // Flushed line by line, so a program reading through a pipe sees each answer at once.
    m_out.flush();
}

#include "moc_pdsimulator.cpp"
