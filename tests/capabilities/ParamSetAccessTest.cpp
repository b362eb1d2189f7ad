// Typed access to parameter sets by tag and occurrence index, tag names and validation.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "ParamTestSupport.h"

using namespace Kelvane::KVAutoconnect::Protocol;
using kv::test::ExpectThrowWithText;
using kv::test::Hex;
using kv::test::Serialized;

namespace {
// Covers reading, writing, removing and validating children of a set. A child is found by its tag,
// its type and an index that counts only children with the same tag and type. A missing child is
// an exception with this text and not a default value, whereas the count and presence methods
// answer without throwing. Several tests serialize the set before and after a call to show that a
// refused call changed nothing.
const char kNotFound[] = "Specified parameter not found in parameter set.";
}

TEST(ParamSetAccessTest, SetOverwritesAnExistingOccurrenceOrAppendsOne) {
    CParamSet set;
    set.SetInt32(2, 10, 0);  // none yet: appended
    EXPECT_EQ(1u, set.CountInt32(2));
    set.SetInt32(2, 11, 0);  // overwritten in place
    EXPECT_EQ(1u, set.CountInt32(2));
    EXPECT_EQ(11, set.GetInt32(2));

    set.Add(2u, 20);
    set.SetInt32(2, 30, 5);  // two exist: a third is appended, not a sixth
    EXPECT_EQ(3u, set.CountInt32(2));
    EXPECT_EQ(30, set.GetInt32(2, 2));
    EXPECT_EQ(20, set.GetInt32(2, 1));

    // Unsigned forms share the children of the signed ones.
    set.SetUInt8(4, 0xFF);
    // 0xFF and -1 are the same byte; the getter only decides how it is read.
    EXPECT_EQ(-1, set.GetInt8(4));
    EXPECT_EQ(1u, set.CountUInt8(4));
    set.SetUInt64(4, UINT64_MAX);
    EXPECT_EQ(-1, set.GetInt64(4));
    EXPECT_TRUE(set.HasInt64(4));
    // Each width is a type of its own, so the int8 and int64 children under tag 4 do not make an
    // int16 visible.
    EXPECT_FALSE(set.HasInt16(4));
}

TEST(ParamSetAccessTest, GettersFindOnlyTheTagTypeAndIndexAsked) {
    CParamSet set;
    set.Add(2u, static_cast<short>(5));
    set.Add(2u, 7);
    EXPECT_EQ(7, set.GetInt32(2));
    EXPECT_EQ(5, set.GetInt16(2));
    ExpectThrowWithText<std::logic_error>([&] { set.GetInt32(2, 1); }, kNotFound);
    ExpectThrowWithText<std::logic_error>([&] { set.GetInt8(2); }, kNotFound);
    ExpectThrowWithText<std::logic_error>([&] { set.GetParamSet(2); }, kNotFound);
    // 34 & 31 = 2. Searches mask the tag like this, while Add refuses a tag above 31.
    EXPECT_EQ(7, set.GetInt32(2 + 32));  // only the low five bits of a tag count in searches
    ExpectThrowWithText<std::logic_error>([&] { set.Find(MakeParamHeader(3, kParamInt32)); }, kNotFound);
    // 0x12 is 2 * 8 + 2, the int32 child; 0x11 in the next line is 2 * 8 + 1, the int16 child.
    EXPECT_TRUE(set.Contains(0x12));
    EXPECT_EQ(1u, set.Count(0x11));
}

TEST(ParamSetAccessTest, RemoveTakesOutTheIndexedOccurrenceOnly) {
    CParamSet set;
    set.Add(1u, 1);
    set.Add(1u, static_cast<signed char>(2));
    set.Add(1u, 3);
    const std::string before = Serialized(set);
    // The index counts the two int32 children only, not the int8 between them, so 2 is past the
    // end. Removing something absent does nothing and does not throw.
    set.Remove(1, kParamInt32, 2);  // no third one
    set.Remove(1, kParamInt64, 0);  // no such type
    EXPECT_EQ(Hex(before), Hex(Serialized(set)));

    set.Remove(1, kParamInt32, 0);
    EXPECT_EQ(1u, set.CountInt32(1));
    // After the removal the later occurrence moves up, so the value 3 is now at index 0. Code that
    // removes in a loop must allow for that.
    EXPECT_EQ(3, set.GetInt32(1));
    EXPECT_EQ(2, set.GetInt8(1));
    set.RemoveAll();
    // An empty set still has its header and length byte.
    EXPECT_EQ(2u, set.GetSize());
}

TEST(ParamSetAccessTest, TextAndBytesKeepTheirStoredForm) {
    CParamSet set;
    set.Add(1u, "ab", 2);
    // Null is accepted together with length 0. The cast is needed to choose among the pointer
    // overloads.
    set.Add(1u, static_cast<const char*>(nullptr), 0);
    const unsigned char raw[] = {9, 8};
    set.Add(2u, raw, 2);
    const char* text = nullptr;
    UINT length = 0;
    set.GetString(1, text, length);
    EXPECT_EQ(3u, length);  // the terminating zero counts
    EXPECT_STREQ("ab", text);
    set.GetString(1, text, length, 1);
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0u, length);
    const unsigned char* bytes = nullptr;
    set.GetBytes(2, bytes, length);
    ASSERT_EQ(2u, length);
    EXPECT_EQ(8, bytes[1]);

    set.SetString(1, "xyz", 3, 0);
    set.GetString(1, text, length);
    EXPECT_EQ(4u, length);
    EXPECT_STREQ("xyz", text);
    // Setting empty data keeps the child in the set, as the count of 1 below shows; Remove is the
    // way to take it out.
    set.SetBytes(2, nullptr, 0, 0);
    set.GetBytes(2, bytes, length);
    EXPECT_EQ(nullptr, bytes);
    EXPECT_EQ(2u, set.CountString(1));
    EXPECT_EQ(1u, set.CountBytes(2));
}

TEST(ParamSetAccessTest, InvalidArgumentsAreRefusedAndLeaveTheSetAsItWas) {
    CParamSet set;
    set.Add(1u, 1);
    const std::string before = Serialized(set);
    // Null is refused only because the length is not 0.
    ExpectThrowWithText<std::invalid_argument>([&] { set.Add(1u, static_cast<const char*>(nullptr), 2); },
                                               "pszData is invalid.");
    ExpectThrowWithText<std::invalid_argument>([&] { set.SetString(1, nullptr, 2, 0); }, "pszData is invalid.");
    ExpectThrowWithText<std::invalid_argument>(
        [&] { set.Add(1u, static_cast<const unsigned char*>(nullptr), 1); }, "pData is invalid.");
    ExpectThrowWithText<std::invalid_argument>([&] { set.Add(1u, static_cast<CParamSet*>(nullptr)); },
                                               "pParamSet is invalid.");
    ExpectThrowWithText<std::invalid_argument>([&] { set.SetParamSet(1, nullptr, 0); }, "pParamSet is invalid.");
    // A set that owned itself would be deleted by its own destructor.
    ExpectThrowWithText<std::invalid_argument>([&] { set.Add(1u, &set); },
                                               "pParamSet is invalid.");
    ExpectThrowWithText<std::invalid_argument>([&] { set.Add(32u, 5); }, "Specified tag value exceeds maximum.");
    // Cut to eight bits, 0x101 would be 1, a valid tag. The check therefore has to see the full
    // value.
    ExpectThrowWithText<std::invalid_argument>([&] { set.Add(0x101u, 5); }, "Specified tag value exceeds maximum.");
    auto* nested = new CParamSet(4);
    ExpectThrowWithText<std::invalid_argument>([&] { set.Add(40u, nested); }, "Specified tag value exceeds maximum.");
    // The tag is checked before the nested set is taken over, so it keeps tag 4 and is still the
    // caller's to delete.
    EXPECT_EQ(4, nested->GetTag());
    delete nested;
    EXPECT_EQ(Hex(before), Hex(Serialized(set)));

    // A set it already owns cannot be added a second time.
    auto* child = new CParamSet;
    set.Add(2u, child);
    // With two entries for the same object, the set would delete it twice.
    ExpectThrowWithText<std::invalid_argument>([&] { set.Add(3u, child); }, "pParamSet is invalid.");
    EXPECT_EQ(1u, set.CountParamSet(2));
    EXPECT_EQ(0u, set.CountParamSet(3));
}

TEST(ParamSetAccessTest, NestedSetsAreTakenOverOnAppendAndCopiedOnOverwrite) {
    CParamSet set;
    auto* first = new CParamSet(9);
    first->Add(1u, 1);
    set.SetParamSet(3, first, 0);  // appended: the set owns it now, with tag 3
    EXPECT_EQ(first, set.GetParamSet(3));
    EXPECT_EQ(3, first->GetTag());

    CParamSet replacement(7);
    replacement.Add(1u, 2);
    replacement.Add(1u, 3);
    // The replacement lives on the stack, so taking it over here would end in deleting a local
    // object.
    set.SetParamSet(3, &replacement, 0);  // overwritten: copied, the given one stays the caller's
    // The existing object is filled anew rather than exchanged, so pointers obtained earlier stay
    // valid.
    EXPECT_EQ(first, set.GetParamSet(3));
    EXPECT_EQ(2u, first->CountInt32(1));
    EXPECT_EQ(3, first->GetTag());

    // Assigning a set from its own descendant copies before anything is deleted.
    CParamSet* inner = new CParamSet;
    inner->Add(1u, 42);
    first->Add(2u, inner);
    *first = *inner;
    EXPECT_EQ(1u, first->CountInt32(1));
    EXPECT_EQ(42, first->GetInt32(1));
    // The old children are gone after the assignment, and inner was one of them; its pointer must
    // not be used from here on.
    EXPECT_EQ(0u, first->CountParamSet(2));
    *first = *first;
    // Assigning a set to itself must not delete the children before they are copied.
    EXPECT_EQ(42, first->GetInt32(1));
}

TEST(ParamSetAccessTest, AssignmentKeepsTheTargetsTagAndNames) {
    CParamSet target(5);
    const TagNameRecord names[] = {{0x0A, 0, "One"}};
    target.SetTagNames(names, 1);
    target.Add(2u, 1);
    CParamSet source(1);
    source.Add(1u, 9);
    target = source;
    EXPECT_EQ(5, target.GetTag());
    std::ostringstream dump;
    target.Dump(dump);
    // The full text is compared, so it also shows that the old child with tag 2 is gone and that
    // the copied child is printed under the target's name for 0x0A.
    EXPECT_EQ("Parameter[One | Int32]: (9)", dump.str());
}

TEST(ParamSetAccessTest, TagNamesNeedRecords) {
    CParamSet set;
    const TagNameRecord names[] = {{0x12, 0, "A"}};
    ExpectThrowWithText<std::invalid_argument>([&] { set.SetTagNames(nullptr, 1); }, "pRecords or uCount is invalid.");
    // A count of 0 is refused here, unlike in ValidateDefinition, which accepts null with 0.
    ExpectThrowWithText<std::invalid_argument>([&] { set.SetTagNames(names, 0); }, "pRecords or uCount is invalid.");
}

TEST(ParamSetAccessTest, ValidateDefinitionChecksPresenceRepetitionAndUnknownKinds) {
    // The fields are the header to match, whether it is required and whether it may repeat. The
    // header includes the type: 0x12 = 2 * 8 + 2 does not match an int16 with tag 2.
    const DefinitionRecord rules[] = {
        {0x12, 1, 0},  // tag 2 int32: required, once
        {0x1A, 0, 1},  // tag 3 int32: optional, repeatable
        {0x26, 0, 0},  // tag 4 set: optional
    };
    struct Case {
        const char* name;
        std::vector<std::pair<UINT, int>> int32Children;
        bool withNestedSet;
        bool valid;
    };
    // Tag 2 is present in each case except the one that tests its absence, so a false result comes
    // from the rule under test.
    const Case cases[] = {
        {"required present", {{2, 1}}, false, true},
        {"required missing", {{3, 1}}, false, false},
        {"repeatable twice", {{2, 1}, {3, 1}, {3, 2}}, true, true},
        {"not repeatable twice", {{2, 1}, {2, 2}}, false, false},
        {"kind without rule", {{2, 1}, {5, 1}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CParamSet set;
        for (const auto& [tag, value] : c.int32Children)
            set.Add(tag, value);
        if (c.withNestedSet)
            set.Add(4u, new CParamSet);
        EXPECT_EQ(c.valid, set.ValidateDefinition(rules, 3));
    }

    CParamSet empty, nonEmpty;
    nonEmpty.Add(2u, 1);
    EXPECT_TRUE(empty.ValidateDefinition(nullptr, 0));
    // Without rules each child is of an unknown kind, so only an empty set passes.
    EXPECT_FALSE(nonEmpty.ValidateDefinition(rules, 0));
    ExpectThrowWithText<std::invalid_argument>([&] { nonEmpty.ValidateDefinition(nullptr, 1); },
                                               "Invalid pRecords or uCount definition.");
}

namespace {
// Reports itself as invalid whatever it contains, to show that the parent's validation calls the
// virtual IsValid of its nested sets.
class RefusingSet : public CParamSet {
public:
    bool IsValid() const override { return false; }
};
}  // namespace

TEST(ParamSetAccessTest, ValidateDefinitionAsksNestedSetsWhetherTheyAreValid) {
    const DefinitionRecord rules[] = {{0x26, 1, 0}};
    CParamSet set;
    set.Add(4u, new RefusingSet);
    // The required set is present and occurs once, so the rule itself is met and only IsValid can
    // cause the false. The plain set below passes the same rule.
    EXPECT_FALSE(set.ValidateDefinition(rules, 1));
    CParamSet plain;
    plain.Add(4u, new CParamSet);
    EXPECT_TRUE(plain.ValidateDefinition(rules, 1));
}
