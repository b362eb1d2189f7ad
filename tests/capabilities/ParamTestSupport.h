#pragma once
// Small helpers shared by the parameter-set tests.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <typeinfo>

#include "capabilities/ParamSet.h"

namespace kv::test {

// A byte string from a list of byte values, as a fixture is written down.
inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values)
        bytes.push_back(static_cast<char>(v));
    return bytes;
}

inline std::string Serialized(const Kelvane::KVAutoconnect::Protocol::CParameter& parameter) {
    std::string bytes;
    parameter.Serialize(bytes);
    return bytes;
}

inline std::unique_ptr<Kelvane::KVAutoconnect::Protocol::CParameter> ReadWhole(const std::string& bytes) {
    kv::ByteReader in(bytes.data(), bytes.size());
    return Kelvane::KVAutoconnect::Protocol::CParamSet::ReadParameter(in);
}

inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty())
            text.push_back(' ');
        text.push_back(kDigits[c >> 4]);
        text.push_back(kDigits[c & 0xF]);
    }
    return text;
}

// Runs `work` and expects exactly exception class E with exactly `what`.
template <class E, class Work>
void ExpectThrowWithText(Work&& work, const std::string& what) {
    try {
        work();
        ADD_FAILURE() << "no exception; expected: " << what;
    } catch (const E& e) {
        EXPECT_EQ(typeid(E), typeid(e)) << "a derived exception was thrown: " << e.what();
        EXPECT_EQ(what, e.what());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other exception: " << e.what() << "; expected: " << what;
    }
}

}  // namespace kv::test
