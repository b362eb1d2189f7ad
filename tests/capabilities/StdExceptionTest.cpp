// Standard exceptions of the parameter-set work carried into the framework's pointer exceptions.
#include <gtest/gtest.h>

#include <cstring>
#include <ios>
#include <stdexcept>

#include "capabilities/ParamSet.h"
#include "capabilities/StdException.h"

using namespace Kelvane::KVAutoconnect::Protocol;

namespace {

// Runs the work through Translate and hands back the pointer exception it raises, or null if
// nothing is thrown. The caller owns the result and must call Delete on it. Exceptions of other
// types are not caught here and go on to the test.
template <class Work>
CStdException* CaughtFrom(Work&& work) {
    try {
        CStdException::Translate(work);
    } catch (CStdException* e) {
        return e;
    }
    return nullptr;
}

}  // namespace

TEST(StdExceptionTest, TranslatesEachStandardExceptionIntoItsKind) {
    struct Case {
        void (*raise)();
        int kind;
        const char* message;
    };
    // The order of the handlers matters. invalid_argument and length_error both derive from
    // logic_error, yet the first has a kind of its own and the second takes the general one.
    // overflow_error and range_error share the base runtime_error, and range_error falls through
    // to the catch-all kind.
    const Case cases[] = {
        {[] { throw std::invalid_argument("bad arg"); }, CStdException::kInvalidArgument, "bad arg"},
        {[] { throw std::length_error("too long"); }, CStdException::kLogicError, "too long"},
        {[] { throw std::logic_error("logic"); }, CStdException::kLogicError, "logic"},
        {[] { throw std::overflow_error("over"); }, CStdException::kOverflowError, "over"},
        {[] { throw std::ios_base::failure("stream"); }, CStdException::kStreamFailure, nullptr},
        {[] { throw std::range_error("range"); }, CStdException::kAnyStdException, "range"},
    };
    for (const Case& c : cases) {
        CStdException* e = CaughtFrom(c.raise);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.kind, e->GetErrorKind());
        EXPECT_TRUE(e->HasErrorMessage());
        if (c.message != nullptr) {
            EXPECT_STREQ(c.message, e->GetErrorMessage());
        } else {  // the library adds its own words to a stream failure's text
            EXPECT_NE(nullptr, std::strstr(e->GetErrorMessage(), "stream"));
        }
        e->Delete();
    }
}

TEST(StdExceptionTest, ParameterSetFailureReachesTheFrameworkHandler) {
    CParamSet set;
    // The set is empty, so tag 2 cannot be found and the set throws a logic error.
    CStdException* e = CaughtFrom([&] { set.GetInt32(2); });
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(CStdException::kLogicError, e->GetErrorKind());
    EXPECT_STREQ("Specified parameter not found in parameter set.", e->GetErrorMessage());
    // The framework's own message operation is still there (this class gives it no text).
    WCHAR buffer[8] = u"x";
    // The two forms of GetErrorMessage differ: the one without arguments returns the standard
    // exception's text, the one with a buffer reports false.
    EXPECT_FALSE(e->GetErrorMessage(buffer, 8));
    e->Delete();

    // Framework exceptions pass through untouched.
    bool caughtMemory = false;
    try {
        CStdException::Translate([] { AfxThrowMemoryException(); });
    } catch (CMemoryException* m) {
        caughtMemory = true;
        m->Delete();
    }
    EXPECT_TRUE(caughtMemory);
}
