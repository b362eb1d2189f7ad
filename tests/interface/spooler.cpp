// The spooler's test controls, and the model written back in the form of printers.json (SaveToFile).
#include "tests/interface/spooler.h"

#include <boost/json.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/FileWrites.h"
#include "platform/SpoolerState.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace json = boost::json;

namespace kv::platform::spooler {

using namespace detail;

namespace {

// ---- the model written back in the form of printers.json, indented for people to edit ----

json::string Utf8(std::u16string_view text) {
    const std::string s = kv::text::ToUtf8(text);
    return json::string(s);
}

json::array Texts(const std::vector<std::u16string>& list) {
    json::array a;
    for (const auto& t : list) a.push_back(Utf8(t));
    return a;
}

// Reads a fixed-size field that need not end in a null. The capacity bounds the scan, so a name
// that fills the whole array comes back complete.
std::u16string FixedText(const WCHAR* chars, size_t capacity) {
    size_t n = 0;
    while (n < capacity && chars[n]) ++n;
    return std::u16string(chars, n);
}

// Writes two lowercase digits a byte, high half first: 0xA5 gives 10 and 5, so "a5". No bytes give
// an empty string.
json::string Hex(const std::vector<BYTE>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (BYTE b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return json::string(out);
}

// Writes a member only when its dmFields bit is set, so an unset member stays absent instead of
// appearing as 0. A dmSize of 0 means there is no DEVMODE at all and gives null, which
// PrinterValue checks for.
json::value DevModeValue(const DEVMODEW& dm) {
    if (dm.dmSize == 0) return nullptr;
    json::object o;
    if (dm.dmFields & DM_ORIENTATION) o["orientation"] = dm.dmOrientation == DMORIENT_LANDSCAPE ? "landscape" : "portrait";
    if (dm.dmFields & DM_PAPERSIZE) o["paperSize"] = dm.dmPaperSize;
    if (dm.dmFields & DM_PAPERLENGTH) o["paperLength"] = dm.dmPaperLength;
    if (dm.dmFields & DM_PAPERWIDTH) o["paperWidth"] = dm.dmPaperWidth;
    if (dm.dmFields & DM_SCALE) o["scale"] = dm.dmScale;
    if (dm.dmFields & DM_COPIES) o["copies"] = dm.dmCopies;
    if (dm.dmFields & DM_DEFAULTSOURCE) o["defaultSource"] = dm.dmDefaultSource;
    if (dm.dmFields & DM_PRINTQUALITY) o["printQuality"] = dm.dmPrintQuality;
    if (dm.dmFields & DM_COLOR) o["color"] = dm.dmColor == DMCOLOR_COLOR ? "color" : "monochrome";
    if (dm.dmFields & DM_DUPLEX)
        o["duplex"] = dm.dmDuplex == DMDUP_VERTICAL ? "vertical" : dm.dmDuplex == DMDUP_HORIZONTAL ? "horizontal" : "simplex";
    if (dm.dmFields & DM_YRESOLUTION) o["yResolution"] = dm.dmYResolution;
    if (dm.dmFields & DM_COLLATE) o["collate"] = dm.dmCollate == DMCOLLATE_TRUE;
    if (dm.dmFields & DM_FORMNAME) o["formName"] = Utf8(FixedText(dm.dmFormName, CCHFORMNAME));
    if (dm.dmFields & DM_MEDIATYPE) o["mediaType"] = dm.dmMediaType;
    if (dm.dmFields & DM_NUP) o["nup"] = dm.dmNup;
    // The driver version has no dmFields bit, so a nonzero value decides whether it is written.
    if (dm.dmDriverVersion) o["driverVersion"] = dm.dmDriverVersion;
    return o;
}

// Names come out in table order, whatever the order of the bits. A bit that the table does not
// list leaves no trace in the result.
template <size_t N>
json::array BitNames(DWORD bits, const std::pair<const char*, DWORD> (&table)[N]) {
    json::array a;
    for (const auto& [name, bit] : table)
        if (bits & bit) a.push_back(json::string(name));
    return a;
}

// Optional texts are left out when empty, and the print processor, priority and job count when
// they equal winprint, 1 and 0. The file then shows only what differs from these values.
json::value PrinterValue(const PrinterSpec& p) {
    static const std::pair<const char*, DWORD> attributes[] = {
        {"queued", PRINTER_ATTRIBUTE_QUEUED},   {"direct", PRINTER_ATTRIBUTE_DIRECT},
        {"shared", PRINTER_ATTRIBUTE_SHARED},   {"network", PRINTER_ATTRIBUTE_NETWORK},
        {"hidden", PRINTER_ATTRIBUTE_HIDDEN},   {"local", PRINTER_ATTRIBUTE_LOCAL},
        {"work-offline", PRINTER_ATTRIBUTE_WORK_OFFLINE}, {"enable-bidi", PRINTER_ATTRIBUTE_ENABLE_BIDI},
        {"raw-only", PRINTER_ATTRIBUTE_RAW_ONLY}, {"published", PRINTER_ATTRIBUTE_PUBLISHED},
        {"keep-printed-jobs", PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS},
    };
    json::object o;
    o["name"] = Utf8(p.name);
    if (!p.server.empty()) o["server"] = Utf8(p.server);
    if (!p.share.empty()) o["share"] = Utf8(p.share);
    o["port"] = Utf8(p.port);
    o["driver"] = Utf8(p.driver);
    // A connection is written as the extra name "connection" and never as "local", even if its
    // attributes carry the local bit.
    json::array attrs = BitNames(p.attributes & ~(p.connection ? PRINTER_ATTRIBUTE_LOCAL : 0), attributes);
    if (p.connection) attrs.push_back("connection");
    o["attributes"] = std::move(attrs);
    o["status"] = p.status;
    if (!p.comment.empty()) o["comment"] = Utf8(p.comment);
    if (!p.location.empty()) o["location"] = Utf8(p.location);
    o["dataTypes"] = Texts(p.dataTypes);
    if (p.printProcessor != u"winprint") o["printProcessor"] = Utf8(p.printProcessor);
    if (!p.sepFile.empty()) o["sepFile"] = Utf8(p.sepFile);
    if (!p.parameters.empty()) o["parameters"] = Utf8(p.parameters);
    if (p.priority != 1) o["priority"] = p.priority;
    if (p.jobs) o["jobs"] = p.jobs;
    o["devmode"] = DevModeValue(p.devMode);
    // The extra bytes belong inside the devmode object, so they are written only if there is one;
    // the null that stands for no devmode cannot hold a key.
    if (!p.driverExtra.empty() && o["devmode"].is_object()) o["devmode"].get_object()["driverExtra"] = Hex(p.driverExtra);
    if (!p.printerData.empty()) {
        json::object data;
        for (const auto& value : p.printerData) {
            // The size is checked with the type, because the copy below reads exactly four bytes.
            // A value of this type with another size falls through to the binary form.
            if (value.type == 4 && value.data.size() == 4) {  // REG_DWORD
                DWORD n = 0;
                std::memcpy(&n, value.data.data(), 4);
                data[kv::text::ToUtf8(value.name)] = json::object{{"dword", n}};
            } else if (value.type == 1 && value.data.size() % 2 == 0 && !value.data.empty()) {  // REG_SZ
                // Two bytes make one UTF-16 unit, and trailing nulls are dropped: the six bytes 41
                // 00 42 00 00 00 become three units and then "AB". Nulls inside the text stay.
                std::u16string text(value.data.size() / 2, u'\0');
                std::memcpy(text.data(), value.data.data(), value.data.size());
                while (!text.empty() && text.back() == 0) text.pop_back();
                data[kv::text::ToUtf8(value.name)] = json::object{{"sz", Utf8(text)}};
            } else {
                // Takes every value the two readable forms refuse, such as a string with an odd
                // byte count or no bytes, and keeps its bytes as hex digits.
                data[kv::text::ToUtf8(value.name)] = json::object{{"binary", Hex(value.data)}};
            }
        }
        o["printerData"] = std::move(data);
    }
    return o;
}

// The keyword is the usual feature name for this kind of finishing. A feature equal to it is not
// written; a different one is named explicitly.
json::value FeatureValue(const FinishingFeatureSpec& f, const char16_t* keyword) {
    json::object o;
    if (f.feature != keyword) o["feature"] = Utf8(f.feature);
    json::array options;
    for (const auto& option : f.options) {
        // An option with neither a capacity nor an angle is just its name as a string. If either
        // is nonzero it becomes an object, so one array may mix both forms.
        if (option.sheetCapacity == 0 && option.angle == 0) {
            options.push_back(json::string(Utf8(option.name)));
            continue;
        }
        json::object e{{"name", Utf8(option.name)}};
        if (option.sheetCapacity != 0) e["sheetCapacity"] = option.sheetCapacity;
        if (option.angle != 0) e["angle"] = option.angle;
        options.push_back(std::move(e));
    }
    o["options"] = std::move(options);
    // The default is held as an index but written as a name. An index at or past the end, which
    // includes any index into an empty list, means no default is written.
    if (f.defaultOption < f.options.size()) o["default"] = Utf8(f.options[f.defaultOption].name);
    return o;
}

// An empty feature name marks a kind of finishing the driver lacks, and its whole block is left
// out. Secure printing is judged by its parameter list instead.
json::value FinishingValue(const FinishingSpec& f) {
    json::object o;
    if (!f.namespaceUri.empty()) o["namespace"] = Utf8(f.namespaceUri);
    if (f.namespacePrefix != u"ns0000") o["prefix"] = Utf8(f.namespacePrefix);
    if (!f.staple.feature.empty()) o["staple"] = FeatureValue(f.staple, u"psk:JobStapleAllDocuments");
    if (!f.holePunch.feature.empty()) o["holePunch"] = FeatureValue(f.holePunch, u"psk:JobHolePunch");
    if (!f.binding.feature.empty()) {
        json::value binding = FeatureValue(f.binding, u"psk:JobBindAllDocuments");
        // The gutter is nested in the binding object, so it is written only for a driver that has
        // a binding feature.
        if (!f.gutter.parameter.empty()) {
            json::object g{{"min", f.gutter.minimum}, {"max", f.gutter.maximum}, {"default", f.gutter.defaultValue}};
            if (f.gutter.parameter != u"psk:JobBindAllDocumentsGutter") g["parameter"] = Utf8(f.gutter.parameter);
            binding.get_object()["gutter"] = std::move(g);
        }
        o["binding"] = std::move(binding);
    }
    if (!f.nup.feature.empty()) {
        json::object n;
        if (f.nup.feature != u"psk:JobNUpAllDocumentsContiguously") n["feature"] = Utf8(f.nup.feature);
        json::array pages;
        for (DWORD p : f.nup.pagesPerSheet) pages.push_back(p);
        n["pagesPerSheet"] = std::move(pages);
        // As with the other features, the default is an index that is written as the value it
        // selects: with 1, 2, 4 and index 2 the file says 4. An index out of range writes nothing.
        if (f.nup.defaultPages < f.nup.pagesPerSheet.size()) n["default"] = f.nup.pagesPerSheet[f.nup.defaultPages];
        if (!f.nup.directionFeature.empty()) {
            if (f.nup.directionFeature != u"psk:PresentationDirection") n["directionFeature"] = Utf8(f.nup.directionFeature);
            n["directions"] = Texts(f.nup.directions);
            if (f.nup.defaultDirection < f.nup.directions.size())
                n["defaultDirection"] = Utf8(f.nup.directions[f.nup.defaultDirection]);
        }
        o["nup"] = std::move(n);
    }
    if (!f.securePrint.parameters.empty())
        o["securePrint"] = json::object{{"parameters", Texts(f.securePrint.parameters)}, {"maxLength", f.securePrint.maxLength}};
    return o;
}

// Bins, papers, resolutions and languages are written even when empty, while optional texts and
// lists are left out.
json::value DriverValue(const DriverSpec& d) {
    json::object o;
    o["name"] = Utf8(d.name);
    auto text = [&](const char* key, const std::u16string& v) {
        if (!v.empty()) o[key] = Utf8(v);
    };
    text("manufacturer", d.manufacturer);
    text("hardwareId", d.hardwareId);
    text("provider", d.provider);
    text("driverPath", d.driverPath);
    text("dataFile", d.dataFile);
    text("configFile", d.configFile);
    text("helpFile", d.helpFile);
    text("monitor", d.monitor);
    text("defaultDataType", d.defaultDataType);
    if (d.printProcessor != u"winprint") o["printProcessor"] = Utf8(d.printProcessor);
    text("infPath", d.infPath);
    if (!d.dependentFiles.empty()) o["dependentFiles"] = Texts(d.dependentFiles);
    if (!d.previousNames.empty()) o["previousNames"] = Texts(d.previousNames);
    o["version"] = d.version;
    if (d.driverVersion) {
        const auto v = d.driverVersion;
        o["driverVersion"] = std::to_string(v >> 48) + "." + std::to_string((v >> 32) & 0xFFFF) + "." +
                             std::to_string((v >> 16) & 0xFFFF) + "." + std::to_string(v & 0xFFFF);
    }
    json::array bins;
    for (const auto& b : d.bins) bins.push_back(json::object{{"id", b.id}, {"name", Utf8(b.name)}});
    o["bins"] = std::move(bins);
    json::array papers;
    for (const auto& p : d.papers)
        papers.push_back(json::object{{"id", p.id}, {"name", Utf8(p.name)}, {"width", p.width}, {"length", p.length},
                                      {"printable", json::array{p.printable.left, p.printable.top, p.printable.right,
                                                                p.printable.bottom}}});
    o["papers"] = std::move(papers);
    json::array res;
    for (const auto& r : d.resolutions) res.push_back(json::array{r.x, r.y});
    o["resolutions"] = std::move(res);
    o["duplex"] = d.duplex;
    o["color"] = d.color;
    o["languages"] = Texts(d.languages);
    if (d.finishing.Any()) o["finishing"] = FinishingValue(d.finishing);
    if (!d.printCapabilitiesFile.empty()) o["printCapabilities"] = Utf8(d.printCapabilitiesFile);
    if (d.virtualPrinter) o["virtualPrinter"] = true;
    return o;
}

// Objects and arrays of objects one entry a line; short arrays of scalars on one line.
void Pretty(std::string& out, const json::value& v, int indent) {
    // Each level indents by two spaces. The opening bracket is appended without padding because
    // the caller has already placed the cursor after a key or an indent; only inner lines and the
    // closing bracket use the pad.
    const std::string pad(indent * 2, ' ');
    if (v.is_object()) {
        const auto& o = v.get_object();
        if (o.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        size_t i = 0;
        for (const auto& kv : o) {
            // The key goes through the serializer so that quotes, backslashes and control
            // characters in it, for instance in a printer data name, are escaped.
            out += pad + "  " + json::serialize(json::string(kv.key())) + ": ";
            Pretty(out, kv.value(), indent + 1);
            // The counter is raised before the comparison, so with two entries the first sees 1 <
            // 2 and gets a comma, and the second sees 2 < 2 and gets none.
            out += ++i < o.size() ? ",\n" : "\n";
        }
        out += pad + "}";
    } else if (v.is_array()) {
        const auto& a = v.get_array();
        bool flat = true;
        // Only a direct object element breaks the array over lines. Nested arrays count as flat,
        // so resolutions such as [[600,600],[1200,1200]] stay on one line, as does an empty array.
        for (const auto& e : a) flat = flat && !e.is_object();
        if (flat) {
            out += json::serialize(a);
            return;
        }
        out += "[\n";
        for (size_t i = 0; i < a.size(); ++i) {
            out += pad + "  ";
            Pretty(out, a[i], indent + 1);
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        out += pad + "]";
    } else {
        out += json::serialize(v);
    }
}

// Boost.JSON objects keep insertion order, so the order of the assignments here and in the value
// builders is the order of the keys in the file.
std::string SerializeModel(const Model& model) {
    json::object root;
    if (!model.defaultPrinter.empty()) root["defaultPrinter"] = Utf8(model.defaultPrinter);
    json::array printers;
    for (const Printer& p : model.printers) printers.push_back(PrinterValue(p.spec));
    root["printers"] = std::move(printers);
    json::array drivers;
    for (const DriverSpec& d : model.drivers) drivers.push_back(DriverValue(d));
    root["drivers"] = std::move(drivers);
    std::string out;
    Pretty(out, root, 0);
    out += "\n";
    return out;
}

}  // namespace

// Clearing the loaded flag is what makes the next EnsureLoaded read the file again. The serial
// counter for printers is not rewound, so printers added later do not reuse numbers handed out
// before the reset.
void ResetForTesting() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    StopWatchingModelFile(s);
    s.loaded = false;
    s.model = Model{};
    s.loadError.clear();
    s.running = true;
    // The generation moves on as well as the handle table being emptied, in the same way as when
    // the service stops.
    ++s.generation;
    s.handles.clear();
    s.failures = {};
    s.counts = {};
    s.actions = {};
    s.printerDataFailures.clear();
    ++s.changeSerial;
}

bool Reload() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    // The null text tells LoadLocked to read the file itself. The path is worked out at each call,
    // so a changed state folder takes effect here.
    return LoadLocked(s, nullptr, ModelFilePath());
}

bool LoadFromText(std::string_view content, std::string_view sourceName) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    StopWatchingModelFile(s);  // the model is no longer the file's
    // LoadLocked takes a pointer to a string, and null there means the file. Empty content still
    // gives a valid pointer, so it is handled as a text and does not fall back to the file.
    const std::string text(content);
    return LoadLocked(s, &text, sourceName);
}

std::string LastLoadError() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    return s.loadError;
}

// Takes the lock twice, once to build the text and once to record the written file, and leaves it
// free during the disk work so that other spooler calls are not held up.
bool SaveToFile() {
    State& s = GetState();
    std::string text;
    {
        std::lock_guard guard(s.lock);
        EnsureLoaded(s);
        // A copy is changed, so putting the registry's default printer into the saved text leaves
        // the live model's own default alone.
        Model saved = s.model;
        saved.defaultPrinter = ReadDefaultPrinterName();  // the registry holds the user's current choice
        text = SerializeModel(saved);
    }
    // Written beside the target and renamed over it, so a reader never sees half a file.
    const std::string path = ModelFilePath();
    // The process ID keeps two processes that save at the same time from writing into one
    // temporary file. It sits in the target's folder, which keeps the rename within one file
    // system.
    const std::string temp = path + ".tmp" + std::to_string(GetCurrentProcessId());
    kv::platform::detail::KeepFileSizeLimitFromKilling();
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Buffered output may fail only when it reaches the disk. Flushing before the check brings
        // such a failure into the stream state, so a short file is removed and never renamed over
        // the good one.
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) return false;
    std::lock_guard guard(s.lock);
    // Our own file: its event must not read back over the model what the model already is.
    s.watch.seen = reg::StatFile(path);
    s.watch.fileDefault = s.model.defaultPrinter;
    return true;
}

bool AddPrinter(const PrinterSpec& printer) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    // The name is the key for every lookup, so it must be non-empty and not yet taken, in whatever
    // case.
    if (printer.name.empty() || FindPrinterLocked(s, printer.name)) return false;
    // The serial identifies this printer for as long as it is in the model, even across a rename;
    // ChangePrinter relies on that.
    s.model.printers.push_back(Printer{s.nextSerial++, printer});
    ++s.changeSerial;
    return true;
}

bool RemovePrinter(std::u16string_view name) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    auto& list = s.model.printers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!kv::text::EqualsNoCase(it->spec.name, name)) continue;
        // As on Windows, the user's default printer goes with the printer.
        if (kv::text::EqualsNoCase(s.model.defaultPrinter, it->spec.name)) s.model.defaultPrinter.clear();
        // The registry's choice can differ from the model's default, so it is compared separately.
        // Both comparisons read the entry's name and so must come before the erase.
        if (kv::text::EqualsNoCase(ReadDefaultPrinterName(), it->spec.name)) WriteDefaultPrinterName({});
        list.erase(it);
        ++s.changeSerial;
        // Returning at once matters: the erase invalidates the iterator, and names are unique, so
        // there is nothing further to look for.
        return true;
    }
    return false;
}

bool RenamePrinter(std::u16string_view oldName, std::u16string_view newName) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    Printer* p = FindPrinterLocked(s, oldName);
    if (!p || newName.empty()) return false;
    Printer* other = FindPrinterLocked(s, newName);
    // Finding the same printer under the new name is allowed, which lets a rename change only the
    // case, such as "office" to "Office".
    if (other && other != p) return false;
    // Both defaults are compared with the old name, so these steps must come before the printer's
    // name is overwritten.
    if (kv::text::EqualsNoCase(s.model.defaultPrinter, p->spec.name)) s.model.defaultPrinter = newName;
    if (kv::text::EqualsNoCase(ReadDefaultPrinterName(), p->spec.name)) WriteDefaultPrinterName(newName);
    p->spec.name = newName;
    ++s.changeSerial;
    return true;
}

// Edits a copy in three steps: copy under the lock, run the change without it, then lock again and
// store the result. If the change leaves an empty or taken name, the model stays as it was.
bool ChangePrinter(std::u16string_view name, const std::function<void(PrinterSpec&)>& change) {
    State& s = GetState();
    PrinterSpec copy;
    ULONGLONG serial = 0;
    {
        std::lock_guard guard(s.lock);
        EnsureLoaded(s);
        Printer* p = FindPrinterLocked(s, name);
        if (!p) return false;
        copy = p->spec;
        serial = p->serial;
    }
    change(copy);  // outside the lock: the change may look at the spooler itself
    std::lock_guard guard(s.lock);
    // The first pointer may no longer be valid, since printers can be added or removed while the
    // lock is free. Searching by serial finds the same printer even if it was renamed meanwhile,
    // and fails if it was removed.
    Printer* p = FindPrinterBySerial(s, serial);
    if (!p || copy.name.empty()) return false;
    Printer* other = FindPrinterLocked(s, copy.name);
    if (other && other != p) return false;
    p->spec = std::move(copy);
    ++s.changeSerial;
    return true;
}

bool AddDriver(const DriverSpec& driver) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    // Driver names follow the same rule as printer names: non-empty and unique without regard to
    // case.
    if (driver.name.empty() || FindDriverLocked(s, driver.name)) return false;
    s.model.drivers.push_back(driver);
    ++s.changeSerial;
    return true;
}

bool RemoveDriver(std::u16string_view name) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    auto& list = s.model.drivers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (kv::text::EqualsNoCase(it->name, name)) {
            list.erase(it);
            ++s.changeSerial;
            return true;
        }
    }
    return false;
}

// Works like ChangePrinter, but a driver has no serial and is found again by its old name. If it
// is renamed or removed while the change runs, the result is false and the edited copy is dropped.
bool ChangeDriver(std::u16string_view name, const std::function<void(DriverSpec&)>& change) {
    State& s = GetState();
    DriverSpec copy;
    {
        std::lock_guard guard(s.lock);
        EnsureLoaded(s);
        DriverSpec* d = FindDriverLocked(s, name);
        if (!d) return false;
        copy = *d;
    }
    // The view may point into text that the change itself alters or frees, so the name is copied
    // before the change runs.
    const std::u16string oldName(name);
    change(copy);
    std::lock_guard guard(s.lock);
    DriverSpec* d = FindDriverLocked(s, oldName);
    if (!d || copy.name.empty()) return false;
    DriverSpec* other = FindDriverLocked(s, copy.name);
    if (other && other != d) return false;
    *d = std::move(copy);
    ++s.changeSerial;
    return true;
}

// Sets the model's default and the registry's choice together, so the two agree afterwards. The
// name is not checked against the printers, which lets a test choose one that does not exist.
void SetDefaultPrinter(std::u16string_view name) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    s.model.defaultPrinter = name;
    WriteDefaultPrinterName(name);
    ++s.changeSerial;
}

// Returns copies, so the caller can keep and read them after the lock is released, whatever
// happens to the model.
std::vector<PrinterSpec> Printers() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    std::vector<PrinterSpec> out;
    for (const Printer& p : s.model.printers) out.push_back(p.spec);
    return out;
}

void StopService() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    // Stopping a stopped service changes nothing; in particular neither the generation nor the
    // change serial moves a second time.
    if (!s.running) return;
    s.running = false;
    ++s.generation;  // every handle of the old run goes stale
    ++s.changeSerial;
}

// The generation is not touched, so handles made stale by the stop remain stale after the restart.
// The model is kept through both.
void StartService() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    s.running = true;
    ++s.changeSerial;
}

void FailCall(Call call, DWORD error, unsigned times, unsigned skip) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    // One slot for each kind of call: a new plan replaces the old one whole, including the skips
    // and failures it still had left.
    s.failures[static_cast<size_t>(call)] = Failure{error, times, skip, true};
}

// An empty function put in the slot removes the earlier action, since there is only one action for
// each kind of call.
void SetCallActionForTesting(Call call, std::function<void()> action) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    s.actions[static_cast<size_t>(call)] = std::move(action);
}

// Failures set by value name through FailPrinterDataForTesting live in a separate map and are not
// cleared here.
void ClearFailures() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    s.failures = {};
}

unsigned CallCount(Call call) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    return s.counts[static_cast<size_t>(call)];
}

// Only the counters go back to zero; planned failures keep the skips and repeats they have left.
void ResetCallCounts() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    s.counts = {};
}

void FailPrinterDataForTesting(std::u16string_view valueName, DWORD error) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    // The upper-case key makes value names match without regard to case: "Tray" and "TRAY" share
    // one entry, and clearing through either spelling removes it.
    const std::u16string key = kv::text::ToUpper(valueName);
    if (error == ERROR_SUCCESS) s.printerDataFailures.erase(key);
    else s.printerDataFailures[key] = error;
}

}  // namespace kv::platform::spooler
