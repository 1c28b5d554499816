// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "wiegandformats.h"

#include "supremabs2context.h"
#include "supremabs2functions.h"

#include <bs2sdk.h>

#include <QCoreApplication>

#include <cstring>
#include <memory>
#include <vector>

// Fills the slots of a Wiegand multi-configuration with known formats and identifies slots that
// are read back. Writing clears the structure, numbers the slots and turns each row of layouts()
// into bit masks. Reading, from a device or from memory, ends in searchSlots, which derives a name
// from the bit length and the number of used id fields before asking the predicate. Only those two
// numbers tie this list to the layouts, so a new layout needs an entry here with the same pair,
// and no two entries may share one.
const QList<WiegandFormatInfo> WIEGAND_FORMATS = {
    {0, QStringLiteral("26 bit SIA Standard-H10301"), 26, 2},
    {0, QStringLiteral("HID 37 bit-H10302"), 37, 1},
    {0, QStringLiteral("HID 37 bit-H10304"), 37, 2},
    {0, QStringLiteral("HID Corporate 1000"), 35, 2},
    {0, QStringLiteral("HID Corporate 1000 48bit"), 48, 2},
    {0, QStringLiteral("MIFARE CSN 32bit"), 32, 1},
    {0, QStringLiteral("MIFARE CSN 34bit (Parity)"), 34, 1},
    {0, QStringLiteral("DESFire 56bit"), 56, 1},
    {0, QStringLiteral("DESFire 58bit (Parity)"), 58, 1},
};

namespace {

using Bits = std::vector<int>;

// The position is the frame bit that carries the parity, and bits are the frame bits it is
// computed over.
struct Parity
{
    uint8_t type; // 1 odd, 2 even
    int position;
    Bits bits;
};

// List indexes become indexes into the SDK's arrays, so neither list may hold more than
// BS2_WIEGAND_MAX_FIELDS entries. Frame bits count from 0 and must stay below length.
struct FormatLayout
{
    int length;
    std::vector<Bits> idFields;
    std::vector<Parity> parities;
};

constexpr uint8_t Odd = 1;
constexpr uint8_t Even = 2;

Bits range(int first, int last)
{
    Bits bits;
    for (int bit = first; bit <= last; ++bit)
        bits.push_back(bit);
    return bits;
}

// Two of every three frame bits from first on: first, first + 1, skip, ...
Bits twoOfThree(int first, int last)
{
    Bits bits;
    for (int bit = first; bit <= last; bit += 3) {
        bits.push_back(bit);
        // The last pair is cut when its second bit would pass last: 1 to 4 gives 1, 2, 4.
        if (bit + 1 <= last)
            bits.push_back(bit + 1);
    }
    return bits;
}

const std::vector<FormatLayout> &layouts()
{
    // Row order decides the format ids: the first row goes to slot 1, the ninth to slot 9. Moving
    // a row changes the id under which a format is written, so new rows belong at the end.
    static const std::vector<FormatLayout> table = {
        {26, {range(1, 8), range(9, 24)}, {{Even, 0, range(1, 12)}, {Odd, 25, range(13, 24)}}},
        {37, {range(1, 35)}, {{Even, 0, range(1, 18)}, {Odd, 36, range(18, 35)}}},
        {37, {range(1, 16), range(17, 35)}, {{Even, 0, range(1, 18)}, {Odd, 36, range(18, 35)}}},
        {35,
         {range(2, 13), range(14, 33)},
         {{Even, 1, twoOfThree(2, 33)}, {Odd, 34, twoOfThree(1, 32)}, {Odd, 0, range(1, 34)}}},
        {48,
         {range(2, 23), range(24, 46)},
         {{Even, 1, twoOfThree(3, 46)}, {Odd, 47, twoOfThree(2, 45)}, {Odd, 0, range(1, 47)}}},
        {32, {range(0, 31)}, {}},
        {34, {range(1, 32)}, {{Even, 0, range(1, 16)}, {Odd, 33, range(17, 32)}}},
        {56, {range(0, 55)}, {}},
        {58, {range(1, 56)}, {{Even, 0, range(1, 28)}, {Odd, 57, range(29, 56)}}},
    };
    return table;
}

// Frame bit i of a frame of length bits is bit (length - 1 - i) of the mask read as a
// big-endian number, so the frame is right-aligned in the mask's bytes.
void setMaskBits(uint8_t *mask, int length, const Bits &bits)
{
    // Bits are only added, never cleared, so the mask must be zero beforehand; updateWiegandConfig
    // sees to that.
    for (const int bit : bits) {
        // For frame bit 9 of 26 the position is 16, which is the lowest bit of the third byte from
        // the end.
        const int position = length - 1 - bit;
        mask[BS2_WIEGAND_FIELD_SIZE - 1 - position / 8] |= uint8_t(1u << (position % 8));
    }
}

// An id field counts as used as soon as one byte of its mask is not zero.
bool hasBits(const uint8_t *mask)
{
    for (int i = 0; i < BS2_WIEGAND_FIELD_SIZE; ++i) {
        if (mask[i])
            return true;
    }
    return false;
}

bool searchSlots(const BS2WiegandMultiConfig &config,
                 const std::function<bool(const WiegandFormatInfo &)> &predicate,
                 WiegandFormatInfo *info)
{
    for (const BS2WiegandSlot &slot : config.formats) {
        WiegandFormatInfo candidate;
        candidate.formatId = static_cast<quint8>(slot.formatID & 0xFF);
        candidate.bitLength = static_cast<qint32>(slot.format.length);
        for (const auto &field : slot.format.idFields)
            candidate.idFieldCount += hasBits(field) ? 1 : 0;
        // The first entry with the same length and field count gives the name: 37 bits with one
        // field is H10302, with two H10304. An empty slot has length 0, matches nothing and keeps
        // an empty name.
        for (const WiegandFormatInfo &known : WIEGAND_FORMATS) {
            if (known.bitLength == candidate.bitLength &&
                known.idFieldCount == candidate.idFieldCount) {
                candidate.name = known.name;
                break;
            }
        }
        // The first accepted slot ends the search, even if it then turns out to have no id or no
        // name. An empty predicate accepts nothing, so the result is false.
        if (predicate && predicate(candidate)) {
            if (info)
                *info = candidate;
            // By now info has been filled, so a false result does not mean that it is unchanged.
            return candidate.formatId != 0 && !candidate.name.isEmpty();
        }
    }
    return false;
}

} // namespace

void updateWiegandConfig(void *multiConfig)
{
    if (!multiConfig)
        return;
    auto *config = static_cast<BS2WiegandMultiConfig *>(multiConfig);
    // Clears the reserved bytes and the unused slots, and gives setMaskBits the zeroed masks it
    // needs. It has to come before any other write.
    std::memset(config, 0, sizeof *config);
    // Every slot gets its id, including those past the end of the table, which otherwise stay
    // zero.
    for (int slot = 0; slot < BS2_WIEGAND_MULTI_SLOTS; ++slot)
        config->formats[slot].formatID = uint32_t(slot + 1);
    const std::vector<FormatLayout> &table = layouts();
    // The table must not have more rows than the configuration has slots, as the row number is
    // used directly as the slot index.
    for (size_t slot = 0; slot < table.size(); ++slot) {
        const FormatLayout &layout = table[slot];
        BS2WiegandFormat &format = config->formats[slot].format;
        format.length = uint32_t(layout.length);
        for (size_t field = 0; field < layout.idFields.size(); ++field)
            setMaskBits(format.idFields[field], layout.length, layout.idFields[field]);
        for (size_t parity = 0; parity < layout.parities.size(); ++parity) {
            const Parity &entry = layout.parities[parity];
            format.parityType[parity] = entry.type;
            format.parityPos[parity] = uint8_t(entry.position);
            setMaskBits(format.parityFields[parity], layout.length, entry.bits);
        }
    }
}

bool findWiegandFormatId(void *multiConfig,
                         std::function<bool(const WiegandFormatInfo &)> predicate,
                         WiegandFormatInfo *info)
{
    if (!multiConfig)
        return false;
    // The void pointer carries no type, so the caller must make sure that it points to a
    // BS2WiegandMultiConfig.
    return searchSlots(*static_cast<const BS2WiegandMultiConfig *>(multiConfig), predicate, info);
}

bool findWiegandFormatId(uint deviceId, std::function<bool(const WiegandFormatInfo &)> predicate,
                         WiegandFormatInfo *info, QString *error)
{
    auto config = std::make_unique<BS2WiegandMultiConfig>();
    std::memset(config.get(), 0, sizeof *config);
    const int result = BS2_GetWiegandMultiConfig(bs2::getContext(), deviceId, config.get());
    // Only a failed read sets error, and info then stays untouched. When the read succeeds but no
    // slot fits, the result is also false with error left as it was, so a caller can tell the two
    // apart by clearing error first.
    if (result != BS_SDK_SUCCESS) {
        if (error) {
            *error =
                QCoreApplication::translate(
                    "WiegandFormats", "Не удалось получить конфигурацию Wiegand устройства %1. %2")
                    .arg(deviceId)
                    .arg(bs2::getErrorDescription(result));
        }
        return false;
    }
    return searchSlots(*config, predicate, info);
}
