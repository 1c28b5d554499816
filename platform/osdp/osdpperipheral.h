// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "osdp.h"
#include "osdp_export.h"
#include "osdpframe.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// The peripheral side of OSDP, as a simulator plays it: answers the commands addressed to
// it, keeps the sequence rules, and hands pending card reads and status changes to the
// next POLL. Output, LED and buzzer commands are reported to the record handler.
class OSDP_EXPORT OsdpPeripheral
{
public:
    using RecordHandler = std::function<void(const osdp_cmd &)>;

    explicit OsdpPeripheral(uint8_t address, int inputCount = 8, int outputCount = 4);

    uint8_t address() const { return m_address; }
    bool accepts(const OsdpFrame &frame) const;
    // The reply bytes for a command addressed to this peripheral; empty while silent.
    std::vector<uint8_t> handle(const OsdpFrame &command);
    // A NAK for a command that arrived with a wrong check character.
    std::vector<uint8_t> handleBadCheck(const OsdpFrame &header);

    void setRecordHandler(RecordHandler handler) { m_recordHandler = std::move(handler); }
    // False when bitCount is not 1..512.
    bool queueCardRead(uint64_t number, int bitCount);
    bool setInput(int index, bool active);
    void setTamper(bool active);
    void setPowerFailure(bool active);
    void setSilent(bool silent) { m_silent = silent; }
    bool isSilent() const { return m_silent; }
    // While busy, every command addressed to it is answered with BUSY.
    void setBusy(bool busy) { m_busy = busy; }
    std::vector<uint8_t> outputs() const { return m_outputs; }
    std::size_t pendingCardReads() const { return m_cardReads.size(); }

private:
    OsdpFrame replyTo(const OsdpFrame &command, uint8_t code, std::vector<uint8_t> data = {}) const;
    OsdpFrame nak(const OsdpFrame &command, uint8_t reason) const;
    OsdpFrame execute(const OsdpFrame &command);
    OsdpFrame poll(const OsdpFrame &command);
    OsdpFrame output(const OsdpFrame &command);
    OsdpFrame ledOrBuzzer(const OsdpFrame &command);
    OsdpFrame comset(const OsdpFrame &command);
    void record(const osdp_cmd &cmd) const;

    uint8_t m_address;
    bool m_silent = false;
    bool m_busy = false;
    bool m_hasLast = false;
    uint8_t m_lastSequence = 0;
    std::vector<uint8_t> m_lastReply;
    uint8_t m_nextAddress;
    std::vector<uint8_t> m_inputs;
    std::vector<uint8_t> m_outputs;
    bool m_tamper = false;
    bool m_powerFailure = false;
    bool m_inputsChanged = false;
    bool m_localChanged = false;
    std::deque<std::vector<uint8_t>> m_cardReads; // RAW reply data
    RecordHandler m_recordHandler;
};
