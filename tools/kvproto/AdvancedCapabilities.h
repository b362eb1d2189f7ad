#pragma once
// Part 6 of a property block in words: the printer's advanced finishing capabilities, read from the
// items "<header>,<value>" (both hexadecimal) of the advanced-capabilities set.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::remote {

struct AdvancedCapability {
    std::string name;              // "StapleCapabilties" and the like, as the module names them
    unsigned header = 0;           // tag << 3 | type
    std::uint32_t value = 0;
    std::vector<std::string> words;  // the options of a mask, the option of a default, or the number
};

struct AdvancedCapabilities {
    std::uint32_t available = 0;        // "AvailableCapabilities"
    std::vector<std::string> features;  // its bits in words
    std::vector<AdvancedCapability> parameters;  // every other item, in the block's order
};

// False, with a reason, for an item that is not "<hex>,<hex>" or names no known kind.
bool DecodeAdvancedCapabilities(const std::vector<std::string>& items, AdvancedCapabilities& out, std::string& error);

}  // namespace kv::remote
