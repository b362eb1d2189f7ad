/*
 * Checks the XML node tree in both directions: text parsed into nodes and attributes, and trees
 * written back as text, along with editing and escaping. Load returns the position after the
 * element, or null when it gets no complete element, and the context passed to it receives the
 * first error. A context that already holds an error keeps it, so most cases start with a fresh
 * one. The writing cases compare GetXML with exact strings, so every blank and line break in the
 * layout counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/Xml.h"

namespace {

struct Parsed {
    XNode node;
    XParseContext context;
    const WCHAR* end = nullptr;
};

// The end pointer points into the caller's text, so that text must live as long as the pointer is
// used.
void Parse(Parsed& p, const WCHAR* text) { p.end = p.node.Load(text, &p.context); }

TEST(XmlParseTest, EmptyElementReturnsPositionAfterIt) {
    Parsed p;
    const WCHAR* text = u"<a/>rest";
    Parse(p, text);
    EXPECT_EQ(p.node.name, u"a");
    EXPECT_EQ(p.node.GetAttrCount(), 0u);
    EXPECT_EQ(p.node.GetChildCount(), 0u);
    EXPECT_EQ(p.end, text + 4);
    EXPECT_FALSE(p.context.error);
}

TEST(XmlParseTest, ReadsAttributesInAllThreeForms) {
    Parsed p;
    // The forms are quoted with either quote sign, unquoted, and a bare name. The bare w gets an
    // empty value, while an attribute that is absent gives null, so callers can tell the two
    // apart.
    Parse(p, u"<a x='1' y=\"2\" z=3 w v=4>t</a>");
    ASSERT_NE(p.end, nullptr);
    ASSERT_EQ(p.node.GetAttrCount(), 5u);
    const char16_t* names[] = {u"x", u"y", u"z", u"w", u"v"};
    const char16_t* values[] = {u"1", u"2", u"3", u"", u"4"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p.node.GetAttrAt(i)->name, names[i]);
        EXPECT_EQ(p.node.GetAttrAt(i)->value, values[i]);
        EXPECT_EQ(p.node.GetAttrAt(i)->GetParent(), &p.node);
    }
    EXPECT_EQ(std::u16string(p.node.GetAttrValue(u"w")), u"");
    EXPECT_EQ(p.node.GetAttrValue(u"missing"), nullptr);
}

TEST(XmlParseTest, ValueIsTheLastNonEmptyTextRun) {
    Parsed last;
    Parse(last, u"<a>x<b/>y</a>");
    EXPECT_EQ(last.node.value, u"y");
    Parsed kept;
    // The run after b is empty and does not overwrite "x", whereas the "y" in the case above
    // replaced it.
    Parse(kept, u"<a>x<b/></a>");
    EXPECT_EQ(kept.node.value, u"x");
    Parsed comment;  // text after a comment inside an element is skipped with it
    Parse(comment, u"<a>x<!-- c -->y</a>");
    EXPECT_EQ(comment.node.value, u"x");
    EXPECT_EQ(comment.node.GetChildCount(), 0u);
}

TEST(XmlParseTest, DecodesTableReferencesOnly) {
    Parsed p;
    // Only references found in the entity table are decoded. The numeric &#65; is not in it and
    // stays as written, instead of becoming "A".
    Parse(p, u"<a v='&quot;&#65;'>&lt;&amp;&#65;</a>");
    EXPECT_EQ(p.node.value, u"<&&#65;");
    EXPECT_EQ(p.node.GetAttr(u"v")->value, u"\"&#65;");
    XParseContext raw;
    raw.decodeReferences = false;
    XNode node;
    node.Load(u"<a>&lt;</a>", &raw);
    EXPECT_EQ(node.value, u"&lt;");
}

TEST(XmlParseTest, ReportsTheFirstError) {
    // An unclosed element is named in the message only while it has no child: "<a>text" reports
    // "a", but once b has been read the message says "it". Messages are compared whole, down to
    // the trailing blank of the one for code 4.
    struct Case {
        const char16_t* text;
        DWORD code;
        const char16_t* message;
    } cases[] = {
        {u"<a></b>", 3, u"'<a> ... </b>' is not wel-formed."},
        {u"<a/ >", 1, u"Element must be closed."},
        {u"<a>text", 2, u"a must be closed with </a>"},
        {u"<a><b/>text", 2, u"it must be closed with </a>"},
        {u"<a><b>1</b>", 2, u"it must be closed with </a>"},
        {u"<a", 0, u""},  // the input ends inside a start tag: null without an error
        {u"<a ", 0, u""},
        {u"<a b>", 4, u"<a> attribute has error "},
        {u"<a x='1", 0, u""},
        {u"<!-- open", 0, u""},
        {u"no element", 0, u""},
    };
    for (const auto& c : cases) {
        Parsed p;
        Parse(p, c.text);
        EXPECT_EQ(p.end, nullptr);
        EXPECT_EQ(p.context.errorCode, c.code);
        EXPECT_EQ(p.context.errorText, c.message);
        // A null result alone does not mean malformed input: code 0 with no error stands for input
        // that ended early or held no element.
        EXPECT_EQ(p.context.error, c.code != 0);
    }
}

TEST(XmlParseTest, KeepsOnlyTheFirstErrorAndTheTreeBuiltSoFar) {
    Parsed p;
    Parse(p, u"<a><b/><c></d></a>");
    EXPECT_EQ(p.end, nullptr);
    EXPECT_EQ(p.context.errorCode, 3u);
    EXPECT_EQ(p.context.errorText, u"'<c> ... </d>' is not wel-formed.");
    EXPECT_EQ(p.node.GetChildCount(), 2u);  // b and the failing, already named c
    p.node.Load(u"<a/ >", &p.context);
    EXPECT_EQ(p.context.errorCode, 3u);  // a later error leaves the first alone
}

TEST(XmlParseTest, SkipsDeclarationsAndComments) {
    Parsed p;
    Parse(p, u"<?xml version='1.0'?><!DOCTYPE x><!-- note --><a/>");
    EXPECT_EQ(p.node.name, u"a");
    EXPECT_NE(p.end, nullptr);
}

TEST(XmlParseTest, OnlySpacesSeparateInsideTags) {
    Parsed closing;
    Parse(closing, u"<a><b>1</b ></a >");
    ASSERT_NE(closing.end, nullptr);
    EXPECT_EQ(closing.node.value, u">");  // the ">" after the blank is text of a
    EXPECT_EQ(closing.node.GetChildValue(u"b"), std::u16string(u"1"));
    Parsed tab;
    // A tab does not end the name, so everything up to the slash becomes part of it and no
    // attribute is read.
    Parse(tab, u"<a\tx='1'/>");
    EXPECT_EQ(tab.node.name, u"a\tx='1'");
}

TEST(XmlParseTest, TrimsWhenAskedAndTakesLiteralCharacters) {
    XParseContext trim;
    trim.trimValues = true;
    XNode node;
    node.Load(u"<a v=' 1\t'> t </a>", &trim);
    EXPECT_EQ(node.value, u"t");
    EXPECT_EQ(node.GetAttr(u"v")->value, u"1");
    XNode literal;
    // U+0001 makes the character after it literal and is dropped itself, so the quote does not end
    // the attribute and the less-than sign does not start a tag. The null context is accepted.
    literal.Load(u"<a v='x\x01'y'>1\x01<2</a>", nullptr);
    EXPECT_EQ(literal.value, u"1<2");
    EXPECT_EQ(literal.GetAttr(u"v")->value, u"x'y");
}

TEST(XmlParseTest, RefusesNestingBeyondTheLimit) {
    std::u16string deep;
    // The loop runs kMaxDepth + 1 times, one level too many. No end tags are needed, because the
    // depth error comes before the missing ends are noticed.
    for (int i = 0; i <= XNode::kMaxDepth; ++i) deep += u"<a>";
    Parsed p;
    Parse(p, deep.c_str());
    EXPECT_EQ(p.end, nullptr);
    EXPECT_EQ(p.context.errorCode, 5u);
}

TEST(XmlWriteTest, WritesTheDocumentedLayout) {
    XNode a;
    a.name = u"a";
    a.AppendAttr(u"x", u"1");
    a.AppendChild(u"b", u"t");
    a.AppendChild(u"c", nullptr);
    // Each element starts on a new line, the root included, with two blanks for each level. A
    // blank follows the attributes, and a child with a null value is written as an empty element.
    EXPECT_EQ(a.GetXML(XDefaultWriteOptions), u"\r\n<a x='1' >\r\n  <b>t</b>\r\n  <c/>\r\n</a>");
    XWriteOptions flat;
    flat.lineBreaks = false;
    EXPECT_EQ(a.GetXML(flat), u"<a x='1' ><b>t</b><c/></a>");
    XNode empty;
    empty.name = u"e";
    empty.AppendAttr(u"k", u"v");
    EXPECT_EQ(empty.GetXML(flat), u"<e k='v' />");
}

TEST(XmlWriteTest, EscapesValuesAndWritesTheValueAfterChildren) {
    XNode a;
    a.name = u"a";
    a.value = u"1<2";
    a.AppendAttr(u"q", u"it's");
    EXPECT_EQ(a.GetXML(), u"\r\n<a q='it&apos;s' >1&lt;2</a>");
    a.AppendChild(u"b", nullptr);
    // Without children the value sits between the tags; with children it gets a line of its own
    // after them, indented like a child.
    EXPECT_EQ(a.GetXML(), u"\r\n<a q='it&apos;s' >\r\n  <b/>\r\n  1&lt;2\r\n</a>");
}

TEST(XmlWriteTest, RoundTripsADocumentWithEntities) {
    XNode root;
    root.name = u"Doc";
    // The title holds all five characters that get escaped, so the round trip covers the whole
    // default table.
    root.AppendAttr(u"title", u"Tom & \"Jerry\" <'s>");
    XNode* item = root.AppendChild(u"Item", u"a<b>&c");
    item->AppendAttr(u"n", u"1");
    XNode* inner = item->AppendChild(u"Inner", nullptr);
    inner->AppendChild(u"Leaf", u"'quoted'");
    // Written without line breaks: the parser keeps the blanks between elements as text, so only
    // the flat form reads back to the same tree.
    XWriteOptions flat;
    flat.lineBreaks = false;
    const std::u16string text = root.GetXML(flat);

    XNode back;
    XParseContext context;
    ASSERT_NE(back.Load(text.c_str(), &context), nullptr) << context.errorCode;
    EXPECT_FALSE(context.error);
    EXPECT_EQ(back.GetXML(flat), text);
    EXPECT_EQ(back.GetXML(), root.GetXML());
    EXPECT_EQ(back.GetAttrValue(u"title"), std::u16string(u"Tom & \"Jerry\" <'s>"));
    ASSERT_NE(back.GetChild(u"Item"), nullptr);
    EXPECT_EQ(back.GetChild(u"Item")->GetChild(u"Inner")->GetChildValue(u"Leaf"), std::u16string(u"'quoted'"));
}

TEST(XmlWriteTest, SharedOptionsAreSafeAcrossThreads) {
    XNode root;
    root.name = u"r";
    root.AppendChild(u"c", nullptr)->AppendChild(u"d", u"v");
    const std::u16string expected = root.GetXML();
    XWriteOptions flatOptions;
    flatOptions.lineBreaks = false;
    const std::u16string flat = root.GetXML(flatOptions);
    std::vector<std::thread> threads;
    // Each thread counts only in its own element, so no lock is needed, and the counts are read
    // after the join.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index t is copied because the loop goes on changing it. The rest is shared by
        // reference and stays alive until the join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                XNode parsed;
                parsed.Load(flat.c_str());  // the per-thread default context
                if (parsed.GetXML(XDefaultWriteOptions) != expected) ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // Writing nested elements must not leave its indentation in the shared options, or threads
    // would disturb each other's layout.
    EXPECT_EQ(XDefaultWriteOptions.indentLevel, 0);
}

TEST(XmlEditTest, QueriesAndEditsRespectOwnership) {
    XNode a;
    a.name = u"a";
    XNode* b1 = a.AppendChild(u"b", u"1");
    a.AppendChild(u"c", nullptr);
    XNode* b2 = a.AppendChild(u"b", u"2");
    EXPECT_EQ(a.GetChild(u"b"), b1);
    EXPECT_EQ(a.GetChild(u"B"), nullptr);
    EXPECT_EQ(a.GetChildrenByName(u"b"), (XNodes{b1, b2}));
    EXPECT_EQ(a.GetChildAt(a.GetChildCount()), nullptr);
    EXPECT_EQ(b2->GetParent(), &a);

    XNode other;
    XNode* foreign = other.AppendChild(u"x", nullptr);
    EXPECT_FALSE(a.RemoveChild(foreign));
    EXPECT_EQ(other.GetChildCount(), 1u);
    EXPECT_EQ(a.GetChildCount(), 3u);

    // Ownership passes to the returned pointer, so b1 stays valid without a parent. RemoveChild
    // returns only a success flag, so b2 must not be used after it.
    auto detached = a.DetachChild(b1);
    ASSERT_EQ(detached.get(), b1);
    EXPECT_EQ(detached->GetParent(), nullptr);
    EXPECT_TRUE(a.RemoveChild(b2));
    EXPECT_EQ(a.GetChildCount(), 1u);

    XAttr* attr = a.AppendAttr(u"k", u"v");
    EXPECT_EQ(a.GetChildAttrValue(u"c", u"k"), nullptr);
    EXPECT_TRUE(a.RemoveAttr(attr));
    EXPECT_FALSE(a.RemoveAttr(attr));
}

TEST(XmlParseTest, ParseInfoDefaultsAndItsEscapeAndForceOptions) {
    const XParseInfo fresh;
    EXPECT_FALSE(fresh.trimValues);
    EXPECT_TRUE(fresh.decodeReferences);
    EXPECT_EQ(fresh.entityTable, &XDefaultEntities);
    EXPECT_EQ(fresh.escapeChar, u'\0');
    EXPECT_FALSE(fresh.forceParse);

    // An own escape character keeps a less-than sign or a quote in a value, beside U+0001.
    XParseInfo escaping;
    escaping.escapeChar = u'\\';
    XNode escaped;
    // Both escapes work side by side: in 1\<2, U+0001, <3 each marked less-than sign stays in the
    // value and the markers vanish, giving 1<2<3.
    ASSERT_NE(escaped.Load(u"<a v='x\\'y'>1\\<2\x01<3</a>", &escaping), nullptr);
    EXPECT_EQ(escaped.value, u"1<2<3");
    EXPECT_EQ(escaped.GetAttrValue(u"v"), std::u16string(u"x'y"));
    XNode plain;  // without it a backslash is an ordinary character
    plain.Load(u"<a>1\\2</a>", nullptr);
    EXPECT_EQ(plain.value, u"1\\2");

    // Forced parsing records the mismatched end tag but takes it as the element's end.
    XParseInfo forced;
    forced.forceParse = true;
    XNode tolerant;
    const WCHAR* text = u"<a><b>1</c><d/></a>";
    const WCHAR* end = tolerant.Load(text, &forced);
    // All 19 characters are consumed: 3 + 3 + 1 + 4 + 4 + 4. The error is still recorded, so with
    // forceParse a non-null result does not prove the input was well formed.
    EXPECT_EQ(end, text + 19);
    EXPECT_TRUE(forced.error);
    EXPECT_EQ(forced.errorCode, 3u);
    EXPECT_EQ(forced.errorText, u"'<b> ... </c>' is not wel-formed.");
    ASSERT_EQ(tolerant.GetChildCount(), 2u);
    EXPECT_EQ(tolerant.GetChildAt(1)->name, u"d");
}

TEST(XmlEditTest, ClearAndNameLookupsWithoutCase) {
    XNode a;
    ASSERT_NE(a.Load(u"<a Key='1' key='2'><B/><b/><c/></a>", nullptr), nullptr);
    EXPECT_EQ(a.GetAttr(u"key", true)->value, u"2");
    EXPECT_EQ(a.GetAttr(u"KEY", false)->value, u"1");  // the first in document order
    EXPECT_EQ(a.GetAttr(u"KEY", true), nullptr);
    EXPECT_EQ(a.GetChildrenByName(u"b", false), (XNodes{a.GetChildAt(0), a.GetChildAt(1)}));
    EXPECT_EQ(a.GetChildrenByName(u"b", true), (XNodes{a.GetChildAt(1)}));

    a.value = u"v";
    // Clear drops children and attributes but keeps the name and the value, so the node can be
    // filled again.
    a.Clear();
    EXPECT_EQ(a.GetChildCount(), 0u);
    EXPECT_EQ(a.GetAttrCount(), 0u);
    EXPECT_EQ(a.name, u"a");
    EXPECT_EQ(a.value, u"v");
    const XDispOpt& options = XDefaultWriteOptions;
    EXPECT_EQ(a.GetXML(options), u"\r\n<a>v</a>");
}

TEST(XmlEscapeTest, EscapesAndUnescapesWithTheDefaultTable) {
    EXPECT_EQ(XEscape(u"<a href=\"x\">&'"), u"&lt;a href=&quot;x&quot;&gt;&amp;&apos;");
    // One pass only: &amp;lt; becomes &lt; and is not decoded a second time. Unknown and numeric
    // references stay as they are.
    EXPECT_EQ(XUnescape(u"&lt;&amp;lt;&unknown;&#10;"), u"<&lt;&unknown;&#10;");
    EXPECT_EQ(XEscape(nullptr), u"");
    EXPECT_EQ(XUnescape(nullptr), u"");
}

}  // namespace
