#pragma once
// A small XML document model with its own parser and writer. It is not a conforming XML
// processor: it knows elements, attributes, text, comments and the references of an entity
// table; it skips processing instructions and declarations and has no namespaces, CDATA
// sections or numeric character references. The PrintTicket code and the component-version
// record rely on its exact rules, so they are kept even where a real XML parser would differ
// (for example only the space character separates attributes, and an element's value is its
// last non-empty text run).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

// One entry of an entity table: the character and the reference text that stands for it.
struct XEntity {
    WCHAR character;
    WCHAR reference[10];  // at most 9 characters and a terminator
    INT referenceLength;  // characters of reference
};

// An ordered table of entities; the order decides which entry wins when decoding. The table
// does not own its entries (they are normally a static array), so it can be built at compile
// time and is safe to share between threads.
class XEntityTable {
public:
    constexpr XEntityTable(const XEntity* entries, std::size_t count) : m_entries(entries), m_count(count) {}

    // Copy of the text with every character that has an entry replaced by its reference.
    std::u16string EscapeText(std::u16string_view text) const;
    std::u16string EscapeText(const WCHAR* text) const;  // null gives an empty result
    // Copy of the text with references replaced by their characters; anything else is copied.
    std::u16string UnescapeText(std::u16string_view text) const;
    std::u16string UnescapeText(const WCHAR* text) const;  // null gives an empty result

    std::size_t GetCount() const { return m_count; }
    const XEntity& GetAt(std::size_t index) const { return m_entries[index]; }

private:
    const XEntity* m_entries;
    std::size_t m_count;
};

// The five references "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" in this order.
extern const XEntityTable XDefaultEntities;

// What the parser is told and where it reports its first error.
struct XParseContext {
    bool trimValues = false;        // cut spaces and tabs around element texts and attribute values
    bool decodeReferences = true;   // decode references in texts and values with entityTable
    const XEntityTable* entityTable = &XDefaultEntities;  // not owned; may be null
    bool error = false;             // set by the first error
    const WCHAR* errorPosition = nullptr;  // where in the parsed text the first error was found
    DWORD errorCode = 0;            // 1 to 5, see XNode::Load
    std::u16string errorText;       // formatted message of the first error
    // A further character that, like U+0001, is dropped from values and makes the one after it
    // literal (it then ends no run); 0 for none.
    WCHAR escapeChar = 0;
    // When set, a closing tag whose name differs from its element's still closes the element: the
    // error 3 is recorded and parsing goes on after the tag instead of stopping.
    bool forceParse = false;
};
// The name the PrintTicket code knows the parse options by.
using XParseInfo = XParseContext;

// The parse context that callers without their own use. Each thread has its own, so that
// parses on several threads (the PrintTicket code runs on worker threads) never share the
// error fields; nothing in the system reads them.
extern thread_local XParseContext XDefaultParseContext;

// How XNode::GetXML writes. A write never changes the options it is given: the nesting depth is
// kept by the writer itself, so one options object can serve any number of threads at once.
struct XWriteOptions {
    bool lineBreaks = true;    // each element on a new line, nested elements indented by two spaces
    bool escapeValues = true;  // write texts and values with references from entityTable
    const XEntityTable* entityTable = &XDefaultEntities;  // not owned; may be null
    INT indentLevel = 0;       // nesting depth of the element written first
};

extern const XWriteOptions XDefaultWriteOptions;
// The name the PrintTicket code knows the write options by.
using XDispOpt = XWriteOptions;

class XNode;

// One attribute of an element.
class XAttr {
public:
    XAttr() = default;
    XAttr(const XAttr&) = delete;
    XAttr& operator=(const XAttr&) = delete;

    // name='value' followed by one space; the value escaped when the options say so.
    std::u16string GetXML(const XWriteOptions& options) const;

    XNode* GetParent() const { return m_parent; }

    std::u16string name;
    std::u16string value;

private:
    friend class XNode;
    XNode* m_parent = nullptr;
};

using XNodes = std::vector<XNode*>;

// One element. A node owns its children and attributes; destroying it destroys its subtree.
// Pointers handed out by the queries are borrowed and stay valid until the owning node is
// changed or destroyed. Names are compared exactly (case-sensitive); an index at or past the
// count gives null.
class XNode {
public:
    // Documents nested deeper than this are refused with error 5, so that hostile input cannot
    // exhaust the stack (the parser recurses once per level).
    static constexpr int kMaxDepth = 256;

    XNode() = default;
    ~XNode();
    XNode(const XNode&) = delete;
    XNode& operator=(const XNode&) = delete;

    // Parses one element from NUL-terminated text into this node and returns the position just
    // after it, or null. Former children and attributes are destroyed first; the name and value
    // stay until the parse overwrites them. On an error the tree built so far stays in place and
    // the first error is recorded in the context: 1 "Element must be closed.", 2 "... must be
    // closed with </...>", 3 "'<a> ... </b>' is not wel-formed.", 4 attribute and allocation
    // errors, 5 nesting deeper than kMaxDepth. A null context parses like a fresh one and
    // records nothing. The text is read only up to its terminator.
    const WCHAR* Load(const WCHAR* text, XParseContext* context = &XDefaultParseContext);

    // The element and its subtree as text.
    std::u16string GetXML(const XWriteOptions& options = XDefaultWriteOptions) const;

    XNode* GetChild(std::u16string_view name) const;
    XNode* GetChildAt(std::size_t index) const;
    std::size_t GetChildCount() const { return m_children.size(); }
    XNodes GetChildren() const;  // the nodes stay owned by this node
    XNodes GetChildrenByName(std::u16string_view name) const;
    // exact false compares names without regard to case.
    XNodes GetChildrenByName(std::u16string_view name, bool exact) const;
    const WCHAR* GetChildValue(std::u16string_view name) const;  // null when there is no such child
    XAttr* GetChildAttr(std::u16string_view childName, std::u16string_view attrName) const;
    const WCHAR* GetChildAttrValue(std::u16string_view childName, std::u16string_view attrName) const;

    XAttr* GetAttr(std::u16string_view name) const;
    XAttr* GetAttr(std::u16string_view name, bool exact) const;  // exact false: without regard to case
    XAttr* GetAttrAt(std::size_t index) const;
    std::size_t GetAttrCount() const { return m_attrs.size(); }
    const WCHAR* GetAttrValue(std::u16string_view name) const;  // null when there is no such attribute

    // New unattached node or attribute; a null name or value counts as empty.
    static std::unique_ptr<XNode> CreateNode(const WCHAR* name, const WCHAR* value);
    static std::unique_ptr<XAttr> CreateAttr(const WCHAR* name, const WCHAR* value);

    XNode* AppendChild(const WCHAR* name, const WCHAR* value);
    XNode* AppendChild(std::unique_ptr<XNode> node);  // takes ownership
    XAttr* AppendAttr(const WCHAR* name, const WCHAR* value);
    XAttr* AppendAttr(std::unique_ptr<XAttr> attr);  // takes ownership

    // Destroys every child and attribute; the name and value stay.
    void Clear();

    // False, changing nothing, when the node is not one of this node's children.
    bool RemoveChild(XNode* node);
    bool RemoveAttr(XAttr* attr);
    // Removes without destroying and hands ownership to the caller; null when not held here.
    std::unique_ptr<XNode> DetachChild(XNode* node);
    std::unique_ptr<XAttr> DetachAttr(XAttr* attr);

    XNode* GetParent() const { return m_parent; }

    std::u16string name;
    std::u16string value;

private:
    const WCHAR* LoadAt(const WCHAR* text, XParseContext* context, int depth);
    const WCHAR* LoadAttributes(const WCHAR* position, XParseContext* context);
    void WriteTo(std::u16string& out, const XWriteOptions& options, INT level) const;

    XNode* m_parent = nullptr;
    std::vector<std::unique_ptr<XNode>> m_children;
    std::vector<std::unique_ptr<XAttr>> m_attrs;
};

// EscapeText / UnescapeText with XDefaultEntities.
std::u16string XEscape(const WCHAR* text);
std::u16string XUnescape(const WCHAR* text);
