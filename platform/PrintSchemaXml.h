#pragma once
// Inside the PrintTicket stand-in: Print Schema documents as the provider reads and writes them.
// Not for use outside platform/PrintTicket*.cpp and platform/PrintSchema*.cpp.
//
// Reading resolves every element name and the QName values the provider looks at through the
// namespace declarations in scope, so a document that binds another prefix to the same namespace
// names the same things. Limits: documents of at most kMaxDocumentBytes and nested at most
// kMaxDepth elements deep; anything larger or deeper, malformed XML and undeclared prefixes give a
// SchemaError with a message.
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform::printticket::detail {

inline constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;
inline constexpr int kMaxDepth = 64;

struct SchemaError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct QName {
    std::string ns;  // the namespace URI; empty for an unprefixed name without a default namespace
    std::string local;
    bool operator==(const QName&) const = default;
};

struct Element {
    QName name;
    std::vector<std::pair<std::string, std::string>> attributes;  // as written (prefixed names)
    std::string text;                                             // the element's own text, untrimmed
    std::vector<Element> children;
    std::map<std::string, std::string> namespaces;  // prefix -> URI in scope here ("" the default)

    const std::string* Attribute(std::string_view name) const;
    // The value of an attribute read as a QName; throws for an undeclared prefix, empty for none.
    QName AttributeQName(std::string_view name) const;
    // A text (a Value's content) read as a QName in this element's scope.
    QName TextQName() const;
    // Children in the framework namespace with this local name.
    std::vector<const Element*> Framework(std::string_view local) const;
    const Element* FirstFramework(std::string_view local) const;
};

// Parses a whole UTF-8 document (an XML declaration and comments are allowed around the root).
Element ParseDocument(std::string_view utf8);

// A QName as the document's prefixes spell it: "psk:ISOA4". The namespace must be one of those the
// writer declares.
class SchemaWriter {
public:
    // Starts the document with the root element (PrintCapabilities or PrintTicket) and declares the
    // framework, keywords, XML Schema and instance namespaces and, when given, the private one.
    SchemaWriter(std::string_view rootLocal, std::string_view privatePrefix, std::string_view privateUri);

    void Open(std::string_view element, std::string_view nameAttribute = {}, std::string_view extra = {});
    void Close();
    // <psf:Value xsi:type="xsd:TYPE">text</psf:Value>
    void Value(std::string_view xsdType, std::string_view text);
    // <psf:Property name="NAME"><psf:Value ...>...</psf:Value></psf:Property> and its scored form.
    void Property(std::string_view name, std::string_view xsdType, std::string_view text);
    void ScoredProperty(std::string_view name, std::string_view xsdType, std::string_view text);
    void Empty(std::string_view element, std::string_view nameAttribute);
    // Closes every open element and returns the document.
    std::string Finish();

    static std::string Escape(std::string_view text);

private:
    void Indent();
    std::string m_out;
    std::vector<std::string> m_open;
};

}  // namespace kv::platform::printticket::detail
