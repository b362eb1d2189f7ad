#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

// The 64 characters of the alphabet in their standard order; a character's value is its position.
inline constexpr std::string_view Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes length bytes; a length of 0 gives an empty text without reading data. The result's
// length is always a multiple of four.
std::string Base64Encode(const BYTE* data, DWORD length);

// Decodes up to the first "=" or the first character outside the alphabet (line breaks, spaces
// and the URL-safe characters end the data). Missing padding is accepted: an unfinished group of
// two or three characters gives one or two bytes, a single character none. The output never
// exceeds three bytes per four characters read, rounded up, so no input can overrun it.
std::vector<BYTE> Base64Decode(std::string_view text);
