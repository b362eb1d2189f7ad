/*
 * Turns items of the form header,value into finishing capabilities in words.
 * DecodeAdvancedCapabilities splits an item at its comma, reads both halves with ParseHex and
 * looks the header up twice: in advcaps::kTagNames for its name, without which decoding stops, and
 * in kKinds for how to read the value. A mask then yields a word for each table entry whose bit is
 * set, a default the one entry with that code, and other kinds the decimal number. The item of
 * available capabilities goes another way, into the available word and the feature list.
 */
#include "tools/kvproto/AdvancedCapabilities.h"

#include "capabilities/AdvancedCaps.h"
#include "capabilities/PrintTicketTables.h"
#include "platform/text.h"

namespace kv::remote {
namespace {

namespace advcaps = kv::capabilities::advcaps;
namespace tables = kv::capabilities::tables;

struct Bit {
    std::uint32_t bit;
    const char* words;
};
constexpr Bit kFeatureBits[] = {
    {advcaps::kSecurePrintBit, "secure print"},     {advcaps::kCapability2Bit, "capability 2"},
    {advcaps::kPunchBit, "hole punching"},          {advcaps::kStapleBit, "stapling"},
    {advcaps::kBindBit, "binding"},                 {advcaps::kNUpBit, "N-up"},
    {advcaps::kStapleAngleBit, "staple angle"},     {advcaps::kStapleMaxBit, "staple sheet capacity"},
    {advcaps::kGutterBit, "binding gutter"},        {advcaps::kNUpDirectionBit, "N-up direction"},
    {advcaps::kViewerExtendedBit, "viewer extended interface"},
};

// What a kind's value means.
enum class Meaning { Mask, Default, Number };
struct Kind {
    unsigned header;
    Meaning meaning;
    const tables::Table* table;
};
// The tag sits above a three-bit type, so tag 3 with type 2 gives 3 << 3 | 2 = 26, written 1A in
// an item.
constexpr unsigned H(unsigned tag, unsigned type) { return tag << 3 | type; }
// A header listed here must also be in advcaps::kTagNames, because the name lookup comes first and
// rejects unknown ones.
const Kind kKinds[] = {
    {H(advcaps::kPunchCapabilities, 2), Meaning::Mask, &tables::kHolePunch},
    {H(advcaps::kPunchDefault, 0), Meaning::Default, &tables::kHolePunch},
    {H(advcaps::kStapleCapabilities, 2), Meaning::Mask, &tables::kStaple},
    {H(advcaps::kStapleDefault, 0), Meaning::Default, &tables::kStaple},
    {H(advcaps::kBindCapabilities, 2), Meaning::Mask, &tables::kBinding},
    {H(advcaps::kBindDefault, 0), Meaning::Default, &tables::kBinding},
    {H(advcaps::kNUpPossibilities, 2), Meaning::Mask, &tables::kPagesPerSheet},
    {H(advcaps::kNUpDefault, 0), Meaning::Default, &tables::kPagesPerSheet},
    {H(advcaps::kNUpDirection, 2), Meaning::Mask, &tables::kDirection},
    {H(advcaps::kNUpDirDefault, 0), Meaning::Default, &tables::kDirection},
};

// Drops the prefix at the start of the keyword; rfind with position 0 looks nowhere else, so other
// text passes unchanged.
std::string Word(std::u16string_view keyword) {
    const std::string text = kv::text::ToUtf8(keyword);
    return text.rfind("psk:", 0) == 0 ? text.substr(4) : text;
}

// Takes one to eight upper-case digits, so the shifts cannot push a digit out of 32 bits: "1A"
// gives 1, then 1 << 4 | 10 = 26. After a bad character value holds a partial number.
bool ParseHex(const std::string& text, std::uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

}  // namespace

bool DecodeAdvancedCapabilities(const std::vector<std::string>& items, AdvancedCapabilities& out, std::string& error) {
    out = AdvancedCapabilities{};
    for (const std::string& item : items) {
        // A second comma lands in the value half, where ParseHex rejects it.
        const std::size_t comma = item.find(',');
        std::uint32_t header = 0, value = 0;
        if (comma == std::string::npos || !ParseHex(item.substr(0, comma), header) ||
            !ParseHex(item.substr(comma + 1), value) || header > 0xFF) {
            error = "advanced capability item \"" + item + "\" is not <header>,<value> in upper-case hexadecimal";
            return false;
        }
        const char* name = nullptr;
        for (const auto& record : advcaps::kTagNames)
            if (record.header == header) name = record.name;
        if (name == nullptr) {
            error = "advanced capability item \"" + item + "\" has an unknown header";
            return false;
        }
        if (header == H(advcaps::kAvailableCapabilities, 2)) {
            out.available = value;
            // A bit without a row in kFeatureBits shows up in available alone.
            for (const Bit& b : kFeatureBits)
                if (value & b.bit) out.features.push_back(b.words);
            continue;
        }
        AdvancedCapability capability{name, header, value, {}};
        const Kind* kind = nullptr;
        for (const Kind& k : kKinds)
            if (k.header == header) kind = &k;
        if (kind == nullptr) {
            capability.words.push_back(std::to_string(value));
        } else if (kind->meaning == Meaning::Mask) {
            for (std::size_t i = 0; i < kind->table->count; ++i)
                if (kind->table->entries[i].bit & value) capability.words.push_back(Word(kind->table->entries[i].name));
        } else {
            // For pages per sheet a value of 0 is looked up as code 1; the other tables get the
            // value unchanged.
            const tables::Entry* entry = tables::ByCode(*kind->table, value == 0 && kind->table == &tables::kPagesPerSheet ? 1 : value);
            capability.words.push_back(entry != nullptr ? Word(entry->name) : "unknown code " + std::to_string(value));
        }
        out.parameters.push_back(std::move(capability));
    }
    return true;
}

}  // namespace kv::remote
