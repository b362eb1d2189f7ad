// Print Schema documents of the PrintTicket stand-in: reading with namespace resolution, writing.
#include "platform/PrintSchemaXml.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

#include "platform/prntvpt.h"

namespace kv::platform::printticket::detail {
namespace {

namespace pt = boost::property_tree;

// The parser recurses once per level; refuse deep documents before it sees them. Counts start
// tags that are not closed on the spot, skipping comments, declarations, CDATA and quoted values.
void CheckDepth(std::string_view text) {
    int depth = 0;
    std::size_t i = 0;
    // Moves i just behind the next end marker, so the outer search resumes after the whole
    // construct and a '<' inside a comment or CDATA section is not counted as a tag.
    auto skipPast = [&](std::string_view end) {
        const std::size_t at = text.find(end, i);
        if (at == std::string_view::npos) throw SchemaError("unterminated markup");
        i = at + end.size();
    };
    while ((i = text.find('<', i)) != std::string_view::npos) {
        // The longer prefixes must be tested before "<!", which matches them too and would stop at
        // the first '>' inside a comment or CDATA section.
        if (text.compare(i, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            skipPast("?>");
        } else if (text.compare(i, 2, "<!") == 0) {
            skipPast(">");
        } else if (text.compare(i, 2, "</") == 0) {
            --depth;
            skipPast(">");
        } else {
            // Looks for the '>' that really ends the tag: in <a b="x>y"> the first one lies inside
            // quotes and is passed over.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= text.size()) throw SchemaError("unterminated start tag");
            // A self-closing tag leaves depth alone because the && stops before the increment.
            // <a><b/></a> goes 1, 1, 0.
            if (text[j - 1] != '/' && ++depth > kMaxDepth) throw SchemaError("elements nested too deeply");
            i = j + 1;
        }
    }
}

// Splits at the first colon and looks the prefix up in the declarations in scope. Element names
// pass useDefault as true, so an unprefixed one takes the default namespace if there is one; names
// held in attribute values and text pass false and get an empty namespace. A prefix that is not
// declared throws.
QName Resolve(const std::map<std::string, std::string>& namespaces, std::string_view qname, bool useDefault) {
    const std::size_t colon = qname.find(':');
    const std::string prefix = colon == std::string_view::npos ? std::string() : std::string(qname.substr(0, colon));
    const std::string local(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
    if (prefix.empty() && !useDefault) return QName{"", local};
    const auto it = namespaces.find(prefix);
    if (it == namespaces.end()) {
        if (prefix.empty()) return QName{"", local};
        throw SchemaError("undeclared namespace prefix '" + prefix + "'");
    }
    return QName{it->second, local};
}

// Recursively copies a parsed node into an Element. Each element holds its own copy of the
// namespace map, so its declarations reach its descendants but not its siblings, and QNames in its
// values can still be resolved after parsing.
Element Convert(const std::string& rawName, const pt::ptree& node, const std::map<std::string, std::string>& inScope) {
    Element element;
    element.namespaces = inScope;
    element.text = node.data();
    if (const auto attrs = node.get_child_optional("<xmlattr>")) {
        for (const auto& [name, value] : *attrs) {
            element.attributes.emplace_back(name, value.data());
            if (name == "xmlns") element.namespaces[""] = value.data();
            else if (name.rfind("xmlns:", 0) == 0) element.namespaces[name.substr(6)] = value.data();
        }
    }
    // Has to follow the attribute loop, since an element may use a prefix that it declares itself,
    // as a root such as <psf:PrintTicket xmlns:psf="..."> does.
    element.name = Resolve(element.namespaces, rawName, true);
    for (const auto& [name, child] : node) {
        // The property tree stores attributes and comments as children under these reserved keys;
        // without the skip they would turn into elements.
        if (name == "<xmlattr>" || name == "<xmlcomment>" || name == "<xmltext>") continue;
        element.children.push_back(Convert(name, child, element.namespaces));
    }
    return element;
}

}  // namespace

// Matches the name as written, prefix included, without resolving namespaces. The pointer refers
// into this element, and null means the attribute is absent.
const std::string* Element::Attribute(std::string_view name) const {
    for (const auto& [n, v] : attributes)
        if (n == name) return &v;
    return nullptr;
}

// An absent attribute gives an empty QName, while a present one with an undeclared prefix throws.
QName Element::AttributeQName(std::string_view name) const {
    const std::string* value = Attribute(name);
    return value == nullptr ? QName{} : Resolve(namespaces, *value, false);
}

// Trims XML whitespace first, because in an indented value the line break would otherwise become
// part of the prefix and the lookup would fail. Blank text gives an empty QName.
QName Element::TextQName() const {
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
    return Resolve(namespaces, t, false);
}

// Compares the namespace URI, so a document may bind any prefix to the framework. Looks at direct
// children only, in document order; the pointers are valid only while this element's children stay
// in place.
std::vector<const Element*> Element::Framework(std::string_view local) const {
    std::vector<const Element*> out;
    for (const Element& child : children)
        if (child.name.ns == kFrameworkNamespace && child.name.local == local) out.push_back(&child);
    return out;
}

const Element* Element::FirstFramework(std::string_view local) const {
    for (const Element& child : children)
        if (child.name.ns == kFrameworkNamespace && child.name.local == local) return &child;
    return nullptr;
}

// The size and depth limits are applied before the parser runs. The result owns copies of
// everything, so neither the input nor the property tree has to outlive the call.
Element ParseDocument(std::string_view utf8) {
    if (utf8.size() > kMaxDocumentBytes) throw SchemaError("document larger than 4 MiB");
    // The casts matter where char is signed: 0xEF would then be negative and never equal the
    // constant.
    if (utf8.size() >= 3 && static_cast<unsigned char>(utf8[0]) == 0xEF && static_cast<unsigned char>(utf8[1]) == 0xBB &&
        static_cast<unsigned char>(utf8[2]) == 0xBF)
        utf8.remove_prefix(3);
    CheckDepth(utf8);
    pt::ptree tree;
    try {
        std::istringstream in{std::string(utf8)};
        pt::read_xml(in, tree);
    } catch (const pt::xml_parser_error& e) {
        // Translated so that callers meet malformed XML as the same SchemaError as the other
        // rejections.
        throw SchemaError(std::string("malformed XML: ") + e.message() + " (line " + std::to_string(e.line()) + ")");
    }
    const pt::ptree* root = nullptr;
    std::string rootName;
    // Comments may stand beside the root at the top level, but a second element there is refused.
    for (const auto& [name, child] : tree) {
        if (name == "<xmlcomment>") continue;
        if (root != nullptr) throw SchemaError("more than one root element");
        root = &child;
        rootName = name;
    }
    if (root == nullptr) throw SchemaError("no root element");
    return Convert(rootName, *root, {});
}

// Writes the XML declaration and the root's start tag with its namespaces, then records the root
// as open. An empty privatePrefix leaves out the private namespace.
SchemaWriter::SchemaWriter(std::string_view rootLocal, std::string_view privatePrefix, std::string_view privateUri) {
    m_out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string root = "<psf:" + std::string(rootLocal) + " xmlns:psf=\"" + std::string(kFrameworkNamespace) +
                       "\" xmlns:psk=\"" + std::string(kKeywordsNamespace) + "\" xmlns:xsi=\"" +
                       std::string(kSchemaInstanceNamespace) + "\" xmlns:xsd=\"" + std::string(kSchemaNamespace) + "\"";
    if (!privatePrefix.empty())
        root += " xmlns:" + std::string(privatePrefix) + "=\"" + Escape(privateUri) + "\"";
    m_out += root + " version=\"1\">\n";
    m_open.push_back("psf:" + std::string(rootLocal));
}

void SchemaWriter::Indent() { m_out.append(m_open.size() * 2, ' '); }

// nameAttribute is escaped, but extra is copied verbatim and must already be well-formed attribute
// text. Each call needs a matching Close, or Finish to end it.
void SchemaWriter::Open(std::string_view element, std::string_view nameAttribute, std::string_view extra) {
    Indent();
    m_out += "<" + std::string(element);
    if (!nameAttribute.empty()) m_out += " name=\"" + Escape(nameAttribute) + "\"";
    if (!extra.empty()) m_out += " " + std::string(extra);
    m_out += ">\n";
    m_open.emplace_back(element);
}

void SchemaWriter::Close() {
    const std::string element = m_open.back();
    // Popped before indenting so the end tag lines up with its start tag. An element must be open
    // when Close is called.
    m_open.pop_back();
    Indent();
    m_out += "</" + element + ">\n";
}

void SchemaWriter::Value(std::string_view xsdType, std::string_view text) {
    Indent();
    // Kept on one line so that no indentation gets into the value's text.
    m_out += "<psf:Value xsi:type=\"xsd:" + std::string(xsdType) + "\">" + Escape(text) + "</psf:Value>\n";
}

void SchemaWriter::Property(std::string_view name, std::string_view xsdType, std::string_view text) {
    Open("psf:Property", name);
    Value(xsdType, text);
    Close();
}

void SchemaWriter::ScoredProperty(std::string_view name, std::string_view xsdType, std::string_view text) {
    Open("psf:ScoredProperty", name);
    Value(xsdType, text);
    Close();
}

// Never enters m_open, so it must not be paired with Close.
void SchemaWriter::Empty(std::string_view element, std::string_view nameAttribute) {
    Indent();
    m_out += "<" + std::string(element) + " name=\"" + Escape(nameAttribute) + "\"/>\n";
}

// Closes whatever is still open, the root last, and moves the text out, so the writer is spent
// afterwards.
std::string SchemaWriter::Finish() {
    while (!m_open.empty()) Close();
    return std::move(m_out);
}

// Covers both quote characters because the result is used in attributes as well as text. The
// single pass never escapes its own output: a<b&c becomes a&lt;b&amp;c.
std::string SchemaWriter::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

}  // namespace kv::platform::printticket::detail
