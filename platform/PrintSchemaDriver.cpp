// A driver of the spooler stand-in as a Print Schema provider: its features, its PrintCapabilities
// document, tickets and DEVMODEs.
#include "platform/PrintSchemaDriver.h"

#include <algorithm>
#include <cstring>

#include "platform/prntvpt.h"
#include "platform/text.h"

namespace kv::platform::printticket::detail {
namespace {

std::string Utf8(std::u16string_view text) { return kv::text::ToUtf8(text); }

// The Print Schema keywords of the DEVMODE paper sizes the stand-in's drivers commonly list, with
// their size in microns.
struct PaperKeyword {
    SHORT id;
    const char* keyword;
};
constexpr PaperKeyword kPaperKeywords[] = {
    {1, "psk:NorthAmericaLetter"}, {3, "psk:NorthAmericaTabloid"}, {5, "psk:NorthAmericaLegal"},
    {7, "psk:NorthAmericaExecutive"}, {8, "psk:ISOA3"}, {9, "psk:ISOA4"}, {11, "psk:ISOA5"},
    {12, "psk:JISB4"}, {13, "psk:JISB5"}, {20, "psk:NorthAmericaNumber10Envelope"},
    {27, "psk:ISODLEnvelope"}, {28, "psk:ISOC5Envelope"}, {33, "psk:ISOB4"}, {70, "psk:ISOA6"},
};

struct BinKeyword {
    SHORT id;
    const char* keyword;
};
// Two ids share psk:Manual. The DriverModel constructor gives the later one a private name where a
// driver lists both.
constexpr BinKeyword kBinKeywords[] = {
    {4, "psk:Manual"}, {6, "psk:Manual"}, {7, "psk:AutoSelect"}, {8, "psk:Tractor"}, {14, "psk:Cassette"},
};

std::string PercentEncoded(std::u16string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The encoding works on UTF-8 bytes, so one character can give several groups: a space becomes
    // %20 and é becomes %C3%A9. The bytes are read as unsigned, otherwise c >> 4 could be negative
    // and index outside hex.
    for (unsigned char c : Utf8(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The local part of a QName written "prefix:Local", for display names.
std::string LocalPart(const std::string& name) {
    // "psk:Portrait" gives "Portrait"; a name without a colon is returned whole.
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Removes the four characters that XML counts as white space and no others.
std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

// An xsd:integer as the stand-in accepts it: an optional sign and 1 to 10 digits within 32 bits.
std::optional<LONG> ParseInteger(std::string_view text) {
    const std::string t = Trimmed(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // A sign alone is refused. The limit of ten digits keeps value far inside long long, so the
    // 32-bit range is tested afterwards: 4294967295 has ten digits and fails there. Leading zeros
    // count as digits.
    if (i == t.size() || t.size() - i > 10) return std::nullopt;
    long long value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        value = value * 10 + (t[i] - '0');
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<LONG>(value);
}

// Text that is too long is cut to capacity - 1 units, and the rest of the field is filled with
// zeros, so the result is terminated and holds nothing old. The capacity must be at least 1, or
// the subtraction wraps.
void CopyText(WCHAR* out, std::size_t capacity, std::u16string_view text) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    for (std::size_t i = 0; i < capacity; ++i) out[i] = i < n ? text[i] : 0;
}

// The field may come from a caller's DEVMODE and lack a terminator, so the search stops at its
// capacity.
std::u16string BoundedText(const WCHAR* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n] != 0) ++n;
    return std::u16string(text, n);
}

}  // namespace

// The order in which features and parameters are added is the order of the values in Settings:
// options[i] belongs to m_features[i] and params[i] to m_params[i]. The prefix and the URI are set
// first because AddFeature resolves names with them.
DriverModel::DriverModel(const spooler::DriverSpec& driver) : m_driver(driver) {
    const auto& f = m_driver.finishing;
    m_privatePrefix = Utf8(f.namespacePrefix);
    // Without a namespace of its own the driver gets one made from its name, encoded so that
    // spaces and other characters fit in a URI.
    m_privateUri = f.namespaceUri.empty() ? "http://schemas.kelvane.com/printing/drivers/" + PercentEncoded(m_driver.name)
                                          : Utf8(f.namespaceUri);

    if (!m_driver.papers.empty()) {
        FeatureDef media{FeatureId::MediaSize, "psk:PageMediaSize", {}, "Paper size", {}, 0, -1};
        for (const auto& paper : m_driver.papers) {
            OptionDef o;
            // The private name is the fallback, replaced when the id has a keyword: 9 becomes
            // psk:ISOA4, while an id missing from the table keeps its own, such as Paper300 under
            // the driver's prefix.
            o.name = m_privatePrefix + ":Paper" + std::to_string(paper.id);
            for (const auto& k : kPaperKeywords)
                if (k.id == paper.id) o.name = k.keyword;
            o.displayName = Utf8(paper.name);
            o.devModeValue = paper.id;
            // Sizes go from tenths of a millimetre to microns: an A4 width of 2100 becomes 210000.
            // The product is taken in long long, so it does not overflow.
            o.scored = {{"psk:MediaSizeWidth", "integer", std::to_string(static_cast<long long>(paper.width) * 100)},
                        {"psk:MediaSizeHeight", "integer", std::to_string(static_cast<long long>(paper.length) * 100)}};
            media.options.push_back(std::move(o));
        }
        // A4 is the default where the driver lists it; otherwise the default stays at the first
        // paper.
        for (std::size_t i = 0; i < m_driver.papers.size(); ++i)
            if (m_driver.papers[i].id == 9) media.defaultOption = static_cast<int>(i);
        AddFeature(std::move(media));
    }
    if (!m_driver.bins.empty()) {
        FeatureDef bins{FeatureId::InputBin, "psk:JobInputBin", {}, "Paper source", {}, 0, -1};
        for (const auto& bin : m_driver.bins) {
            OptionDef o;
            // For a driver with bins 4 and 6, the first is named psk:Manual and the second falls
            // back to its private Bin6, so a ticket can tell them apart.
            o.name = m_privatePrefix + ":Bin" + std::to_string(bin.id);
            for (const auto& k : kBinKeywords)
                if (k.id == bin.id) o.name = k.keyword;
            // Two bins with one keyword (manual and envelope manual) keep the second apart.
            for (const auto& other : bins.options)
                if (other.name == o.name) o.name = m_privatePrefix + ":Bin" + std::to_string(bin.id);
            o.displayName = Utf8(bin.name);
            o.devModeValue = bin.id;
            bins.options.push_back(std::move(o));
        }
        AddFeature(std::move(bins));
    }
    if (!m_driver.resolutions.empty()) {
        FeatureDef res{FeatureId::Resolution, "psk:PageResolution", {}, "Resolution", {}, 0, -1};
        for (const auto& r : m_driver.resolutions) {
            OptionDef o;
            // Resolutions have no keywords here. The name is built from both values, such as
            // Resolution600x300, and the scored properties carry the same numbers.
            o.name = m_privatePrefix + ":Resolution" + std::to_string(r.x) + "x" + std::to_string(r.y);
            o.displayName = std::to_string(r.x) + " x " + std::to_string(r.y) + " dpi";
            o.resolutionX = r.x;
            o.resolutionY = r.y;
            o.scored = {{"psk:ResolutionX", "integer", std::to_string(r.x)}, {"psk:ResolutionY", "integer", std::to_string(r.y)}};
            res.options.push_back(std::move(o));
        }
        AddFeature(std::move(res));
    }
    {
        // The feature exists for each driver; without duplex it has just the one-sided option. The
        // last value of each option is what dmDuplex holds for it.
        FeatureDef duplex{FeatureId::Duplex, "psk:JobDuplexAllDocumentsContiguously", {}, "Two-sided printing", {}, 0, -1};
        duplex.options.push_back(OptionDef{"psk:OneSided", {}, "One-sided", {}, 0, {}, DMDUP_SIMPLEX});
        if (m_driver.duplex) {
            duplex.options.push_back(OptionDef{"psk:TwoSidedLongEdge", {}, "Long edge", {}, 0, {}, DMDUP_VERTICAL});
            duplex.options.push_back(OptionDef{"psk:TwoSidedShortEdge", {}, "Short edge", {}, 0, {}, DMDUP_HORIZONTAL});
        }
        AddFeature(std::move(duplex));
    }
    {
        FeatureDef color{FeatureId::Color, "psk:PageOutputColor", {}, "Output color", {}, 0, -1};
        // The default is the first option, so a colour driver starts in colour and any other in
        // monochrome.
        if (m_driver.color) color.options.push_back(OptionDef{"psk:Color", {}, "Color", {}, 0, {}, DMCOLOR_COLOR});
        color.options.push_back(OptionDef{"psk:Monochrome", {}, "Monochrome", {}, 0, {}, DMCOLOR_MONOCHROME});
        AddFeature(std::move(color));
    }
    {
        FeatureDef orientation{FeatureId::Orientation, "psk:PageOrientation", {}, "Orientation", {}, 0, -1};
        orientation.options.push_back(OptionDef{"psk:Portrait", {}, "Portrait", {}, 0, {}, DMORIENT_PORTRAIT});
        orientation.options.push_back(OptionDef{"psk:Landscape", {}, "Landscape", {}, 0, {}, DMORIENT_LANDSCAPE});
        AddFeature(std::move(orientation));
    }
    // An empty feature name means that the driver lacks the feature. Nothing is added then, and
    // FeatureIndex returns -1 for that id.
    auto finishingFeature = [&](FeatureId id, const spooler::FinishingFeatureSpec& spec, const char* display) {
        if (spec.feature.empty()) return;
        FeatureDef def{id, Utf8(spec.feature), {}, display, {}, static_cast<int>(spec.defaultOption), -1};
        for (const auto& option : spec.options) {
            OptionDef o;
            o.name = Utf8(option.name);
            o.displayName = LocalPart(o.name);
            // A sheet capacity or an angle of 0 stands for none and is not written.
            if (option.sheetCapacity != 0)
                o.scored.push_back({"psk:SheetCapacity", "integer", std::to_string(option.sheetCapacity)});
            if (option.angle != 0) o.scored.push_back({"psk:Angle", "integer", std::to_string(option.angle)});
            // Each binding option except None points to the gutter parameter, so the capabilities
            // tie the gutter to the options that use it.
            if (id == FeatureId::Binding && !f.gutter.parameter.empty() && LocalPart(o.name) != "None")
                o.parameterRef = Utf8(f.gutter.parameter);
            def.options.push_back(std::move(o));
        }
        AddFeature(std::move(def));
    };
    finishingFeature(FeatureId::Staple, f.staple, "Staple");
    finishingFeature(FeatureId::HolePunch, f.holePunch, "Hole punch");
    finishingFeature(FeatureId::Binding, f.binding, "Binding");
    if (!f.nup.feature.empty()) {
        FeatureDef nup{FeatureId::NUp, Utf8(f.nup.feature), {}, "Pages per sheet", {}, static_cast<int>(f.nup.defaultPages), -1};
        for (DWORD pages : f.nup.pagesPerSheet) {
            // These options have no name. They are told apart by their PagesPerSheet value, which
            // is why ApplyFeature treats NUp separately.
            OptionDef o;
            o.displayName = std::to_string(pages);
            o.pagesPerSheet = pages;
            o.scored = {{"psk:PagesPerSheet", "integer", std::to_string(pages)}};
            nup.options.push_back(std::move(o));
        }
        AddFeature(std::move(nup));
        if (!f.nup.directionFeature.empty()) {
            // The parent is the index of the NUp feature, which must therefore be the last one
            // added at this point. With a parent set, the feature is written and read inside NUp
            // and not at the top level.
            FeatureDef dir{FeatureId::Direction, Utf8(f.nup.directionFeature), {}, "Page order", {},
                           static_cast<int>(f.nup.defaultDirection), static_cast<int>(m_features.size() - 1)};
            for (const auto& d : f.nup.directions) {
                OptionDef o;
                o.name = Utf8(d);
                o.displayName = LocalPart(o.name);
                dir.options.push_back(std::move(o));
            }
            AddFeature(std::move(dir));
        }
    }

    // Copies exists for each driver, so FromDevMode and ToDevMode use its index without testing
    // for -1.
    m_params.push_back(ParamDef{ParamId::Copies, "psk:JobCopiesAllDocuments", {}, false, 1, 9999, 1, 0, "copies",
                                "psk:Unconditional"});
    if (!f.gutter.parameter.empty())
        m_params.push_back(ParamDef{ParamId::Gutter, Utf8(f.gutter.parameter), {}, false, f.gutter.minimum,
                                    f.gutter.maximum, f.gutter.defaultValue, 0, "microns", "psk:Conditional"});
    // Each name becomes a parameter with the same id, told apart by its position among them. The
    // private DEVMODE record has room for the first two.
    for (const auto& name : f.securePrint.parameters)
        m_params.push_back(
            ParamDef{ParamId::SecurePrint, Utf8(name), {}, true, 0, 0, 0, f.securePrint.maxLength, "characters", "psk:Optional"});
    for (auto& p : m_params) p.qname = Resolve(p.name);
}

// Names are compared as namespace and local part, so it does not matter which prefix stands for
// the namespace: psk:ISOA4 becomes the keywords namespace with ISOA4.
QName DriverModel::Resolve(const std::string& name) const {
    const std::size_t colon = name.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
    const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    if (prefix == "psk") return QName{std::string(kKeywordsNamespace), local};
    if (prefix == m_privatePrefix) return QName{m_privateUri, local};
    return QName{"", name};  // the reader never validates such a name: it matches nothing
}

// A default outside the options, whether negative or too large, becomes the first option. The
// other methods can thus use defaultOption as an index wherever a feature has options.
void DriverModel::AddFeature(FeatureDef feature) {
    feature.qname = Resolve(feature.name);
    for (auto& o : feature.options)
        if (!o.name.empty()) o.qname = Resolve(o.name);
    if (feature.defaultOption < 0 || feature.defaultOption >= static_cast<int>(feature.options.size()))
        feature.defaultOption = 0;
    m_features.push_back(std::move(feature));
}

// A result of -1 says that this driver does not have the feature; callers skip it then.
int DriverModel::FeatureIndex(FeatureId id) const {
    for (std::size_t i = 0; i < m_features.size(); ++i)
        if (m_features[i].id == id) return static_cast<int>(i);
    return -1;
}

int DriverModel::ParamIndex(ParamId id, int which) const {
    // The countdown runs on matching ids alone, because && stops before it for others. With which
    // at 1, the first match lowers it to 0 and the second is returned.
    for (std::size_t i = 0; i < m_params.size(); ++i)
        if (m_params[i].id == id && which-- == 0) return static_cast<int>(i);
    return -1;
}

int DriverModel::ParamByName(const std::u16string& name) const {
    // The name is resolved as in the constructor, so it has to carry the psk prefix or the
    // driver's own to match.
    const QName wanted = Resolve(Utf8(name));
    for (std::size_t i = 0; i < m_params.size(); ++i)
        if (m_params[i].qname == wanted) return static_cast<int>(i);
    return -1;
}

// ---- documents ----

void DriverModel::WriteFeature(SchemaWriter& out, int index, const Settings* settings) const {
    // Null settings select the capabilities form, with display names and each option. With
    // settings it is the ticket form, which holds just the chosen option.
    const FeatureDef& f = m_features[static_cast<std::size_t>(index)];
    out.Open("psf:Feature", f.name);
    if (settings == nullptr) {
        out.Property("psf:SelectionType", "QName", "psk:PickOne");
        out.Property("psk:DisplayName", "string", f.displayName);
    }
    for (std::size_t i = 0; i < f.options.size(); ++i) {
        if (settings != nullptr && settings->options[static_cast<std::size_t>(index)] != static_cast<int>(i)) continue;
        const OptionDef& o = f.options[i];
        // A chosen option with nothing inside it is written as an empty element. The test includes
        // the name because a nameless NUp option needs its scored property to be recognised.
        if (settings != nullptr && !o.name.empty() && o.scored.empty() && o.parameterRef.empty()) {
            out.Empty("psf:Option", o.name);
            continue;
        }
        if (o.name.empty()) out.Open("psf:Option");
        else out.Open("psf:Option", o.name);
        if (settings == nullptr) out.Property("psk:DisplayName", "string", o.displayName);
        for (const auto& s : o.scored) out.ScoredProperty(s.name, s.type, s.value);
        // The gutter's value is not written here; the option refers to the parameter, which has
        // its own element further on in the document.
        if (!o.parameterRef.empty()) {
            out.Open("psf:ScoredProperty", "psk:BindingGutter");
            out.Empty("psf:ParameterRef", o.parameterRef);
            out.Close();
        }
        out.Close();
    }
    // Nested features must be written before the parent closes. The recursion ends because a child
    // is added after its parent and so has a higher index.
    for (std::size_t n = 0; n < m_features.size(); ++n)
        if (m_features[n].parent == index) WriteFeature(out, static_cast<int>(n), settings);
    out.Close();
}

std::string DriverModel::CapabilitiesDocument() const {
    SchemaWriter out("PrintCapabilities", m_privatePrefix, m_privateUri);
    // Nested features are skipped here, since WriteFeature writes them inside their parent;
    // otherwise they would appear twice.
    for (std::size_t i = 0; i < m_features.size(); ++i)
        if (m_features[i].parent < 0) WriteFeature(out, static_cast<int>(i), nullptr);
    for (const ParamDef& p : m_params) {
        out.Open("psf:ParameterDef", p.name);
        out.Property("psf:DataType", "QName", p.isString ? "xsd:string" : "xsd:integer");
        // Text parameters are bounded by length and numbers by value, so each kind writes its own
        // limits. The number limits are the ones ApplyParameter clamps to.
        if (p.isString) {
            out.Property("psf:DefaultValue", "string", "");
            out.Property("psf:MinLength", "integer", "0");
            out.Property("psf:MaxLength", "integer", std::to_string(p.maxLength));
        } else {
            out.Property("psf:DefaultValue", "integer", std::to_string(p.defaultValue));
            out.Property("psf:MinValue", "integer", std::to_string(p.minimum));
            out.Property("psf:MaxValue", "integer", std::to_string(p.maximum));
            out.Property("psf:Multiple", "integer", "1");
        }
        out.Property("psf:Mandatory", "QName", p.mandatory);
        out.Property("psf:UnitType", "string", p.unit);
        out.Close();
    }
    return out.Finish();
}

std::string DriverModel::TicketDocument(const Settings& settings) const {
    SchemaWriter out("PrintTicket", m_privatePrefix, m_privateUri);
    for (std::size_t i = 0; i < m_features.size(); ++i)
        if (m_features[i].parent < 0) WriteFeature(out, static_cast<int>(i), &settings);
    for (std::size_t i = 0; i < m_params.size(); ++i) {
        const auto& value = settings.params[i];
        // A parameter without a value is left out of the ticket. By default that is the case for
        // the text parameters, which start unset.
        if (!value) continue;
        out.Open("psf:ParameterInit", m_params[i].name);
        out.Value(m_params[i].isString ? "string" : "integer", *value);
        out.Close();
    }
    return out.Finish();
}

// ---- settings ----

Settings DriverModel::Defaults() const {
    // Both vectors get one entry for each feature and parameter, in model order. The other methods
    // index them without checking, so Settings must come from the same model.
    Settings s;
    for (const auto& f : m_features) s.options.push_back(f.defaultOption);
    for (const auto& p : m_params)
        s.params.push_back(p.isString ? std::optional<std::string>() : std::optional<std::string>(std::to_string(p.defaultValue)));
    return s;
}

// Starts from the defaults and replaces what the DEVMODE states and the driver knows. A value that
// matches no option leaves the default in place and reports nothing.
Settings DriverModel::FromDevMode(const DEVMODEW& dm, const BYTE* extra, std::size_t extraSize) const {
    Settings s = Defaults();
    // The first option that matches wins. A feature that the driver lacks is passed over.
    auto choose = [&](FeatureId id, auto matches) {
        const int index = FeatureIndex(id);
        if (index < 0) return;
        const auto& options = m_features[static_cast<std::size_t>(index)].options;
        for (std::size_t i = 0; i < options.size(); ++i)
            if (matches(options[i])) {
                s.options[static_cast<std::size_t>(index)] = static_cast<int>(i);
                return;
            }
    };
    // dmFields tells which members are filled in. Without its flag a member is ignored, even if it
    // holds a plausible value.
    if (dm.dmFields & DM_PAPERSIZE) choose(FeatureId::MediaSize, [&](const OptionDef& o) { return o.devModeValue == dm.dmPaperSize; });
    if (dm.dmFields & DM_DEFAULTSOURCE)
        choose(FeatureId::InputBin, [&](const OptionDef& o) { return o.devModeValue == dm.dmDefaultSource; });
    // The vertical resolution counts only when it is flagged; 600 alone takes the first option
    // with 600 across. The negative quality codes such as DMRES_HIGH match no positive resolution
    // and leave the default.
    if (dm.dmFields & DM_PRINTQUALITY)
        choose(FeatureId::Resolution, [&](const OptionDef& o) {
            return o.resolutionX == dm.dmPrintQuality &&
                   ((dm.dmFields & DM_YRESOLUTION) == 0 || o.resolutionY == dm.dmYResolution);
        });
    if (dm.dmFields & DM_DUPLEX) choose(FeatureId::Duplex, [&](const OptionDef& o) { return o.devModeValue == dm.dmDuplex; });
    if (dm.dmFields & DM_COLOR) choose(FeatureId::Color, [&](const OptionDef& o) { return o.devModeValue == dm.dmColor; });
    if (dm.dmFields & DM_ORIENTATION)
        choose(FeatureId::Orientation, [&](const OptionDef& o) { return o.devModeValue == dm.dmOrientation; });
    // A count outside 1 to 9999 is ignored and the default of 1 stays, whereas a ticket's count is
    // clamped by ApplyParameter.
    if ((dm.dmFields & DM_COPIES) && dm.dmCopies >= 1 && dm.dmCopies <= 9999)
        s.params[static_cast<std::size_t>(ParamIndex(ParamId::Copies))] = std::to_string(dm.dmCopies);

    StandInDriverExtra record{};
    if (extra == nullptr || extraSize < sizeof record) return s;
    // The bytes are copied into a local record because the buffer may not be aligned for it. The
    // mark and the size must both fit, otherwise the private part is ignored and the public
    // settings stand.
    std::memcpy(&record, extra, sizeof record);
    if (std::memcmp(record.magic, "KVSD", 4) != 0 || record.size != sizeof record) return s;
    // The record counts options from 1 and keeps 0 for not set: 3 selects index 2. A value beyond
    // the options of this driver is ignored.
    auto chosen = [&](FeatureId id, WORD value) {
        const int index = FeatureIndex(id);
        if (index < 0 || value == 0) return;
        if (value <= m_features[static_cast<std::size_t>(index)].options.size())
            s.options[static_cast<std::size_t>(index)] = value - 1;
    };
    chosen(FeatureId::Staple, record.staple);
    chosen(FeatureId::HolePunch, record.holePunch);
    chosen(FeatureId::Binding, record.binding);
    chosen(FeatureId::NUp, record.nup);
    chosen(FeatureId::Direction, record.direction);
    const int gutter = ParamIndex(ParamId::Gutter);
    // gutterSet tells a gutter of 0 from one that was not given. A value outside the limits is
    // dropped, not clamped.
    if (gutter >= 0 && record.gutterSet != 0) {
        const ParamDef& p = m_params[static_cast<std::size_t>(gutter)];
        if (record.gutter >= p.minimum && record.gutter <= p.maximum)
            s.params[static_cast<std::size_t>(gutter)] = std::to_string(record.gutter);
    }
    for (int which = 0; which < 2; ++which) {
        const int index = ParamIndex(ParamId::SecurePrint, which);
        if (index < 0) break;
        // A field of 257 units holds 256 and a terminator. The length is tested in UTF-16 units,
        // before the conversion to UTF-8 can make the text longer.
        const std::u16string value = BoundedText(record.secure[which], 257);
        if (!value.empty() && value.size() <= m_params[static_cast<std::size_t>(index)].maxLength)
            s.params[static_cast<std::size_t>(index)] = Utf8(value);
    }
    return s;
}

// Changes the members for features of this driver and sets their flags; the other members and
// flags of dm stay as the caller left them. extra is replaced whole.
void DriverModel::ToDevMode(const Settings& s, DEVMODEW& dm, std::vector<BYTE>& extra) const {
    auto option = [&](FeatureId id) -> const OptionDef* {
        const int index = FeatureIndex(id);
        if (index < 0) return nullptr;
        return &m_features[static_cast<std::size_t>(index)].options[static_cast<std::size_t>(s.options[static_cast<std::size_t>(index)])];
    };
    if (const OptionDef* o = option(FeatureId::MediaSize)) {
        dm.dmPaperSize = o->devModeValue;
        dm.dmFields |= DM_PAPERSIZE;
        // The form name is the paper's display name, cut to 31 characters so that the terminator
        // fits.
        CopyText(dm.dmFormName, CCHFORMNAME, kv::text::FromUtf8(o->displayName));
        dm.dmFields |= DM_FORMNAME;
    }
    if (const OptionDef* o = option(FeatureId::InputBin)) {
        dm.dmDefaultSource = o->devModeValue;
        dm.dmFields |= DM_DEFAULTSOURCE;
    }
    if (const OptionDef* o = option(FeatureId::Resolution)) {
        dm.dmPrintQuality = static_cast<SHORT>(o->resolutionX);
        dm.dmYResolution = static_cast<SHORT>(o->resolutionY);
        dm.dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
    }
    if (const OptionDef* o = option(FeatureId::Duplex)) {
        dm.dmDuplex = o->devModeValue;
        dm.dmFields |= DM_DUPLEX;
    }
    if (const OptionDef* o = option(FeatureId::Color)) {
        dm.dmColor = o->devModeValue;
        dm.dmFields |= DM_COLOR;
    }
    if (const OptionDef* o = option(FeatureId::Orientation)) {
        dm.dmOrientation = o->devModeValue;
        dm.dmFields |= DM_ORIENTATION;
    }
    if (const auto& copies = s.params[static_cast<std::size_t>(ParamIndex(ParamId::Copies))]) {
        // Copies are kept as text in Settings, so they are parsed here. Text that is not a number
        // leaves both dmCopies and its flag alone.
        if (const auto n = ParseInteger(*copies)) {
            dm.dmCopies = static_cast<SHORT>(*n);
            dm.dmFields |= DM_COPIES;
        }
    }
    dm.dmSize = sizeof(DEVMODEW);
    extra.clear();
    // Without private settings there is nothing to append: extra stays empty and the size in the
    // DEVMODE must be 0 to agree with it.
    if (!HasPrivatePart()) {
        dm.dmDriverExtra = 0;
        return;
    }
    StandInDriverExtra record{};
    std::memcpy(record.magic, "KVSD", 4);
    record.size = sizeof record;
    auto chosen = [&](FeatureId id) -> WORD {
        const int index = FeatureIndex(id);
        // Adding 1 leaves 0 free for a feature that the driver lacks. Index 2 is stored as 3, and
        // FromDevMode turns it back into 2.
        return index < 0 ? 0 : static_cast<WORD>(s.options[static_cast<std::size_t>(index)] + 1);
    };
    record.staple = chosen(FeatureId::Staple);
    record.holePunch = chosen(FeatureId::HolePunch);
    record.binding = chosen(FeatureId::Binding);
    record.nup = chosen(FeatureId::NUp);
    record.direction = chosen(FeatureId::Direction);
    if (const int gutter = ParamIndex(ParamId::Gutter); gutter >= 0) {
        if (const auto& value = s.params[static_cast<std::size_t>(gutter)]) {
            if (const auto n = ParseInteger(*value)) {
                record.gutter = *n;
                record.gutterSet = 1;
            }
        }
    }
    for (int which = 0; which < 2; ++which) {
        const int index = ParamIndex(ParamId::SecurePrint, which);
        if (index < 0) break;
        // An unset value leaves its field all zero, which FromDevMode reads as not set. Text over
        // 256 units is cut by CopyText.
        if (const auto& value = s.params[static_cast<std::size_t>(index)])
            CopyText(record.secure[which], 257, kv::text::FromUtf8(*value));
    }
    extra.resize(sizeof record);
    std::memcpy(extra.data(), &record, sizeof record);
    // The appended bytes and dmDriverExtra must give the same size, since a reader finds the end
    // of the DEVMODE from it.
    dm.dmDriverExtra = static_cast<WORD>(sizeof record);
}

// Only the private bytes are wanted, so the DEVMODE filled on the way is thrown away. The result
// is empty for a driver without a private part.
std::vector<BYTE> DriverModel::DefaultExtra() const {
    DEVMODEW dm{};
    std::vector<BYTE> extra;
    ToDevMode(Defaults(), dm, extra);
    return extra;
}

// ---- reading tickets ----

bool DriverModel::ApplyFeature(int index, const Element& element, Settings& s) const {
    // Applies what it can and returns true if something could not be taken as written. A feature
    // without an option is no conflict and keeps its setting.
    const FeatureDef& f = m_features[static_cast<std::size_t>(index)];
    bool conflict = false;
    const auto options = element.Framework("Option");
    if (options.size() > 1) conflict = true;  // a PickOne feature takes one option
    if (!options.empty()) {
        const Element& chosen = *options.front();
        int found = -1;
        // Options of this feature have no name to compare, so the number in PagesPerSheet picks
        // one: 4 selects the option whose pagesPerSheet is 4. A missing or unreadable number finds
        // nothing.
        if (f.id == FeatureId::NUp) {
            for (const Element* sp : chosen.Framework("ScoredProperty")) {
                if (sp->AttributeQName("name") != QName{std::string(kKeywordsNamespace), "PagesPerSheet"}) continue;
                const Element* value = sp->FirstFramework("Value");
                const auto pages = value ? ParseInteger(value->text) : std::nullopt;
                for (std::size_t i = 0; pages && i < f.options.size(); ++i)
                    if (static_cast<LONG>(f.options[i].pagesPerSheet) == *pages) found = static_cast<int>(i);
            }
        } else {
            const QName name = chosen.AttributeQName("name");
            for (std::size_t i = 0; i < f.options.size(); ++i)
                if (f.options[i].qname == name) found = static_cast<int>(i);
        }
        // The setting from before stays in place when the option is unknown.
        if (found < 0) conflict = true;
        else s.options[static_cast<std::size_t>(index)] = found;
    }
    // A nested feature counts only under its own parent; anywhere else it is a conflict. The call
    // stands before the || so that it runs even after an earlier conflict.
    for (const Element* nested : element.Framework("Feature")) {
        const QName name = nested->AttributeQName("name");
        int child = -1;
        for (std::size_t n = 0; n < m_features.size(); ++n)
            if (m_features[n].parent == index && m_features[n].qname == name) child = static_cast<int>(n);
        if (child < 0) conflict = true;
        else conflict = ApplyFeature(child, *nested, s) || conflict;
    }
    return conflict;
}

// Returns true when the value is missing, refused or changed. On a refusal the earlier setting
// stays.
bool DriverModel::ApplyParameter(int index, const Element& element, Settings& s) const {
    const ParamDef& p = m_params[static_cast<std::size_t>(index)];
    const Element* value = element.FirstFramework("Value");
    if (value == nullptr) return true;
    if (p.isString) {
        // The limit counts UTF-16 units, as in FromDevMode, while the text is stored as the UTF-8
        // it came in. It is not trimmed, so spaces at its ends are kept.
        const std::u16string text = kv::text::FromUtf8(value->text);
        if (text.size() > p.maxLength) return true;
        s.params[static_cast<std::size_t>(index)] = value->text;
        return false;
    }
    const auto n = ParseInteger(value->text);
    if (!n) return true;
    // A number outside the limits is still used after clamping: 0 copies become 1, and the
    // difference is reported as a conflict.
    const LONG clamped = std::clamp(*n, p.minimum, p.maximum);
    s.params[static_cast<std::size_t>(index)] = std::to_string(clamped);
    return clamped != *n;
}

// Changes s in place, so features and parameters that the ticket does not mention keep their
// values. A wrong root throws before anything is changed.
bool DriverModel::Apply(const Element& ticket, Settings& s) const {
    if (ticket.name != QName{std::string(kFrameworkNamespace), "PrintTicket"})
        throw SchemaError("the root element is not a psf:PrintTicket");
    bool conflict = false;
    for (const Element& child : ticket.children) {
        // Elements from other namespaces are skipped and are no conflict.
        if (child.name.ns != kFrameworkNamespace) continue;
        if (child.name.local == "Feature") {
            const QName name = child.AttributeQName("name");
            int index = -1;
            for (std::size_t i = 0; i < m_features.size(); ++i)
                if (m_features[i].parent < 0 && m_features[i].qname == name) index = static_cast<int>(i);
            // An unknown feature is a conflict, and so is a nested one such as the page order
            // placed at the top level. The call comes before the || conflict, so the rest of the
            // ticket is still applied after a first conflict.
            conflict = (index < 0 || ApplyFeature(index, child, s)) || conflict;
        } else if (child.name.local == "ParameterInit") {
            const QName name = child.AttributeQName("name");
            int index = -1;
            for (std::size_t i = 0; i < m_params.size(); ++i)
                if (m_params[i].qname == name) index = static_cast<int>(i);
            // Same order as for features: ApplyParameter runs for each known name, whatever was
            // found before.
            conflict = (index < 0 || ApplyParameter(index, child, s)) || conflict;
        }
    }
    return conflict;
}

}  // namespace kv::platform::printticket::detail
