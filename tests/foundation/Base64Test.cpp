#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Base64.h"

namespace {

std::vector<BYTE> Bytes(std::string_view s) { return std::vector<BYTE>(s.begin(), s.end()); }

TEST(Base64Test, RoundTripsEveryLengthUpTo64) {
    std::vector<BYTE> data;
    for (DWORD length = 0; length <= 64; ++length) {
        const std::string text = Base64Encode(data.data(), length);
        EXPECT_EQ(text.size() % 4, 0u) << length;
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4) << length;
        EXPECT_EQ(Base64Decode(text), data) << length;
        data.push_back(static_cast<BYTE>(length * 37 + 200));  // all byte values over the runs
    }
}

TEST(Base64Test, PadsTheLastGroup) {
    EXPECT_EQ(Base64Encode(Bytes("Man").data(), 3), "TWFu");
    EXPECT_EQ(Base64Encode(Bytes("Ma").data(), 2), "TWE=");
    EXPECT_EQ(Base64Encode(Bytes("M").data(), 1), "TQ==");
    EXPECT_EQ(Base64Encode(nullptr, 0), "");
}

TEST(Base64Test, DecodesWhereTheDataEnds) {
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"TWE", "Ma"},            // missing padding
        {"TQ", "M"},
        {"T", ""},                // a single character gives nothing
        {"", ""},
        {"TWFu\nTWFu", "Man"},    // a line break ends the data
        {"TWFu TWFu", "Man"},
        {"TWFu-_", "Man"},        // URL-safe characters are outside the alphabet
        {"TWE=TWFu", "Ma"},       // padding ends the data
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Decode(c.text), Bytes(c.bytes)) << c.text;
    }
}

TEST(Base64Test, UnpaddedInputStaysInsideItsBuffer) {
    // Every unpadded tail length over many group counts; the sanitizer build catches an overrun.
    for (std::size_t groups = 0; groups < 20; ++groups) {
        for (std::size_t tail = 0; tail < 4; ++tail) {
            const std::string text(groups * 4 + tail, 'A');
            const auto decoded = Base64Decode(text);
            EXPECT_EQ(decoded.size(), groups * 3 + (tail >= 2 ? tail - 1 : 0));
            EXPECT_LE(decoded.size(), decoded.capacity());
        }
    }
}

}  // namespace
