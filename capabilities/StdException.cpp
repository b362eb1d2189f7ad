/*
 * Builds the framework exception from a caught standard one: each one-argument constructor picks
 * the kind by the declared type of its argument and delegates to the two-argument one, which
 * copies the text so that it outlives the caught exception.
 */
#include "capabilities/StdException.h"

namespace Kelvane::KVAutoconnect::Protocol {

CStdException::CStdException(const std::exception& e, int kind) : m_kind(kind) {
    const char* text = e.what();
    if (text != nullptr)
        m_message.emplace(text);
}

CStdException::CStdException(const std::exception& e) : CStdException(e, kAnyStdException) {}
CStdException::CStdException(const std::invalid_argument& e) : CStdException(e, kInvalidArgument) {}
CStdException::CStdException(const std::logic_error& e) : CStdException(e, kLogicError) {}
CStdException::CStdException(const std::overflow_error& e) : CStdException(e, kOverflowError) {}
CStdException::CStdException(const std::ios_base::failure& e) : CStdException(e, kStreamFailure) {}

CStdException::~CStdException() = default;

}  // namespace Kelvane::KVAutoconnect::Protocol
