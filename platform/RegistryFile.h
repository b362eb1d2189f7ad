#pragma once
// The text form of a hive file: a registry export, version 5.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Kelvane\Client]
//   "Name"="text with \\ and \" escaped"
//   @=dword:0000000a
//   "Bytes"=hex:01,02,...,     (a long hex value ends its line with a backslash and
//     03,04                    goes on in the next line, indented by two spaces)
//
// REG_SZ is written as a quoted text when it holds exactly one terminator at its end and nothing the quoted
// form cannot carry (CR, LF, NUL inside, unpaired surrogates); any other REG_SZ, and REG_EXPAND_SZ, REG_MULTI_SZ,
// REG_QWORD, REG_NONE and every other type are written as hex(N): bytes, so that every value comes back with
// exactly the bytes it was stored with. A REG_DWORD of 4 bytes is written as dword:, other sizes as hex(4):.
// Long hex values are continued on lines of at most 80 characters with a trailing backslash, as regedit does.
// Written as UTF-8 without byte-order mark, with CRLF line ends, as a real export's lines end.
//
// Reading accepts UTF-8 with or without byte-order mark and UTF-16LE with byte-order mark, CRLF or LF.
// A line that is not registry data (a comment, a value in a form this reader does not know, "name"=-) is kept
// with the section it stands in and written back unchanged. A line that looks like registry data but is broken
// (bad hex, a section of another hive, a value before any section, a value cut short or larger than
// REG_MAX_VALUE_DATA, ...) makes the file incomplete: everything else is still read, and the caller must not
// write over the file.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegistryTree.h"

namespace kv::platform::reg {

struct HiveImage {
    std::shared_ptr<RegKey> root;
    std::vector<std::u16string> preamble;  // lines not understood before the first section
};

struct HiveParseResult {
    HiveImage image;
    bool complete = true;    // false: some line could not be read, `problem` says the first
    size_t problemLine = 0;  // 1-based line of the first problem; 0 for a problem of the whole file
    std::string problem;
    size_t badLineCount = 0;
};

// Reads a hive file's bytes. `rootName` is the hive's name ("HKEY_CURRENT_USER"); sections of another hive are
// a problem. An empty input is an empty hive. Never throws for bad input.
HiveParseResult ParseHiveFile(std::string_view bytes, std::u16string_view rootName, const FILETIME& fileTime);

// The file's bytes for a hive.
std::string WriteHiveFile(const RegKey& root, const std::vector<std::u16string>& preamble);

}  // namespace kv::platform::reg
