// The framework archive: string length prefixes, object framing and refusal of malformed data.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/framework/Archive.h"
#include "platform/framework/MemFile.h"

namespace {

// Writes its four-byte value as its only data, and on loading also keeps the schema number the
// archive reports, so a test can compare it with the one declared below.
class CTestItem : public CSerialObject {
    KV_DECLARE_SERIAL(CTestItem)
public:
    DWORD value = 0;
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar << value;
        } else {
            schemaSeen = ar.GetObjectSchema();
            ar >> value;
        }
    }
    UINT schemaSeen = 0;
};

// Has no data of its own, so an archive of it consists of tags alone. That lets the long tag test
// look for an exact run of bytes at the end of the file.
class CFixedItem : public CSerialObject {
    KV_DECLARE_SERIAL(CFixedItem)
public:
    void Serialize(CArchive&) override {}
};

}  // namespace

// The flag lets the class load objects of other schemas, while the plain number 3 is what goes
// into the stream (0x03, 0x00 in the framing test). CFixedItem lacks the flag, so data with a
// schema other than 2 is refused.
KV_IMPLEMENT_SERIAL(CTestItem, VERSIONABLE_SCHEMA | 3)
KV_IMPLEMENT_SERIAL(CFixedItem, 2)

namespace {

std::vector<BYTE> Bytes(const CMemFile& file) {
    return std::vector<BYTE>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Writing leaves the position at the end, so the file must be rewound before an archive can load
// from it.
void Load(CMemFile& file, const std::vector<BYTE>& bytes) {
    file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    file.SeekToBegin();
}

// Runs one read over the given bytes and turns the outcome into a cause that a test can compare; a
// read that succeeds gives none.
int ArchiveCause(const std::vector<BYTE>& bytes, const std::function<void(CArchive&)>& read) {
    CMemFile file;
    Load(file, bytes);
    CArchive ar(&file, CArchive::load);
    try {
        read(ar);
    } catch (CArchiveException* e) {
        // The framework throws exceptions by pointer, and Delete may free the object, so the cause
        // is copied first.
        const int cause = e->m_cause;
        e->Delete();
        return cause;
    }
    return CArchiveException::none;
}

}  // namespace

TEST(ArchiveTest, TextLengthPrefixesFollowTheFrameworkRules) {
    struct Case {
        size_t length;
        std::vector<BYTE> prefix;
    };
    // After the marker FF FE FF the length takes one byte up to 254. From 255 an FF comes first
    // and two bytes follow, so 255 is FF, FF 00. From 0xFFFE on, FF FF FF precedes a four-byte
    // length. The cases sit on both sides of each step.
    const Case cases[] = {
        {0, {0xFF, 0xFE, 0xFF, 0x00}},
        {254, {0xFF, 0xFE, 0xFF, 0xFE}},
        {255, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        CMemFile file;
        std::u16string text(c.length, u'\u00e9');
        {
            // The archive buffers its output, so it must go out of scope before the file's bytes
            // are examined.
            CArchive ar(&file, CArchive::store);
            ar << text;
        }
        const auto bytes = Bytes(file);
        // Each character takes two bytes: 254 characters after a four-byte prefix make 512. A
        // failure stops here, since the next check slices the prefix off the front.
        ASSERT_EQ(c.prefix.size() + 2 * c.length, bytes.size()) << c.length;
        EXPECT_EQ(c.prefix, std::vector<BYTE>(bytes.begin(), bytes.begin() + c.prefix.size())) << c.length;
        if (c.length > 0) {
            // U+00E9 is stored low byte first, as E9 00.
            EXPECT_EQ(0xE9, bytes[c.prefix.size()]);
            EXPECT_EQ(0x00, bytes[c.prefix.size() + 1]);
        }
        file.SeekToBegin();
        CArchive in(&file, CArchive::load);
        std::u16string back;
        in >> back;
        EXPECT_EQ(text, back);
    }
}

TEST(ArchiveTest, SingleByteTextsAreReadInTheAnsiCodePage) {
    CMemFile file;
    // Without the Unicode marker the count is in single bytes. The first text has the one-byte
    // count 3; the second has FF and the two-byte count 4, a longer form than needed that must be
    // read all the same.
    Load(file, {0x03, 'a', 0x80, 'c', 0xFF, 0x04, 0x00, 'w', 'x', 'y', 'z'});
    CArchive ar(&file, CArchive::load);
    std::u16string first, second;
    ar >> first >> second;
    EXPECT_EQ(u"a\u20acc", first);  // 0x80 is the euro sign in Windows-1252
    EXPECT_EQ(u"wxyz", second);
}

TEST(ArchiveTest, MalformedDataThrowsArchiveExceptionsWithoutReadingPastTheEnd) {
    auto readText = [](CArchive& ar) {
        std::u16string s;
        ar >> s;
    };
    // Announced lengths beyond the data, including one that would ask for gigabytes.
    EXPECT_EQ(CArchiveException::endOfFile, ArchiveCause({0xFF, 0xFE, 0xFF, 0x05, 'a', 0}, readText));
    // The four-byte length reads as 0x7FFFFFFF characters. It is refused for its size, with
    // another cause than data that merely ends early.
    EXPECT_EQ(CArchiveException::genericException,
              ArchiveCause({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, readText));
    EXPECT_EQ(CArchiveException::endOfFile, ArchiveCause({0xFF, 0xFE}, readText));
    auto readObject = [](CArchive& ar) { delete ar.ReadObject(nullptr); };
    // FF FF announces a new class, followed by its schema 1, the name length 4 and the name. No
    // class called None is registered.
    EXPECT_EQ(CArchiveException::badClass, ArchiveCause({0xFF, 0xFF, 1, 0, 4, 0, 'N', 'o', 'n', 'e'}, readObject));
    // The tag 0x8001 refers to class index 1 before any class has been read. In the next check the
    // tag 5 does the same with an object index.
    EXPECT_EQ(CArchiveException::badIndex, ArchiveCause({0x01, 0x80}, readObject));
    EXPECT_EQ(CArchiveException::badIndex, ArchiveCause({0x05, 0x00}, readObject));
    // The data claims schema 1, but CFixedItem is registered with 2 and is not versionable.
    EXPECT_EQ(CArchiveException::badSchema,
              ArchiveCause({0xFF, 0xFF, 1, 0, 10, 0, 'C', 'F', 'i', 'x', 'e', 'd', 'I', 't', 'e', 'm'}, readObject));
    // The class and schema are right, yet only two of the value's four bytes follow, so the
    // failure comes from within Serialize.
    EXPECT_EQ(CArchiveException::endOfFile, ArchiveCause({0xFF, 0xFF, 3, 0, 9, 0, 'C', 'T', 'e', 's', 't', 'I',
                                                           't', 'e', 'm', 1, 2},
                                                          readObject));
}

TEST(ArchiveTest, ObjectsAreFramedWithClassTagsAndReferences) {
    CMemFile file;
    CTestItem a, b;
    a.value = 0x11223344;
    b.value = 5;
    {
        CArchive ar(&file, CArchive::store);
        ar.WriteObject(&a);
        ar.WriteObject(&b);
        ar.WriteObject(&a);
        ar.WriteObject(nullptr);
    }
    // Classes and objects share one numbering from 1: the class is 1, a is 2 and b is 3. The
    // second object therefore names its class by 0x8001, the repeated a is just the index 2, and
    // null is 0.
    const std::vector<BYTE> expected = {0xFF, 0xFF, 0x03, 0x00, 0x09, 0x00, 'C', 'T', 'e', 's', 't', 'I', 't', 'e',
                                        'm', 0x44, 0x33, 0x22, 0x11,
                                        0x01, 0x80, 0x05, 0x00, 0x00, 0x00,  // class index 1
                                        0x02, 0x00,                          // object index 2
                                        0x00, 0x00};
    EXPECT_EQ(expected, Bytes(file));
    file.SeekToBegin();
    CArchive in(&file, CArchive::load);
    std::unique_ptr<CSerialObject> first(in.ReadObject(RUNTIME_CLASS(CTestItem)));
    std::unique_ptr<CSerialObject> second(in.ReadObject(RUNTIME_CLASS(CTestItem)));
    // A repeated reference gives back the object already loaded. It stays a raw pointer because
    // first owns it, and a second owner would delete it twice.
    CSerialObject* again = in.ReadObject(RUNTIME_CLASS(CTestItem));
    EXPECT_EQ(first.get(), again);
    EXPECT_EQ(nullptr, in.ReadObject(nullptr));
    EXPECT_EQ(0x11223344u, static_cast<CTestItem*>(first.get())->value);
    EXPECT_EQ(3u, static_cast<CTestItem*>(first.get())->schemaSeen);
    EXPECT_EQ(3u, static_cast<CTestItem*>(second.get())->schemaSeen);
    EXPECT_EQ(5u, static_cast<CTestItem*>(second.get())->value);
}

TEST(ArchiveTest, ClassIndicesFromTheBigRangeUseTheLongTag) {
    // Class 1 and objects 2 to 0x7FFE put the next class at index 0x7FFF, the first of the long form.
    CMemFile file;
    // 0x7FFD objects numbered from 2 end at 0x7FFE.
    std::vector<CTestItem> items(0x7FFD);
    CFixedItem fixed, fixedAgain;
    {
        CArchive ar(&file, CArchive::store);
        for (auto& item : items) ar.WriteObject(&item);
        ar.WriteObject(&fixed);       // class index 0x7FFF, object 0x8000
        ar.WriteObject(&fixedAgain);  // refers to the class by the long tag
    }
    const auto bytes = Bytes(file);
    // The long form is the marker 0x7FFF followed by four bytes, here 0x80007FFF: index 0x7FFF
    // with the top bit marking a class. CFixedItem writes no data, so these six bytes end the
    // file.
    const std::vector<BYTE> tail = {0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x80};
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(tail, std::vector<BYTE>(bytes.end() - tail.size(), bytes.end()));
    file.SeekToBegin();
    CArchive in(&file, CArchive::load);
    // The items can be deleted while loading goes on, because no later tag refers back to one of
    // them.
    for (size_t i = 0; i < items.size(); ++i) delete in.ReadObject(RUNTIME_CLASS(CTestItem));
    std::unique_ptr<CSerialObject> one(in.ReadObject(RUNTIME_CLASS(CFixedItem)));
    std::unique_ptr<CSerialObject> two(in.ReadObject(RUNTIME_CLASS(CFixedItem)));
    // Only the class is shared through the tag; each read makes an object of its own.
    EXPECT_NE(one.get(), two.get());
}
