/*
 * Turns bytes into Base64 text and back through a 24-bit group: three bytes correspond to four
 * characters of 6 bits each, and an unfinished group at the end gets its own branch in both
 * directions.
 */
#include "foundation/Base64.h"

namespace {

int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(const BYTE* data, DWORD length) {
    std::string out;
    if (length == 0 || data == nullptr) return out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((static_cast<std::size_t>(length) + 2) / 3 * 4);
    DWORD i = 0;
    for (; i + 3 <= length; i += 3) {
        const DWORD group = (DWORD{data[i]} << 16) | (DWORD{data[i + 1]} << 8) | data[i + 2];
        out += Base64Alphabet[(group >> 18) & 0x3F];
        out += Base64Alphabet[(group >> 12) & 0x3F];
        out += Base64Alphabet[(group >> 6) & 0x3F];
        out += Base64Alphabet[group & 0x3F];
    }
    const DWORD remaining = length - i;
    if (remaining > 0) {
        // The tail is encoded as if zero bits followed: the single byte 0x4D gives the values 19
        // and 16, so TQ, and then two padding characters.
        DWORD group = DWORD{data[i]} << 16;
        if (remaining == 2) group |= DWORD{data[i + 1]} << 8;
        out += Base64Alphabet[(group >> 18) & 0x3F];
        out += Base64Alphabet[(group >> 12) & 0x3F];
        out += remaining == 2 ? Base64Alphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::vector<BYTE> Base64Decode(std::string_view text) {
    std::vector<BYTE> out;
    // Room for every group, the unfinished last one included: an unpadded text is longer than
    // (length / 4) * 3 bytes once decoded.
    out.reserve((text.size() + 3) / 4 * 3);
    DWORD group = 0;
    int count = 0;
    for (char c : text) {
        const int value = ValueOf(c);
        if (value < 0) break;  // "=" and every other character end the data
        group = (group << 6) | static_cast<DWORD>(value);
        if (++count == 4) {
            out.push_back(static_cast<BYTE>(group >> 16));
            out.push_back(static_cast<BYTE>(group >> 8));
            out.push_back(static_cast<BYTE>(group));
            group = 0;
            count = 0;
        }
    }
    if (count >= 2) {
        // Lines the unfinished group up like a full one: TQ leaves 0x4D0, shifted by 12 to
        // 0x4D0000, whose top byte is 0x4D.
        group <<= 6 * (4 - count);
        out.push_back(static_cast<BYTE>(group >> 16));
        if (count == 3) out.push_back(static_cast<BYTE>(group >> 8));
    }
    return out;
}
