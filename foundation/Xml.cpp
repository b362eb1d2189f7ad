/*
 * Parses XML text in memory into a tree of XNode objects and writes such a tree back as text.
 * Parsing recurses once per element: each LoadAt call returns the position where its caller goes
 * on, or null to stop the whole load, and what was read until then stays in the tree. Values are
 * trimmed, freed of escapes and decoded on the way in, and encoded again on the way out. A node
 * owns its children and attributes; lookups lend plain pointers, while the detach methods hand
 * ownership to the caller.
 */
#include "foundation/Xml.h"

#include <algorithm>
#include <new>

#include "platform/text.h"

namespace {

// The number is the length of the reference in characters. Matching and writing rely on it, so it
// must agree with the text: &quot; has 6.
constexpr XEntity kDefaultEntities[] = {
    {u'&', u"&amp;", 5}, {u'"', u"&quot;", 6}, {u'\'', u"&apos;", 6}, {u'<', u"&lt;", 4}, {u'>', u"&gt;", 4},
};

// In values this character is dropped and the one after it is taken literally, so a writer can
// keep a less-than sign or a quote inside a value without ending it.
constexpr WCHAR kLiteralNext = 0x0001;

const WCHAR* FindChar(const WCHAR* p, WCHAR c) {
    for (; *p != 0; ++p) {
        if (*p == c) return p;
    }
    return nullptr;
}

// First of the given characters, or null at the terminator.
const WCHAR* FindAny(const WCHAR* p, std::u16string_view set) {
    for (; *p != 0; ++p) {
        if (set.find(*p) != std::u16string_view::npos) return p;
    }
    return nullptr;
}

// The built-in escape works without a context too; an escapeChar of 0 means that there is no
// second one.
bool IsEscape(WCHAR c, const XParseContext* context) {
    return c == kLiteralNext || (context != nullptr && context->escapeChar != 0 && c == context->escapeChar);
}

// As FindAny, but a character after an escape never ends the run (values only).
const WCHAR* FindAnyInValue(const WCHAR* p, std::u16string_view set, const XParseContext* context) {
    for (; *p != 0; ++p) {
        if (IsEscape(*p, context)) {
            // An escape right before the terminator protects nothing. Without this test the two
            // steps forward would carry p past the end of the text.
            if (p[1] == 0) return nullptr;
            ++p;
            continue;
        }
        if (set.find(*p) != std::u16string_view::npos) return p;
    }
    return nullptr;
}

const WCHAR* FindText(const WCHAR* p, std::u16string_view text) {
    for (; *p != 0; ++p) {
        // The comparison also stops at the terminator, so a partial match at the end of the input
        // reads no further.
        std::size_t i = 0;
        while (i < text.size() && p[i] != 0 && p[i] == text[i]) ++i;
        if (i == text.size()) return p;
    }
    return nullptr;
}

const WCHAR* End(const WCHAR* p) {
    while (*p != 0) ++p;
    return p;
}

const WCHAR* SkipBlanks(const WCHAR* p) {
    while (*p == u' ') ++p;
    return p;
}

// Stores the characters [begin, end) into target; an empty run leaves the target unchanged.
void StoreName(std::u16string& target, const WCHAR* begin, const WCHAR* end) {
    if (end > begin) target.assign(begin, end);
}

void StoreValue(std::u16string& target, const WCHAR* begin, const WCHAR* end, const XParseContext* context) {
    const bool trim = context != nullptr && context->trimValues;
    // Trimming sees the raw characters, so a leading escape stops it and the blank behind that
    // escape is kept.
    if (trim) {
        while (begin < end && (*begin == u' ' || *begin == u'\t')) ++begin;
        while (end > begin && (end[-1] == u' ' || end[-1] == u'\t')) --end;
    }
    std::u16string run;
    run.reserve(static_cast<std::size_t>(end - begin));
    for (const WCHAR* p = begin; p < end; ++p) {
        if (IsEscape(*p, context)) {
            // An escape that ends the run has nothing to protect and is just dropped.
            if (p + 1 < end) run.push_back(*++p);
            continue;
        }
        run.push_back(*p);
    }
    // As in StoreName, an empty result leaves the target as it was.
    if (run.empty()) return;
    // Without a context, references are decoded with the default table; a context with a null
    // table turns decoding off.
    const XEntityTable* table = context != nullptr ? context->entityTable : &XDefaultEntities;
    const bool decode = context == nullptr || context->decodeReferences;
    target = (decode && table != nullptr) ? table->UnescapeText(run) : std::move(run);
}

// Records an error unless one is recorded already; allocation failures are always recorded.
void Report(XParseContext* context, const WCHAR* position, DWORD code, std::u16string text, bool always = false) {
    if (context == nullptr) return;
    // The first error is the one kept, because a forced parse goes on and can meet others that
    // merely follow from it.
    if (context->error && !always) return;
    context->error = true;
    // Points into the caller's text, so it is usable only as long as that text exists.
    context->errorPosition = position;
    context->errorCode = code;
    context->errorText = std::move(text);
}

void Indent(std::u16string& out, INT level) {
    out += u"\r\n";
    for (INT i = 0; i < level; ++i) out += u"  ";
}

// Building a view straight from a null pointer is undefined, so null is taken as empty text.
std::u16string_view OrEmpty(const WCHAR* text) { return text != nullptr ? std::u16string_view(text) : std::u16string_view(); }

}  // namespace

const XEntityTable XDefaultEntities(kDefaultEntities, std::size(kDefaultEntities));
// One context per thread, so parses on different threads do not mix their errors.
thread_local XParseContext XDefaultParseContext;
const XWriteOptions XDefaultWriteOptions;

// ---- entity table ----

std::u16string XEntityTable::EscapeText(std::u16string_view text) const {
    auto entryFor = [this](WCHAR c) -> const XEntity* {
        for (std::size_t i = 0; i < m_count; ++i) {
            if (m_entries[i].character == c) return &m_entries[i];
        }
        return nullptr;
    };
    std::u16string out;
    out.reserve(text.size());
    for (WCHAR c : text) {
        const XEntity* entry = entryFor(c);
        if (entry == nullptr) {
            out.push_back(c);
        } else {
            // The clamp comes before the cast, since a negative length would turn into a huge
            // unsigned one. Each source character is replaced once, so &lt; in the text becomes
            // &amp;lt; with the default table.
            out.append(entry->reference, static_cast<std::size_t>(std::clamp(entry->referenceLength, 0, 9)));
        }
    }
    return out;
}

std::u16string XEntityTable::EscapeText(const WCHAR* text) const { return EscapeText(OrEmpty(text)); }

std::u16string XEntityTable::UnescapeText(std::u16string_view text) const {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // A single pass: decoded characters are not looked at again, so &amp;lt; becomes &lt; and not
    // a less-than sign.
    while (i < text.size()) {
        const XEntity* found = nullptr;
        for (std::size_t e = 0; e < m_count && found == nullptr; ++e) {
            const std::size_t length = static_cast<std::size_t>(std::clamp(m_entries[e].referenceLength, 0, 9));
            // An entry with length 0 is passed over, because empty text would match at every
            // position.
            if (length > 0 && text.substr(i, length) == std::u16string_view(m_entries[e].reference, length)) {
                found = &m_entries[e];
            }
        }
        if (found != nullptr) {
            out.push_back(found->character);
            i += static_cast<std::size_t>(std::clamp(found->referenceLength, 1, 9));
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::u16string XEntityTable::UnescapeText(const WCHAR* text) const { return UnescapeText(OrEmpty(text)); }

std::u16string XEscape(const WCHAR* text) { return XDefaultEntities.EscapeText(text); }
std::u16string XUnescape(const WCHAR* text) { return XDefaultEntities.UnescapeText(text); }

// ---- attribute ----

std::u16string XAttr::GetXML(const XWriteOptions& options) const {
    std::u16string out = name;
    // The value stands in single quotes, which the default table encodes as &apos; when escaping
    // is on. The blank at the end separates this attribute from the next.
    out += u"='";
    out += (options.escapeValues && options.entityTable != nullptr) ? options.entityTable->EscapeText(value) : value;
    out += u"' ";
    return out;
}

// ---- node: parsing ----

XNode::~XNode() = default;

const WCHAR* XNode::Load(const WCHAR* text, XParseContext* context) {
    if (text == nullptr) return nullptr;
    return LoadAt(text, context, 0);
}

// Reads the first element found at or after text. The result is the position behind it, or the
// start of a closing tag met before any element, in which case name is left unset; null means that
// the input ended or an error stopped the load. Earlier children and attributes are destroyed
// first, so pointers to them become invalid.
const WCHAR* XNode::LoadAt(const WCHAR* text, XParseContext* context, int depth) {
    m_children.clear();
    m_attrs.clear();
    m_parent = nullptr;

    const WCHAR* p = FindChar(text, u'<');
    if (p == nullptr) return nullptr;
    for (;;) {
        if (p[1] == u'/') return p;  // a closing tag: it belongs to the caller
        if (p[1] == u'?') {
            p = FindChar(p + 1, u'<');
        } else if (p[1] == u'!' && p[2] == u'-' && p[3] == u'-') {
            // A comment may itself contain less-than signs, so its end mark is looked for before
            // the next tag.
            const WCHAR* close = FindText(p, u"-->");
            if (close == nullptr) return nullptr;
            p = FindChar(close + 1, u'<');
        } else if (p[1] == u'!') {
            p = FindChar(p + 1, u'<');
        } else {
            break;
        }
        if (p == nullptr) return nullptr;
    }

    static_assert(XNode::kMaxDepth == 256, "the error text names the limit");
    // Bounds the recursion and thus the stack. The outermost element has depth 0, so depths 0 to
    // 255 are read and the 257th level is refused.
    if (depth >= kMaxDepth) {
        Report(context, p, 5, u"Elements are nested deeper than 256 levels.");
        return nullptr;
    }

    const WCHAR* nameEnd = FindAny(p + 1, u" />");
    if (nameEnd == nullptr) return nullptr;
    StoreName(name, p + 1, nameEnd);

    // Comes back at the greater-than sign or slash that ends the attributes.
    p = LoadAttributes(nameEnd, context);
    if (p == nullptr) return nullptr;

    if (*p == u'/') {
        if (p[1] == u'>') return p + 2;
        Report(context, p + 1, 1, u"Element must be closed.");
        return nullptr;
    }

    // At the greater-than sign that ends the start tag.
    ++p;
    // Text in front of the first child is taken here; the loop below takes the text that follows a
    // child.
    if (value.empty()) {
        const WCHAR* textEnd = FindAnyInValue(p, u"<", context);
        if (textEnd == nullptr) {
            Report(context, p, 2, name + u" must be closed with </" + name + u">");
            return nullptr;
        }
        StoreValue(value, p, textEnd, context);
        p = textEnd;
    }

    // Each round tries to read a child at p, then looks at what follows it. For <a><b/>x</a> the
    // first round adds b and stores x as the value; the second finds </a>, gets a nameless child
    // that is dropped, and returns behind the tag.
    for (;;) {
        std::unique_ptr<XNode> child;
        try {
            child = std::make_unique<XNode>();
        } catch (const std::bad_alloc&) {
            Report(context, p, 4, u"Could not create XNode-object for <" + name + u">", true);
            return nullptr;
        }
        child->m_parent = this;
        const WCHAR* next = child->LoadAt(p, context, depth + 1);
        // A child without a name found no element. A named one is added even if its own load
        // failed, which keeps the part already read.
        if (!child->name.empty()) {
            // AppendChild sets the parent link again, which is needed because LoadAt has cleared
            // it.
            AppendChild(std::move(child));
        }
        if (next == nullptr) return nullptr;

        if (next[0] == u'<' && next[1] == u'/') {
            const WCHAR* closingName = SkipBlanks(next + 2);
            const WCHAR* closingEnd = FindAny(closingName, u" >");
            if (closingEnd == nullptr) {
                Report(context, closingName, 2, u"it must be closed with </" + name + u">");
                return nullptr;
            }
            const std::u16string_view closing(closingName, static_cast<std::size_t>(closingEnd - closingName));
            if (closing == name) return closingEnd + 1;
            Report(context, closingEnd + 1, 3,
                   u"'<" + name + u"> ... </" + std::u16string(closing) + u">' is not wel-formed.");
            // With forceParse a wrong closing tag still ends this element: in <a><b></a> it ends
            // b, and a is then left without a closing tag of its own.
            if (context != nullptr && context->forceParse) return closingEnd + 1;
            return nullptr;
        }
        if (value.empty() && next[0] == u'<') {
            p = next;
            continue;
        }
        const WCHAR* textEnd = FindAnyInValue(next, u"<", context);
        if (textEnd == nullptr) {
            Report(context, next, 2, u"it must be closed with </" + name + u">");
            return nullptr;
        }
        // The node holds a single value, so a later non-empty run replaces an earlier one:
        // <a>x<b/>y</a> ends with y.
        StoreValue(value, next, textEnd, context);
        p = textEnd;
    }
}

// Adds attributes until the start tag ends and returns the position of its greater-than sign or
// slash, without consuming it. Null means that the input ended first or an error occurred.
const WCHAR* XNode::LoadAttributes(const WCHAR* p, XParseContext* context) {
    for (;;) {
        if (p == nullptr || *p == 0) return nullptr;
        p = SkipBlanks(p);
        if (*p == 0) return nullptr;  // the input ends inside the start tag
        if (*p == u'>' || *p == u'/') return p;

        const WCHAR* attrStart = p;
        const WCHAR* nameEnd = FindAny(p, u" =");
        if (nameEnd == nullptr) {
            Report(context, attrStart, 4, u"<" + name + u"> attribute has error ");
            return nullptr;
        }
        XAttr* attr = nullptr;
        try {
            // The attribute joins the node before its name and value are read, so it remains there
            // if the load stops inside it.
            attr = AppendAttr(std::make_unique<XAttr>());
        } catch (const std::bad_alloc&) {
            Report(context, attrStart, 4, u"Could not create XAttr-object for <" + name + u">", true);
            return nullptr;
        }
        StoreName(attr->name, attrStart, nameEnd);

        p = SkipBlanks(nameEnd);
        // The next round starts at the following name: in <a x y='1'> x keeps an empty value and y
        // gets 1.
        if (*p != u'=') continue;  // an attribute without a value

        p = SkipBlanks(p + 1);
        if (*p == u'"' || *p == u'\'') {
            // Only the kind of quote that opened the value closes it, so "it's" is read whole.
            const WCHAR quote[2] = {*p, 0};
            const WCHAR* valueStart = p + 1;
            const WCHAR* valueEnd = FindAnyInValue(valueStart, std::u16string_view(quote, 1), context);
            if (valueEnd == nullptr) {
                // With the closing quote missing, the rest of the input becomes the value and the
                // load ends.
                StoreValue(attr->value, valueStart, End(valueStart), context);
                return nullptr;
            }
            StoreValue(attr->value, valueStart, valueEnd, context);
            p = valueEnd + 1;
        } else {
            const WCHAR* valueEnd = FindAnyInValue(p, u" >", context);
            // At the end of the input p then stands on the terminator, and the next round returns
            // null.
            if (valueEnd == nullptr) valueEnd = End(p);
            StoreValue(attr->value, p, valueEnd, context);
            p = valueEnd;
        }
    }
}

// ---- node: writing ----

std::u16string XNode::GetXML(const XWriteOptions& options) const {
    std::u16string out;
    WriteTo(out, options, options.indentLevel);
    return out;
}

// Writes this element and, by recursion, those below it. With line breaks on, each element starts
// on its own line, two blanks deeper per level, and only an element with children puts its closing
// tag on a new line. An a holding a b with the value x gives three lines: <a>, an indented
// <b>x</b>, and </a>.
void XNode::WriteTo(std::u16string& out, const XWriteOptions& options, INT level) const {
    const bool nested = options.lineBreaks && !m_children.empty();
    if (options.lineBreaks) Indent(out, level);
    out += u'<';
    out += name;
    if (!m_attrs.empty()) {
        out += u' ';
        for (const auto& attr : m_attrs) out += attr->GetXML(options);
    }
    if (m_children.empty() && value.empty()) {
        out += u"/>";
        return;
    }
    out += u'>';
    // Children come before the value, as the node does not record where its text stood:
    // <a>x<b/></a> is written as <a><b/>x</a>.
    for (const auto& child : m_children) child->WriteTo(out, options, nested ? level + 1 : level);
    if (!value.empty()) {
        if (nested) Indent(out, level + 1);
        out += (options.escapeValues && options.entityTable != nullptr) ? options.entityTable->EscapeText(value) : value;
    }
    if (nested) Indent(out, level);
    out += u"</";
    out += name;
    out += u'>';
}

// ---- node: queries and edits ----

namespace {
bool SameName(std::u16string_view a, std::u16string_view b, bool exact) {
    return exact ? a == b : kv::text::EqualsNoCase(a, b);
}
}  // namespace

// Destroys the children and attributes, so pointers to them become invalid; the name and value
// stay.
void XNode::Clear() {
    m_children.clear();
    m_attrs.clear();
}

XNode* XNode::GetChild(std::u16string_view childName) const {
    for (const auto& child : m_children) {
        if (child->name == childName) return child.get();
    }
    return nullptr;
}

XNode* XNode::GetChildAt(std::size_t index) const {
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

// The list is a separate copy of the pointers, so it keeps its order and length when children are
// added or removed, but a pointer to a removed child is dead.
XNodes XNode::GetChildren() const {
    XNodes nodes;
    nodes.reserve(m_children.size());
    for (const auto& child : m_children) nodes.push_back(child.get());
    return nodes;
}

XNodes XNode::GetChildrenByName(std::u16string_view childName) const { return GetChildrenByName(childName, true); }

XNodes XNode::GetChildrenByName(std::u16string_view childName, bool exact) const {
    XNodes nodes;
    for (const auto& child : m_children) {
        if (SameName(child->name, childName, exact)) nodes.push_back(child.get());
    }
    return nodes;
}

// Null means that there is no such child, while a child without a value gives empty text. The
// pointer leads into the child's own string and lasts until that changes or the child is
// destroyed.
const WCHAR* XNode::GetChildValue(std::u16string_view childName) const {
    const XNode* child = GetChild(childName);
    return child != nullptr ? child->value.c_str() : nullptr;
}

XAttr* XNode::GetChildAttr(std::u16string_view childName, std::u16string_view attrName) const {
    const XNode* child = GetChild(childName);
    return child != nullptr ? child->GetAttr(attrName) : nullptr;
}

// Null if either the child or its attribute is missing.
const WCHAR* XNode::GetChildAttrValue(std::u16string_view childName, std::u16string_view attrName) const {
    const XAttr* attr = GetChildAttr(childName, attrName);
    return attr != nullptr ? attr->value.c_str() : nullptr;
}

XAttr* XNode::GetAttr(std::u16string_view attrName) const { return GetAttr(attrName, true); }

XAttr* XNode::GetAttr(std::u16string_view attrName, bool exact) const {
    for (const auto& attr : m_attrs) {
        if (SameName(attr->name, attrName, exact)) return attr.get();
    }
    return nullptr;
}

XAttr* XNode::GetAttrAt(std::size_t index) const { return index < m_attrs.size() ? m_attrs[index].get() : nullptr; }

const WCHAR* XNode::GetAttrValue(std::u16string_view attrName) const {
    const XAttr* attr = GetAttr(attrName);
    return attr != nullptr ? attr->value.c_str() : nullptr;
}

// Null texts become empty ones. The caller owns the node until it passes it to AppendChild.
std::unique_ptr<XNode> XNode::CreateNode(const WCHAR* nodeName, const WCHAR* nodeValue) {
    auto node = std::make_unique<XNode>();
    node->name = OrEmpty(nodeName);
    node->value = OrEmpty(nodeValue);
    return node;
}

std::unique_ptr<XAttr> XNode::CreateAttr(const WCHAR* attrName, const WCHAR* attrValue) {
    auto attr = std::make_unique<XAttr>();
    attr->name = OrEmpty(attrName);
    attr->value = OrEmpty(attrValue);
    return attr;
}

XNode* XNode::AppendChild(const WCHAR* childName, const WCHAR* childValue) {
    return AppendChild(CreateNode(childName, childValue));
}

// Takes ownership. The pointer returned stays valid when more children are added, since the list
// may move its owners but not the nodes themselves.
XNode* XNode::AppendChild(std::unique_ptr<XNode> node) {
    if (!node) return nullptr;
    node->m_parent = this;
    m_children.push_back(std::move(node));
    return m_children.back().get();
}

XAttr* XNode::AppendAttr(const WCHAR* attrName, const WCHAR* attrValue) {
    return AppendAttr(CreateAttr(attrName, attrValue));
}

XAttr* XNode::AppendAttr(std::unique_ptr<XAttr> attr) {
    if (!attr) return nullptr;
    attr->m_parent = this;
    m_attrs.push_back(std::move(attr));
    return m_attrs.back().get();
}

namespace {
// Searches by address, not by name, and gives null when the item is not in this very list. The
// owner is moved out before the erase, which would otherwise destroy the item.
template <class T>
std::unique_ptr<T> Take(std::vector<std::unique_ptr<T>>& list, const T* item) {
    auto it = std::find_if(list.begin(), list.end(), [item](const std::unique_ptr<T>& p) { return p.get() == item; });
    if (it == list.end()) return nullptr;
    std::unique_ptr<T> taken = std::move(*it);
    list.erase(it);
    return taken;
}
}  // namespace

// The owner that Take returns is a temporary, so the node and everything below it is destroyed
// right here. Only direct children are found; for a deeper node the result is false and nothing
// changes.
bool XNode::RemoveChild(XNode* node) { return Take(m_children, node) != nullptr; }
bool XNode::RemoveAttr(XAttr* attr) { return Take(m_attrs, attr) != nullptr; }

std::unique_ptr<XNode> XNode::DetachChild(XNode* node) {
    auto taken = Take(m_children, node);
    // The detached node may outlive this one, so its link back is cut.
    if (taken) taken->m_parent = nullptr;
    return taken;
}

std::unique_ptr<XAttr> XNode::DetachAttr(XAttr* attr) {
    auto taken = Take(m_attrs, attr);
    if (taken) taken->m_parent = nullptr;
    return taken;
}
