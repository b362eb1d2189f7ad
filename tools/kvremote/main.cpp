// kvremote: the remote side of the print-job protocol, over TCP to the host stand-in (kvhost).
// Each invocation opens one connection and runs one command, as a print server does.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/kvproto/AdvancedCapabilities.h"
#include "tools/kvproto/RemoteSession.h"
#include "tools/kvproto/TcpChannel.h"

namespace json = boost::json;
using namespace kv::remote;

namespace {

// Exit codes: what a script can tell apart.
constexpr int kExitOk = 0;
// The non-zero codes carry the same values as the Unix sysexits.h set: 64 usage, 66 no input, 69
// unavailable, 70 internal error. The usage text lists them too, so a change here has to be
// repeated there.
constexpr int kExitUsage = 64;
constexpr int kExitConnection = 69;  // no host, or the connection broke
constexpr int kExitRefused = 70;     // the module refused: the message names the step and acknowledgement
constexpr int kExitFile = 66;        // the document cannot be read

// The defaults and exit codes in this text are plain words, not taken from Args or the constants
// above. Changing a default, a flag meaning or a command means editing both places.
const char* kUsage = R"(usage: kvremote [options] COMMAND [arguments]

Commands:
  list [--wide]                 printer-ID list (8-bit texts; --wide: UTF-16 texts)
  status ID                     status words of printer ID
  properties ID [--flags N]     property block of printer ID (-1: the default printer); N the request
                                flags (bit 1 comment and location, bit 3 colour, bit 0 zipped PPD file)
  props ID [--flags N]          the properties of printer ID in words, the advanced capabilities
                                (punch, staple, bind, N-up, secure print) included; N the request
                                flags, default 0x3FA (everything but the zipped PPD file)
  revision                      revision of the printer settings
  reload [--flags N]            re-read the printers; lists removed, known and new ones
  message TEXT [--type N] [--no-wait]
                                show TEXT to the local user (type 0 warning, 1 error, else information)
                                and wait for the user's confirmation unless --no-wait
  print ID FILE [--name DOCNAME] [--user NAME] [--packet BYTES] [--flags N] [--level N]
                                send FILE as a compressed print job to printer ID

Options:
  --host HOST                   host stand-in address (default 127.0.0.1)
  --port PORT                   its port (default 4000)
  --json                        machine-readable output on standard output
  --timeout SECONDS             longest wait for an answer (default 30)
  --protocol-version N          header version to send (default 2)
  -h, --help                    this text

Exit status: 0 done, 64 usage, 66 file unreadable, 69 connection failed, 70 refused by the module.
)";

// Everything the command line can set, with the defaults that hold when an option is absent.
// ParseArgs does not check that an option suits the command: --wide given with status is accepted
// and simply not read.
struct Args {
    std::string host = "127.0.0.1";
    unsigned port = 4000;
    bool json = false;
    int timeoutSeconds = 30;
    std::uint32_t protocolVersion = 2;
    // Holds the command at index 0 and its arguments after it, in the order given. Options may
    // stand before, between or after them.
    std::vector<std::string> positional;
    bool wide = false;
    bool noWait = false;
    // Left empty rather than 0 when --flags is absent, because the commands fall back to different
    // values: props uses 0x3FA, while properties, reload and print use 0.
    std::optional<std::uint32_t> flags;
    std::uint32_t type = 2;
    std::optional<std::string> docName;
    std::optional<std::string> userName;
    std::size_t packetBytes = 65536;
    int level = 6;
};

// Converts the whole of text or fails, leaving out untouched on failure. Base 0 lets the prefix
// choose the base, so "16" and "0x10" both give 16, but "010" gives 8.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoull reports overflow only through errno and never clears it, so a value left by an
    // earlier call would otherwise be taken for a failure here.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The end pointer must have reached the terminator, which turns down "12abc". The minus sign
    // needs its own test because strtoull accepts "-1" and wraps it to the largest unsigned value
    // instead of failing.
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > max) return false;
    out = v;
    return true;
}

// Returns the exit code as well as printing, so that callers can report and leave in one return
// statement.
int UsageError(const std::string& why) {
    std::cerr << "kvremote: " << why << "\n" << "Try 'kvremote --help'.\n";
    return kExitUsage;
}

// Fills `args`; returns -1 to go on, else the exit code.
int ParseArgs(int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves the loop's own index past it, so it is not read again
        // as an option. Whatever follows is taken as it stands: in "--host --json" the host
        // becomes "--json".
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Fails both when the value is missing and when it is malformed or above max, so one
        // message per option covers these cases. There is no lower bound here; options that cannot
        // take 0 test for it themselves.
        auto number = [&](std::uint64_t max, std::uint64_t& out) -> bool {
            std::string v;
            return value(v) && ParseNumber(v, max, out);
        };
        std::uint64_t n = 0;
        std::string s;
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            // This is 0, not -1, so main stops here with success. Arguments after --help are not
            // looked at.
            return kExitOk;
        } else if (a == "--host") {
            if (!value(args.host)) return UsageError("--host needs a value");
        } else if (a == "--port") {
            if (!number(65535, n) || n == 0) return UsageError("--port needs a number from 1 to 65535");
            args.port = static_cast<unsigned>(n);
        } else if (a == "--json") {
            args.json = true;
        } else if (a == "--timeout") {
            // The limit of one day also keeps the later conversion to milliseconds inside an int:
            // 86400 * 1000 is 86,400,000.
            if (!number(86400, n) || n == 0) return UsageError("--timeout needs seconds from 1 to 86400");
            args.timeoutSeconds = static_cast<int>(n);
        } else if (a == "--protocol-version") {
            if (!number(0xFFFFFFFFu, n)) return UsageError("--protocol-version needs a number");
            args.protocolVersion = static_cast<std::uint32_t>(n);
        } else if (a == "--wide") {
            args.wide = true;
        } else if (a == "--no-wait") {
            args.noWait = true;
        } else if (a == "--flags") {
            if (!number(0xFFFFFFFFu, n)) return UsageError("--flags needs a number");
            args.flags = static_cast<std::uint32_t>(n);
        } else if (a == "--type") {
            if (!number(0xFFFFFFFFu, n)) return UsageError("--type needs a number");
            args.type = static_cast<std::uint32_t>(n);
        } else if (a == "--name") {
            if (!value(s)) return UsageError("--name needs a document name");
            args.docName = s;
        } else if (a == "--user") {
            if (!value(s)) return UsageError("--user needs a user name");
            args.userName = s;
        } else if (a == "--packet") {
            // 64u << 20 is 67108864, the 64 MiB named in the message.
            if (!number(64u << 20, n) || n == 0) return UsageError("--packet needs a byte count from 1 to 67108864");
            args.packetBytes = static_cast<std::size_t>(n);
        } else if (a == "--level") {
            if (!number(9, n)) return UsageError("--level needs a zlib level from 0 to 9");
            // A dash followed by a digit is not an option, so "-1" gets through as the printer ID
            // of the default printer. A lone "-" is positional too. The cast is needed because
            // isdigit is undefined for negative char values.
            args.level = static_cast<int>(n);
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            return UsageError("unknown option " + a);
        } else {
            args.positional.push_back(a);
        }
    }
    // main reads positional[0] without a test of its own and relies on this check.
    if (args.positional.empty()) return UsageError("no command given");
    return -1;
}

// Writes the value as one compact line, so a script can read one JSON document per line of
// standard output.
void PrintJson(const json::value& v) { std::cout << json::serialize(v) << "\n"; }

// Reports a failed exchange: one line on standard error, and the same facts as JSON when asked.
int Fail(const Args& args, const std::string& command, const Outcome& o) {
    // The text goes to standard error even with --json, which keeps standard output purely
    // machine-readable.
    std::cerr << "kvremote: " << command << ": " << o.message << "\n";
    if (args.json) {
        json::object j{{"command", command}, {"ok", false}, {"step", o.step}, {"error", o.message}};
        // An acknowledgement is added only when the module refused. A missing "ack" key therefore
        // tells a script that the exchange failed in some other way.
        if (o.refused) j["ack"] = o.ack;
        PrintJson(j);
    }
    return o.refused ? kExitRefused : kExitConnection;
}

// One bit of the low status word and the word printed for it.
struct StatusBit {
    std::uint32_t bit;
    const char* name;
};
// The values are those of the Windows PRINTER_STATUS_ flags. The table order is also the order in
// which names appear in the output.
constexpr StatusBit kStatusBits[] = {
    {0x1, "paused"},           {0x2, "error"},           {0x4, "pending-deletion"}, {0x8, "paper-jam"},
    {0x10, "paper-out"},       {0x20, "manual-feed"},    {0x40, "paper-problem"},   {0x80, "offline"},
    {0x100, "io-active"},      {0x200, "busy"},          {0x400, "printing"},       {0x800, "output-bin-full"},
    {0x1000, "not-available"}, {0x2000, "waiting"},      {0x4000, "processing"},    {0x8000, "initializing"},
    {0x10000, "warming-up"},   {0x20000, "toner-low"},   {0x40000, "no-toner"},     {0x80000, "page-punt"},
    {0x100000, "user-intervention"}, {0x200000, "out-of-memory"}, {0x400000, "door-open"},
    {0x800000, "server-unknown"},    {0x1000000, "power-save"},
};

// Collects the names of the set bits. A bit without a table entry yields no name and shows up only
// in the numeric status word, which RunStatus prints or serializes beside the names.
std::vector<std::string> StatusNames(std::uint32_t word) {
    std::vector<std::string> names;
    for (const StatusBit& b : kStatusBits)
        if (word & b.bit) names.emplace_back(b.name);
    return names;
}

std::string Hex32(std::uint32_t v) {
    // The text needs 11 bytes: "0x", eight digits and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

int RunList(const Args& args, RemoteSession& session) {
    PrinterList list;
    if (Outcome o = session.ListPrinters(args.wide, list); !o.ok) return Fail(args, "list", o);
    if (args.json) {
        json::array printers;
        for (const PrinterEntry& e : list.entries) {
            json::object p{{"id", e.id}, {"class", e.printerClass}, {"name", e.name}, {"driver", e.driver}};
            // The key is left out when the entry has no vendor field, so a reader can tell that
            // case from a vendor that is present but empty.
            if (e.hasVendor) p["vendor"] = e.vendor;
            printers.push_back(std::move(p));
        }
        PrintJson(json::object{{"command", "list"}, {"ok", true}, {"wide", args.wide},
                               {"defaultId", list.defaultId}, {"printers", std::move(printers)}});
        return kExitOk;
    }
    std::cout << list.entries.size() << " printer" << (list.entries.size() == 1 ? "" : "s")
              << (args.wide ? " (UTF-16 list)" : " (8-bit list)");
    // A negative default ID is not shown in the text output. The JSON form passes it on as it is.
    if (list.defaultId >= 0) std::cout << ", default printer ID " << list.defaultId;
    std::cout << "\n";
    for (const PrinterEntry& e : list.entries) {
        std::cout << "  " << (e.id == list.defaultId ? '*' : ' ') << " ID " << e.id << "  " << e.name;
        if (!e.driver.empty()) std::cout << "  [driver: " << e.driver;
        if (e.hasVendor && !e.vendor.empty()) std::cout << ", vendor: " << e.vendor;
        if (!e.driver.empty()) std::cout << "]";
        if (!e.printerClass.empty()) std::cout << "  (class " << e.printerClass << ")";
        std::cout << "\n";
    }
    return kExitOk;
}

int RunStatus(const Args& args, RemoteSession& session) {
    if (args.positional.size() != 2) return UsageError("status needs exactly one printer ID");
    PrinterStatus status;
    if (Outcome o = session.Status(args.positional[1], status); !o.ok) return Fail(args, "status", o);
    // Only the low word is translated into names; the high word is reported as a number.
    const std::vector<std::string> names = StatusNames(status.low);
    if (args.json) {
        json::array flags;
        for (const std::string& n : names) flags.push_back(json::string(n));
        PrintJson(json::object{{"command", "status"}, {"ok", true}, {"printerId", args.positional[1]},
                               {"low", status.low}, {"high", status.high}, {"flags", std::move(flags)}});
        return kExitOk;
    }
    std::string summary;
    // Joins the names with commas: a low word of 0x82 gives "error, offline". An empty result is
    // printed as "ready", which means that no bit from the table was set.
    for (const std::string& n : names) summary += (summary.empty() ? "" : ", ") + n;
    std::cout << "Printer " << args.positional[1] << ": " << (summary.empty() ? "ready" : summary)
              << " (status " << Hex32(status.low) << ", high word " << Hex32(status.high) << ")\n";
    return kExitOk;
}

int RunProperties(const Args& args, RemoteSession& session) {
    if (args.positional.size() != 2) return UsageError("properties needs exactly one printer ID");
    PropertyBlock block;
    if (Outcome o = session.Properties(args.positional[1], args.flags.value_or(0), block); !o.ok)
        return Fail(args, "properties", o);
    // The position in this array is the index into block.parts, so the order must follow that of
    // the parts. The sixth entry is printed here as raw strings, while props decodes it.
    static const char* kPartNames[] = {"trays", "papers", "resolutions", "comment", "color", "advanced"};
    if (args.json) {
        json::object j{{"command", "properties"}, {"ok", true}, {"printerId", args.positional[1]}};
        // The answer takes one of two shapes. For a zipped PPD file the size is reported in place
        // of the duplex word and the parts.
        if (block.zippedPpd) {
            j["zippedPpdBytes"] = block.zippedPpdBytes;
        } else {
            j["duplex"] = block.duplex;
            for (std::size_t i = 0; i < block.parts.size(); ++i) {
                json::array strings;
                for (const std::string& text : block.parts[i]) strings.push_back(json::string(text));
                j[kPartNames[i]] = std::move(strings);
            }
        }
        PrintJson(j);
        return kExitOk;
    }
    std::cout << "Properties of printer " << args.positional[1];
    if (block.zippedPpd) {
        std::cout << ": zipped PPD file, " << block.zippedPpdBytes << " bytes compressed\n";
        return kExitOk;
    }
    std::cout << " (duplex word " << block.duplex << ")\n";
    for (std::size_t i = 0; i < block.parts.size(); ++i) {
        std::cout << "  " << kPartNames[i] << ":";
        for (const std::string& text : block.parts[i]) std::cout << " [" << text << "]";
        std::cout << "\n";
    }
    return kExitOk;
}

// Every part of the property block in words; part 6 decoded into the printer's finishing features.
int RunProps(const Args& args, RemoteSession& session) {
    if (args.positional.size() != 2) return UsageError("props needs exactly one printer ID");
    PropertyBlock block;
    // 0x3FA sets bits 1 and 3 to 9 and leaves bit 0 clear, the bit that asks for the zipped PPD
    // file. A --flags value replaces this default as a whole and is not combined with it.
    if (Outcome o = session.Properties(args.positional[1], args.flags.value_or(0x3FA), block); !o.ok)
        return Fail(args, "props", o);
    // Tested before any decoding, because --flags can set bit 0 and bring back a PPD file, which
    // is reported by its size alone.
    if (block.zippedPpd) {
        if (args.json)
            PrintJson(json::object{{"command", "props"}, {"ok", true}, {"printerId", args.positional[1]},
                                   {"zippedPpdBytes", block.zippedPpdBytes}});
        else
            std::cout << "Properties of printer " << args.positional[1] << ": zipped PPD file, " << block.zippedPpdBytes
                      << " bytes compressed\n";
        return kExitOk;
    }
    AdvancedCapabilities advanced;
    std::string error;
    // The exchange itself has succeeded by now, so there is no failed Outcome to pass to Fail. The
    // error is reported by hand, without "step" or "ack", and ends with the same exit code as a
    // refusal.
    if (!DecodeAdvancedCapabilities(block.parts[5], advanced, error)) {
        std::cerr << "kvremote: props: " << error << "\n";
        if (args.json) PrintJson(json::object{{"command", "props"}, {"ok", false}, {"error", error}});
        return kExitRefused;
    }
    static const char* kPartNames[] = {"trays", "papers", "resolutions", "comment", "color"};
    if (args.json) {
        json::object j{{"command", "props"}, {"ok", true}, {"printerId", args.positional[1]}, {"duplex", block.duplex}};
        // Stops at five because the sixth part goes out in decoded form under "advanced".
        for (std::size_t i = 0; i < 5; ++i) {
            json::array strings;
            for (const std::string& text : block.parts[i]) strings.push_back(json::string(text));
            j[kPartNames[i]] = std::move(strings);
        }
        json::array features, parameters;
        for (const std::string& f : advanced.features) features.push_back(json::string(f));
        // The JSON form carries the header and value numbers along with the decoded words. The
        // text form below prints just the name and the words.
        for (const AdvancedCapability& c : advanced.parameters) {
            json::array words;
            for (const std::string& w : c.words) words.push_back(json::string(w));
            parameters.push_back(json::object{{"name", c.name}, {"header", c.header}, {"value", c.value}, {"words", std::move(words)}});
        }
        j["advanced"] = json::object{{"available", advanced.available}, {"features", std::move(features)},
                                     {"parameters", std::move(parameters)}};
        PrintJson(j);
        return kExitOk;
    }
    std::cout << "Properties of printer " << args.positional[1] << " (duplex word " << block.duplex << ")\n";
    for (std::size_t i = 0; i < 5; ++i) {
        std::cout << "  " << kPartNames[i] << ":";
        for (const std::string& text : block.parts[i]) std::cout << " [" << text << "]";
        std::cout << "\n";
    }
    std::string features;
    for (const std::string& f : advanced.features) features += (features.empty() ? "" : ", ") + f;
    std::cout << "  advanced capabilities " << Hex32(advanced.available) << ": " << (features.empty() ? "none" : features) << "\n";
    for (const AdvancedCapability& c : advanced.parameters) {
        std::string words;
        for (const std::string& w : c.words) words += (words.empty() ? "" : ", ") + w;
        std::cout << "    " << c.name << ": " << (words.empty() ? "none" : words) << "\n";
    }
    return kExitOk;
}

int RunRevision(const Args& args, RemoteSession& session) {
    std::uint32_t revision = 0;
    if (Outcome o = session.Revision(revision); !o.ok) return Fail(args, "revision", o);
    if (args.json)
        PrintJson(json::object{{"command", "revision"}, {"ok", true}, {"revision", revision}});
    else
        std::cout << "Printer settings revision " << revision << "\n";
    return kExitOk;
}

int RunReload(const Args& args, RemoteSession& session) {
    std::string text;
    // On success the answer is plain text, which is taken apart below into one JSON object per
    // printer. Both output forms are then made from that array.
    if (Outcome o = session.Reload(args.flags.value_or(0), text); !o.ok) return Fail(args, "reload", o);
    // "FORMATVERSION=1", then "del|old|new,ID,NAME" lines, then an empty line.
    json::array printers;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a newline. The end then becomes the text size, and start moves
        // one past it, which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Finds the first two commas, carrying "not found" from c1 over to c2 so that find never
        // starts from npos + 1. For "new,3,Office, Room 2" c1 is 3 and c2 is 5.
        const std::size_t c1 = line.find(','), c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
        // Lines with fewer than two commas are passed over, which covers the "FORMATVERSION=1"
        // header and the empty last line.
        if (c2 == std::string::npos) continue;
        // The name is everything after the second comma, so commas inside it survive:
        // "new,3,Office, Room 2" gives change "new", ID 3 and name "Office, Room 2".
        printers.push_back(json::object{{"change", line.substr(0, c1)},
                                        {"id", std::strtol(line.substr(c1 + 1, c2 - c1 - 1).c_str(), nullptr, 10)},
                                        {"name", line.substr(c2 + 1)}});
    }
    if (args.json) {
        PrintJson(json::object{{"command", "reload"}, {"ok", true}, {"printers", std::move(printers)}});
        return kExitOk;
    }
    std::cout << "Printer list reloaded";
    if (printers.empty()) std::cout << " (no printer lines)";
    std::cout << "\n";
    for (const json::value& v : printers) {
        // as_int64 throws if the value is of another kind. It fits here because strtol returns a
        // signed number, which is stored as a signed integer; an unsigned type above would break
        // this line.
        const json::object& p = v.as_object();
        std::cout << "  " << json::value_to<std::string>(p.at("change")) << "  ID " << p.at("id").as_int64() << "  "
                  << json::value_to<std::string>(p.at("name")) << "\n";
    }
    return kExitOk;
}

int RunMessage(const Args& args, RemoteSession& session) {
    if (args.positional.size() != 2) return UsageError("message needs exactly one TEXT argument");
    bool confirmed = false;
    Outcome o = session.Message(args.positional[1], args.type, !args.noWait, confirmed);
    // A confirmation step that failed without a refusal is not treated as an error: the command
    // goes on, reports "not confirmed in time" and exits with 0. A refusal at that same step still
    // ends in Fail.
    if (!o.ok && !(o.step == "message confirmation" && !o.refused)) return Fail(args, "message", o);
    // --no-wait is looked at first, since confirmed stays false when nobody is asked to confirm.
    const std::string state = args.noWait ? "shown" : confirmed ? "confirmed" : "not confirmed in time";
    if (args.json)
        PrintJson(json::object{{"command", "message"}, {"ok", true}, {"state", state}});
    else
        std::cout << "Message " << state << "\n";
    return kExitOk;
}

// "[#######.............]  35%  3.5/10.0 MiB  120.4 MiB/s", redrawn in place on a terminal.
class ProgressBar {
public:
    // The rate is an average counted from this moment, so the bar should be created just before
    // the transfer begins.
    explicit ProgressBar(bool enabled) : m_enabled(enabled), m_start(std::chrono::steady_clock::now()) {}
    void Update(std::uint64_t done, std::uint64_t total) {
        if (!m_enabled) return;
        const auto now = std::chrono::steady_clock::now();
        // Limits redrawing to once in 100 ms, however small the packets are. The call that reaches
        // the total is exempt, so the bar ends up full even if it comes right after another one.
        if (done < total && now - m_lastDraw < std::chrono::milliseconds(100)) return;
        m_lastDraw = now;
        // An empty file has a total of 0 and counts as complete, which avoids a division by zero.
        const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
        constexpr int kWidth = 30;
        // Rounds down: 2.5 of 10 MiB gives 0.25 * 30 = 7.5, so 7 marks and 23 dots, shown as 25%.
        const int filled = static_cast<int>(fraction * kWidth);
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double mib = 1024.0 * 1024.0;
        // The carriage return moves back to the line start without a new line, so each drawing
        // covers the previous one. The temporary strings live until the call ends, which keeps
        // their c_str pointers valid.
        std::fprintf(stderr, "\r[%s%s] %3d%%  %.1f/%.1f MiB  %.1f MiB/s ", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), static_cast<int>(fraction * 100), done / mib,
                     total / mib, seconds > 0 ? done / mib / seconds : 0.0);
        m_drawn = true;
    }
    void Finish() {
        // Ends the bar's line only if one was drawn; otherwise a stray empty line would appear on
        // standard error.
        if (m_drawn) std::fputc('\n', stderr);
    }

private:
    bool m_enabled;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
    // Starts at the clock's epoch, normally far more than 100 ms ago, so the first update is drawn
    // at once.
    std::chrono::steady_clock::time_point m_lastDraw{};
};

int RunPrint(const Args& args, RemoteSession& session) {
    if (args.positional.size() != 3) return UsageError("print needs a printer ID and a file");
    const std::string& path = args.positional[2];
    FILE* file = std::fopen(path.c_str(), "rb");
    struct stat st {};
    // The order of the tests matters: fileno must not be called with a null file, and st means
    // something only after fstat has succeeded. Opening a directory for reading can succeed on
    // Linux, hence the test for a regular file.
    if (file == nullptr || ::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::cerr << "kvremote: print: cannot read " << path << ": " << std::strerror(errno) << "\n";
        if (file) std::fclose(file);
        return kExitFile;
    }
    PrintRequest request;
    request.printerId = args.positional[1];
    request.jobInfo.flags = static_cast<std::uint16_t>(args.flags.value_or(0));
    if (args.flags.value_or(0) > 0xFFFF) return UsageError("job-info flags are 16 bits");
    // Without --name the job is called after the last path component, so "/tmp/report.pdf" becomes
    // "report.pdf".
    request.jobInfo.documentName = args.docName.value_or(std::filesystem::path(path).filename().string());
    // --user wins over the USER environment variable. If neither gives a name, the field keeps the
    // value it was created with.
    if (args.userName) {
        request.jobInfo.userName = *args.userName;
    } else if (const char* user = std::getenv("USER"); user != nullptr && *user) {
        request.jobInfo.userName = user;
    }
    // The size is fixed before any data is read. Asking for a regular file above is what makes
    // st_size usable as the length of the document.
    request.totalBytes = static_cast<std::uint64_t>(st.st_size);
    request.packetBytes = args.packetBytes;
    request.compressionLevel = args.level;
    // Returns the bytes read, 0 at the end of the file and -1 on a read error. If an error strikes
    // after some bytes have arrived, those are delivered first and the next call that reads
    // nothing reports -1.
    request.read = [file](std::uint8_t* buffer, std::size_t max) -> long {
        const std::size_t n = std::fread(buffer, 1, max, file);
        return n == 0 && std::ferror(file) ? -1 : static_cast<long>(n);
    };
    // Drawn only on a terminal and never with --json, so logs and scripts see no carriage returns.
    ProgressBar bar(!args.json && ::isatty(STDERR_FILENO));
    request.progress = [&bar](std::uint64_t done, std::uint64_t total) { bar.Update(done, total); };

    const auto start = std::chrono::steady_clock::now();
    PrintResult result;
    Outcome o = session.Print(request, result);
    // Comes before any error report, so that the message from Fail starts on a line of its own
    // rather than behind the bar.
    bar.Finish();
    // The read callback holds this file pointer, so it must stay open until Print has returned.
    std::fclose(file);
    if (!o.ok) return Fail(args, "print", o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (args.json) {
        PrintJson(json::object{{"command", "print"}, {"ok", true}, {"printerId", request.printerId},
                               {"document", *request.jobInfo.documentName}, {"bytes", request.totalBytes},
                               {"packets", result.packets}, {"compressedBytes", result.compressedBytes},
                               {"tempRejects", result.tempRejects}, {"seconds", seconds}});
        return kExitOk;
    }
    std::cout << "Printed " << path << " as \"" << *request.jobInfo.documentName << "\" on printer "
              << request.printerId << ": " << request.totalBytes << " bytes in " << result.packets << " packet"
              << (result.packets == 1 ? "" : "s") << " (" << result.compressedBytes
              << " bytes compressed), every packet acknowledged, " << std::fixed << std::setprecision(3) << seconds
              << " s\n";
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    // Any result from 0 upwards is an exit code, including the 0 that --help gives; -1 alone lets
    // the program go on.
    if (int rc = ParseArgs(argc, argv, args); rc >= 0) return rc;
    const std::string& command = args.positional[0];
    static const char* kCommands[] = {"list", "status", "properties", "props", "revision", "reload", "message", "print"};
    // Checked before connecting, so a mistyped command name costs no network traffic. It also
    // guarantees that the dispatch at the end sees no other names.
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands))
        return UsageError("unknown command " + command);
    // list, revision and reload must stand alone. The commands named here check their own argument
    // counts in their Run functions.
    if (command != "status" && command != "properties" && command != "props" && command != "message" && command != "print" &&
        args.positional.size() != 1)
        return UsageError(command + " takes no arguments");

    std::string error;
    // Declared before the session, which works on this channel, so it is destroyed after it. The
    // same --timeout value limits the connecting here and is handed to the session below.
    auto channel = TcpChannel::Connect(args.host, args.port, args.timeoutSeconds * 1000, error);
    if (!channel) {
        std::cerr << "kvremote: " << error << " (is kvhost running?)\n";
        if (args.json) PrintJson(json::object{{"command", command}, {"ok", false}, {"error", error}});
        return kExitConnection;
    }
    SessionOptions options;
    options.timeoutMs = args.timeoutSeconds * 1000;
    options.protocolVersion = args.protocolVersion;
    RemoteSession session(*channel, options);
    // Opening comes before every command. A failure is reported under the name of the command that
    // was asked for, with the step taken from the Outcome.
    if (Outcome o = session.Open(); !o.ok) return Fail(args, command, o);

    if (command == "list") return RunList(args, session);
    if (command == "status") return RunStatus(args, session);
    if (command == "properties") return RunProperties(args, session);
    if (command == "props") return RunProps(args, session);
    if (command == "revision") return RunRevision(args, session);
    if (command == "reload") return RunReload(args, session);
    if (command == "message") return RunMessage(args, session);
    // print is the one name left at this point. A new command needs an entry in kCommands, one in
    // the argument check above if it takes arguments, and a line here; without that line it would
    // end up in RunPrint.
    return RunPrint(args, session);
}
