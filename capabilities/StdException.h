#pragma once
// The framework exception into which the users of the parameter-set classes translate the standard
// exceptions those classes throw, so that one framework handler (catching heap pointers, as the
// framework does) can log and drop every failure of the parameter-set work.
//
//     try {
//         CStdException::Translate([&] { ...parameter-set work... });
//     } catch (CStdException* e) {
//         KV_LOG(1, ..., u"... %S", e->GetErrorMessage());
//         e->Delete();
//     } catch (CMemoryException* e) {
//         e->Delete();
//     }
#include <exception>
#include <ios>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/framework/Exceptions.h"

namespace Kelvane::KVAutoconnect::Protocol {

class CStdException : public CException {
public:
    // Error kinds: which standard exception was caught.
    enum Kind : int {
        kAnyStdException = 0,
        kInvalidArgument = 1,
        kLogicError = 2,
        kOverflowError = 3,
        kStreamFailure = 4,
    };

    // One constructor per kind; each copies the text of what() (no message when what() gives none).
    explicit CStdException(const std::exception& e);             // kind 0
    explicit CStdException(const std::invalid_argument& e);      // kind 1
    explicit CStdException(const std::logic_error& e);           // kind 2
    explicit CStdException(const std::overflow_error& e);        // kind 3
    explicit CStdException(const std::ios_base::failure& e);     // kind 4
    CStdException(const std::exception& e, int kind);
    ~CStdException() override;

    int GetErrorKind() const { return m_kind; }
    bool HasErrorMessage() const { return m_message.has_value(); }
    // The stored narrow message; an empty text (never null) when there is none, so that a handler may
    // format it without a test.
    const char* GetErrorMessage() const { return m_message ? m_message->c_str() : ""; }
    // The framework's own error-message operation stays as the framework has it.
    using CException::GetErrorMessage;

    // Runs `work`; a standard exception escaping it is rethrown as `new CStdException` of its kind
    // (invalid argument, then logic error, overflow, stream failure, then any other standard exception).
    // Framework exceptions (heap pointers) pass through unchanged.
    template <class Work>
    static void Translate(Work&& work) {
        try {
            work();
        } catch (const std::invalid_argument& e) {
            throw new CStdException(e);
        } catch (const std::logic_error& e) {
            throw new CStdException(e);
        } catch (const std::overflow_error& e) {
            throw new CStdException(e);
        } catch (const std::ios_base::failure& e) {
            throw new CStdException(e);
        } catch (const std::exception& e) {
            throw new CStdException(e);
        }
    }

private:
    int m_kind;
    std::optional<std::string> m_message;
};

}  // namespace Kelvane::KVAutoconnect::Protocol
