#pragma once
// The option codes of the finishing features and their bits in the advanced-capabilities masks:
// the Print Schema keyword of each code, as the printer's capabilities and tickets name the options
// (read) and as delta tickets name them (written). The same codes are the option values of a job's
// finishing options.
#include <iterator>
#include <string_view>

#include "platform/types.h"

namespace kv::capabilities::tables {

struct Entry {
    std::u16string_view name;  // "psk:StapleTopLeft", or the decimal pages per sheet
    BYTE code;
    DWORD bit;  // 0: accepted, adds no bit
};

struct Table {
    const Entry* entries;
    std::size_t count;
};

inline constexpr Entry kHolePunchEntries[] = {
    {u"psk:None", 0, 0},       {u"psk:LeftEdge", 1, 0x1}, {u"psk:RightEdge", 2, 0x2},
    {u"psk:TopEdge", 3, 0x4},  {u"psk:BottomEdge", 4, 0x8},
};
inline constexpr Entry kStapleEntries[] = {
    {u"psk:None", 0, 0},
    {u"psk:StapleTopLeft", 1, 0x1},     {u"psk:StapleTopRight", 2, 0x2},  {u"psk:StapleBottomLeft", 3, 0x4},
    {u"psk:StapleBottomRight", 4, 0x8}, {u"psk:StapleDualLeft", 5, 0x10}, {u"psk:StapleDualRight", 6, 0x20},
    {u"psk:StapleDualTop", 7, 0x40},    {u"psk:StapleDualBottom", 8, 0x80}, {u"psk:SaddleStitch", 9, 0x100},
};
inline constexpr Entry kBindingEntries[] = {
    {u"psk:None", 0, 0},
    {u"psk:BindBottom", 1, 0x1},        {u"psk:BindLeft", 2, 0x2},          {u"psk:BindRight", 3, 0x4},
    {u"psk:BindTop", 4, 0x8},           {u"psk:Booklet", 5, 0x10},          {u"psk:EdgeStitchBottom", 6, 0x20},
    {u"psk:EdgeStitchLeft", 7, 0x40},   {u"psk:EdgeStitchRight", 8, 0x80}, {u"psk:EdgeStitchTop", 9, 0x100},
    {u"psk:Fold", 10, 0x200},           {u"psk:JogOffset", 11, 0x400},      {u"psk:Trim", 12, 0x800},
    {u"psk:Bale", 13, 0x1000},
};
inline constexpr Entry kDirectionEntries[] = {
    {u"psk:RightBottom", 1, 0x1}, {u"psk:BottomRight", 2, 0x2}, {u"psk:LeftBottom", 3, 0x4}, {u"psk:BottomLeft", 4, 0x8},
    {u"psk:RightTop", 5, 0x10},   {u"psk:TopRight", 6, 0x20},   {u"psk:LeftTop", 7, 0x40},   {u"psk:TopLeft", 8, 0x80},
};
// Pages per sheet by their decimal number; codes 0 and 1 both mean one page.
inline constexpr Entry kPagesPerSheetEntries[] = {
    {u"1", 1, 0x1}, {u"2", 2, 0x2}, {u"4", 3, 0x4}, {u"6", 4, 0x8}, {u"8", 5, 0x10}, {u"9", 6, 0x20}, {u"16", 7, 0x40},
};

inline constexpr Table kHolePunch{kHolePunchEntries, std::size(kHolePunchEntries)};
inline constexpr Table kStaple{kStapleEntries, std::size(kStapleEntries)};
inline constexpr Table kBinding{kBindingEntries, std::size(kBindingEntries)};
inline constexpr Table kDirection{kDirectionEntries, std::size(kDirectionEntries)};
inline constexpr Table kPagesPerSheet{kPagesPerSheetEntries, std::size(kPagesPerSheetEntries)};

// Exact names (the keywords with their "psk:" prefix).
inline const Entry* ByName(const Table& table, std::u16string_view name) {
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.entries[i].name == name) return &table.entries[i];
    return nullptr;
}

inline const Entry* ByCode(const Table& table, unsigned code) {
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.entries[i].code == code) return &table.entries[i];
    return nullptr;
}

inline const Entry* PagesPerSheetByNumber(LONG number) {
    for (const Entry& e : kPagesPerSheetEntries) {
        LONG n = 0;
        for (char16_t c : e.name) n = n * 10 + (c - u'0');
        if (n == number) return &e;
    }
    return nullptr;
}

}  // namespace kv::capabilities::tables
