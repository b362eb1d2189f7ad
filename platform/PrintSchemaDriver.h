#pragma once
// Inside the PrintTicket stand-in: one driver as a Print Schema provider. The driver's description
// (printers.json) becomes a list of PickOne features with their options and a list of parameters;
// a ticket's settings are one chosen option per feature and one value per parameter. Settings travel
// between DEVMODEs (public fields and the driver's private part) and PrintTicket documents.
// Not for use outside platform/PrintTicket*.cpp and platform/PrintSchema*.cpp.
#include <optional>
#include <string>
#include <vector>

#include "platform/PrintSchemaXml.h"
#include "platform/devmode.h"
#include "platform/spooler.h"

namespace kv::platform::printticket::detail {

enum class FeatureId { MediaSize, InputBin, Resolution, Duplex, Color, Orientation, Staple, HolePunch, Binding, NUp, Direction };
enum class ParamId { Copies, Gutter, SecurePrint };

struct ScoredValue {
    std::string name;  // QName as written, e.g. "psk:MediaSizeWidth"
    std::string type;  // xsd type: "integer" or "string"
    std::string value;
};

struct OptionDef {
    std::string name;  // QName as written; empty for an option known by its scored properties (N-up)
    QName qname;
    std::string displayName;
    std::vector<ScoredValue> scored;
    DWORD pagesPerSheet = 0;    // N-up options
    std::string parameterRef;   // binding options: the gutter parameter their psk:BindingGutter refers to
    SHORT devModeValue = 0;     // paper, bin, duplex, colour, orientation: the DEVMODE member's value
    LONG resolutionX = 0, resolutionY = 0;
};

struct FeatureDef {
    FeatureId id;
    std::string name;
    QName qname;
    std::string displayName;
    std::vector<OptionDef> options;
    int defaultOption = 0;
    int parent = -1;  // the feature it is nested in (the presentation direction in N-up)
};

struct ParamDef {
    ParamId id;
    std::string name;
    QName qname;
    bool isString = false;
    LONG minimum = 0, maximum = 0, defaultValue = 0;  // integers
    DWORD maxLength = 0;                              // strings, in UTF-16 characters
    std::string unit;
    std::string mandatory;
};

struct Settings {
    std::vector<int> options;                        // per feature, an index into its options
    std::vector<std::optional<std::string>> params;  // per parameter; nullopt: not in the ticket
};

// The private part of the DEVMODE of a driver with finishing features, behind the 220 public bytes.
#pragma pack(push, 1)
struct StandInDriverExtra {
    BYTE magic[4];  // 'K', 'V', 'S', 'D'
    DWORD size;     // sizeof(StandInDriverExtra)
    WORD staple, holePunch, binding, nup, direction;  // chosen option + 1; 0 = the driver's default
    WORD reserved;
    LONG gutter;
    DWORD gutterSet;
    WCHAR secure[2][257];  // secure-print values, NUL-terminated
};
#pragma pack(pop)

class DriverModel {
public:
    explicit DriverModel(const spooler::DriverSpec& driver);

    const spooler::DriverSpec& Driver() const { return m_driver; }
    bool HasPrivatePart() const { return m_driver.finishing.Any(); }

    std::string CapabilitiesDocument() const;
    std::string TicketDocument(const Settings& settings) const;

    Settings Defaults() const;
    // The settings a DEVMODE holds: its public members where dmFields names them, the private part
    // when it is this stand-in's record, the driver's defaults for the rest.
    Settings FromDevMode(const DEVMODEW& devMode, const BYTE* extra, std::size_t extraSize) const;
    // Writes the settings into a DEVMODE (public members and their dmFields bits) and, for a driver
    // with finishing features, into a fresh private part.
    void ToDevMode(const Settings& settings, DEVMODEW& devMode, std::vector<BYTE>& extra) const;
    // The driver's private part with its defaults (empty for a driver without finishing features).
    std::vector<BYTE> DefaultExtra() const;

    // Applies a ticket's settings onto `settings`, making them viable: a feature, option or parameter
    // the driver does not offer, or a value out of range or too long, is left out and makes the result
    // true (a conflict was resolved). Throws SchemaError when the document is not a PrintTicket.
    bool Apply(const Element& ticket, Settings& settings) const;

    const std::vector<FeatureDef>& Features() const { return m_features; }
    const std::vector<ParamDef>& Params() const { return m_params; }
    int FeatureIndex(FeatureId id) const;
    int ParamIndex(ParamId id, int which = 0) const;
    // A parameter by the QName a test names it with ("psk:JobKVSecurePrint"); -1 for none.
    int ParamByName(const std::u16string& name) const;

private:
    QName Resolve(const std::string& name) const;
    void AddFeature(FeatureDef feature);
    bool ApplyFeature(int index, const Element& element, Settings& settings) const;
    bool ApplyParameter(int index, const Element& element, Settings& settings) const;
    void WriteFeature(class SchemaWriter& out, int index, const Settings* settings) const;

    spooler::DriverSpec m_driver;
    std::string m_privatePrefix;
    std::string m_privateUri;
    std::vector<FeatureDef> m_features;
    std::vector<ParamDef> m_params;
};

}  // namespace kv::platform::printticket::detail
