// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpperipheral.h"

#include "osdpcommandcodec.h"
#include "osdpconstants.h"
#include "osdpreplycodec.h"

#include <cstring>

using namespace OsdpConstants;

// Simulates a peripheral that answers one command frame at a time. handle filters by silence,
// address, busy state and sequence number, execute picks the answer by command code, and the
// encoded reply is kept so that a repeated command gets the same bytes. Setters and queueCardRead
// only store state; polls and status requests carry it to the panel later. Nothing here locks, so
// calls from several threads must be serialised by the caller.
static constexpr int maxCardBits = OSDP_EVENT_CARDREAD_MAX_DATALEN * 8;
static constexpr uint8_t wiegandFormat = 1;

OsdpPeripheral::OsdpPeripheral(uint8_t address, int inputCount, int outputCount)
    : m_address(address), m_nextAddress(address), m_inputs(static_cast<std::size_t>(inputCount), 0),
      m_outputs(static_cast<std::size_t>(outputCount), 0)
{
}

// Frames marked as replies are refused, so another peripheral's answer on a shared line is not
// taken for a command.
bool OsdpPeripheral::accepts(const OsdpFrame &frame) const
{
    return !frame.isReply() && (frame.address == m_address || frame.address == broadcastAddress);
}

bool OsdpPeripheral::queueCardRead(uint64_t number, int bitCount)
{
    if (bitCount <= 0 || bitCount > maxCardBits)
        return false;
    // Rounded up to whole bytes: 26 bits take (26 + 7) / 8 = 4 bytes, and the 6 spare low bits of
    // the last one stay 0.
    std::vector<uint8_t> bits((static_cast<std::size_t>(bitCount) + 7) / 8, 0);
    for (int i = 0; i < bitCount; ++i) {
        const int shift = bitCount - 1 - i;
        // Bits go out most significant first: of 26, i = 0 takes bit 25 of number into 0x80 of
        // byte 0, and i = 25 takes bit 0 into 0x40 of byte 3. Above 64 bits the leading ones have
        // no source in number and stay 0; shifting a 64-bit value by 64 or more would be
        // undefined.
        if (shift < 64 && ((number >> shift) & 1u))
            bits[static_cast<std::size_t>(i / 8)] |= static_cast<uint8_t>(0x80u >> (i % 8));
    }
    m_cardReads.push_back(OsdpReplyCodec::encodeCardRead(0, wiegandFormat, bitCount, bits));
    return true;
}

bool OsdpPeripheral::setInput(int index, bool active)
{
    if (index < 0 || index >= static_cast<int>(m_inputs.size()))
        return false;
    m_inputs[static_cast<std::size_t>(index)] = active ? 1 : 0;
    // Set even when the value is the same as before, so each call makes a later poll report the
    // inputs.
    m_inputsChanged = true;
    return true;
}

void OsdpPeripheral::setTamper(bool active)
{
    m_tamper = active;
    m_localChanged = true;
}

void OsdpPeripheral::setPowerFailure(bool active)
{
    m_powerFailure = active;
    m_localChanged = true;
}

// Changes neither the last sequence nor the stored reply, so the panel's repeat of the damaged
// command is still seen as new and gets executed.
std::vector<uint8_t> OsdpPeripheral::handleBadCheck(const OsdpFrame &header)
{
    if (m_silent || !accepts(header))
        return {};
    return nak(header, Nak::checkCharacter).encode();
}

std::vector<uint8_t> OsdpPeripheral::handle(const OsdpFrame &command)
{
    if (m_silent || !accepts(command))
        return {};
    // Tested before the sequence rules and leaves their state alone, so the panel can send the
    // same command again later and have it executed then.
    if (m_busy) {
        // Not an answer to the command: sequence 0, and the next attempt is a new command.
        OsdpFrame busy = replyTo(command, Reply::busy);
        busy.sequence = 0;
        return busy.encode();
    }
    // Returning the stored bytes instead of executing again keeps a repeated POLL from removing a
    // second card read, and a repeated output command from being recorded twice. Sequence 0 never
    // counts as a repeat.
    if (command.sequence != 0 && m_hasLast && command.sequence == m_lastSequence)
        return m_lastReply; // the panel missed our reply
    // Numbers run 1, 2, 3 and back to 1, skipping 0: after 0 comes 1, after 3 comes 1.
    const uint8_t expected = m_lastSequence >= 3 ? 1 : static_cast<uint8_t>(m_lastSequence + 1);
    // Sequence 0 is accepted at any time and restarts the count; before the first executed command
    // nothing else is. The NAK is not stored, so the expected number stays as it was.
    if (command.sequence != 0 && (!m_hasLast || command.sequence != expected))
        return nak(command, Nak::sequence).encode();

    // A NAK from execute counts as an answer too: it is stored and moves the sequence on.
    const OsdpFrame reply = execute(command);
    m_hasLast = true;
    m_lastSequence = command.sequence;
    m_lastReply = reply.encode();
    // A new address takes effect after the COM reply has gone out with the old one.
    m_address = m_nextAddress;
    return m_lastReply;
}

// Mirrors the command's sequence, check type and mark, so the panel gets its answer in the form it
// asked in. The address is the peripheral's own, also when the command was a broadcast.
OsdpFrame OsdpPeripheral::replyTo(const OsdpFrame &command, uint8_t code,
                                  std::vector<uint8_t> data) const
{
    OsdpFrame reply;
    reply.address = static_cast<uint8_t>(m_address | replyAddressBit);
    reply.sequence = command.sequence;
    reply.useCrc = command.useCrc;
    reply.hasMark = command.hasMark;
    reply.code = code;
    reply.data = std::move(data);
    return reply;
}

OsdpFrame OsdpPeripheral::nak(const OsdpFrame &command, uint8_t reason) const
{
    return replyTo(command, Reply::nak, {reason});
}

OsdpFrame OsdpPeripheral::execute(const OsdpFrame &command)
{
    // Refused before the command code is looked at, so no command carrying a security block has an
    // effect.
    if (command.hasSecurityBlock)
        return nak(command, Nak::securityUnsupported);
    const std::size_t size = command.data.size();
    switch (command.code) {
    case Command::poll:
        return size == 0 ? poll(command) : nak(command, Nak::length);
    case Command::id: {
        if (size != 1)
            return nak(command, Nak::length);
        // The serial number follows the address, so simulated peripherals on one line can be told
        // apart: address 0x65 gives 0x1065.
        const osdp_pd_id id{1, 1, 0x54524E, 0x1000u + m_address, 0x010000};
        return replyTo(command, Reply::pdId, OsdpReplyCodec::encodePdId(id));
    }
    case Command::cap: {
        if (size != 1)
            return nak(command, Nak::length);
        const std::vector<osdp_pd_cap> caps{
            {OSDP_PD_CAP_CONTACT_STATUS_MONITORING, 1, static_cast<uint8_t>(m_inputs.size())},
            {OSDP_PD_CAP_OUTPUT_CONTROL, 1, static_cast<uint8_t>(m_outputs.size())},
            {OSDP_PD_CAP_CARD_DATA_FORMAT, 1, 0},
            {OSDP_PD_CAP_READER_LED_CONTROL, 1, 1},
            {OSDP_PD_CAP_READER_AUDIBLE_OUTPUT, 1, 1},
            {OSDP_PD_CAP_CHECK_CHARACTER_SUPPORT, 1, 0},
            {OSDP_PD_CAP_READERS, 1, 1}};
        return replyTo(command, Reply::pdCap, OsdpReplyCodec::encodePdCap(caps));
    }
    case Command::localStatus:
        m_localChanged = false;
        return size == 0
                   ? replyTo(command, Reply::localStatus,
                             {static_cast<uint8_t>(m_tamper), static_cast<uint8_t>(m_powerFailure)})
                   : nak(command, Nak::length);
    case Command::inputStatus:
        m_inputsChanged = false;
        return size == 0 ? replyTo(command, Reply::inputStatus, m_inputs)
                         : nak(command, Nak::length);
    case Command::outputStatus:
        return size == 0 ? replyTo(command, Reply::outputStatus, m_outputs)
                         : nak(command, Nak::length);
    case Command::readerStatus:
        return size == 0 ? replyTo(command, Reply::readerStatus, {0}) : nak(command, Nak::length);
    case Command::output:
        return output(command);
    case Command::led:
    case Command::buzzer:
        return ledOrBuzzer(command);
    case Command::text:
        // Byte 5 holds the number of characters after the 6 header bytes, so "OK" makes 8 bytes.
        // The size is tested first because data[5] does not exist in shorter data.
        return size >= 6 && size == 6u + command.data[5] ? replyTo(command, Reply::ack)
                                                         : nak(command, Nak::length);
    case Command::comset:
        return comset(command);
    default:
        return nak(command, Nak::unknownCommand);
    }
}

// Hands over one item per POLL: card reads in the order queued, then a local status change, then
// an input change, and a plain ACK when nothing waits. Several changes of one kind between polls
// merge into a single report of the latest values.
OsdpFrame OsdpPeripheral::poll(const OsdpFrame &command)
{
    if (!m_cardReads.empty()) {
        std::vector<uint8_t> data = std::move(m_cardReads.front());
        m_cardReads.pop_front();
        return replyTo(command, Reply::raw, std::move(data));
    }
    if (m_localChanged) {
        m_localChanged = false;
        return replyTo(command, Reply::localStatus,
                       {static_cast<uint8_t>(m_tamper), static_cast<uint8_t>(m_powerFailure)});
    }
    if (m_inputsChanged) {
        m_inputsChanged = false;
        return replyTo(command, Reply::inputStatus, m_inputs);
    }
    return replyTo(command, Reply::ack);
}

OsdpFrame OsdpPeripheral::output(const OsdpFrame &command)
{
    std::vector<osdp_cmd_output> records;
    // Decoded as a whole before the loop, so malformed data switches and records nothing.
    if (!OsdpCommandCodec::decodeOutputs(command.data, &records))
        return nak(command, Nak::length);
    for (const osdp_cmd_output &o : records) {
        osdp_cmd cmd;
        std::memset(&cmd, 0, sizeof cmd);
        cmd.id = OSDP_CMD_OUTPUT;
        cmd.output = o;
        // Recorded before the range check, so the handler also hears of outputs this peripheral
        // does not have.
        record(cmd);
        if (o.output_no < m_outputs.size() && o.control_code != 0) {
            // Codes 2, 4 and 5 leave the output on, other non-zero codes leave it off, and 0 keeps
            // its state.
            const bool on = o.control_code == 2 || o.control_code == 4 || o.control_code == 5;
            m_outputs[o.output_no] = on ? 1 : 0;
        }
    }
    return replyTo(command, Reply::ack);
}

OsdpFrame OsdpPeripheral::ledOrBuzzer(const OsdpFrame &command)
{
    osdp_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    if (command.code == Command::led) {
        std::vector<osdp_cmd_led> leds;
        if (!OsdpCommandCodec::decodeLeds(command.data, &leds))
            return nak(command, Nak::length);
        cmd.id = OSDP_CMD_LED;
        for (const osdp_cmd_led &led : leds) {
            // One cmd is reused for all records; only its led part changes between calls, so a
            // handler that wants to keep a record must copy it.
            cmd.led = led;
            record(cmd);
        }
    } else {
        std::vector<osdp_cmd_buzzer> buzzers;
        if (!OsdpCommandCodec::decodeBuzzers(command.data, &buzzers))
            return nak(command, Nak::length);
        cmd.id = OSDP_CMD_BUZZER;
        for (const osdp_cmd_buzzer &buzzer : buzzers) {
            cmd.buzzer = buzzer;
            record(cmd);
        }
    }
    return replyTo(command, Reply::ack);
}

OsdpFrame OsdpPeripheral::comset(const OsdpFrame &command)
{
    osdp_cmd_comset settings{};
    if (!OsdpCommandCodec::decodeComset(command.data, &settings))
        return nak(command, Nak::length);
    // Only noted here: handle moves it to m_address after encoding the reply, which therefore
    // still carries the old address. The broadcast address and anything above it is not taken
    // over.
    if (settings.address < broadcastAddress)
        m_nextAddress = settings.address;
    osdp_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.id = OSDP_CMD_COMSET;
    cmd.comset = settings;
    record(cmd);
    return replyTo(command, Reply::com, command.data);
}

// Runs the handler inside handle, before the reply is encoded. The test is needed because calling
// an empty std::function throws.
void OsdpPeripheral::record(const osdp_cmd &cmd) const
{
    if (m_recordHandler)
        m_recordHandler(cmd);
}
