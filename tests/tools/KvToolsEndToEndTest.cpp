// The module for real, as a user runs it: kvhost loads the shared library and bridges TCP, kvremote
// speaks the protocol, the spooler stand-in receives the job.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/PrintTicketTestSupport.h"
#include "tests/tools/ToolsProcess.h"
#include "tools/kvproto/PrintDataGenerator.h"

namespace {

using kv::test::HostProcess;
using kv::test::ToolResult;

constexpr int kExitRefused = 70;

const char* kPrinters = R"({
  "defaultPrinter": "Office Laser",
  "printers": [
    {"name": "Office Laser", "driver": "Kelvane Laser PCL6", "port": "IP_127.0.0.1"},
    {"name": "Étiquettes Küche", "driver": "Kelvane Label", "port": "USB001"}
  ],
  "drivers": [
    {"name": "Kelvane Laser PCL6", "manufacturer": "Kelvane", "version": 3},
    {"name": "Kelvane Label", "manufacturer": "Kelvane Labels", "version": 3}
  ]
})";

// The printer ID the module gave the named printer, from `kvremote list --json`.
int PrinterId(const HostProcess& host, const std::string& name) {
    ToolResult r = host.Remote({"--json", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return -1;
    const boost::json::value list = boost::json::parse(r.out);
    for (const boost::json::value& p : list.at("printers").as_array())
        if (p.at("name").as_string() == name) return static_cast<int>(p.at("id").as_int64());
    ADD_FAILURE() << "printer " << name << " missing from " << r.out;
    return -1;
}

// Every regular file under `dir` whose bytes equal `expected` (the spooled copy of a document).
std::vector<std::filesystem::path> FilesWithContent(const std::filesystem::path& dir, const std::string& expected) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.file_size() != expected.size()) continue;
        if (kv::test::ReadWholeFile(entry.path()) == expected) found.push_back(entry.path());
    }
    return found;
}

TEST(KvToolsEndToEndTest, TenMiBJobArrivesInTheSpoolerByteForByte) {
    HostProcess host(kPrinters);
    ASSERT_TRUE(host.Running());
    const int id = PrinterId(host, "Office Laser");
    ASSERT_GT(id, 0);

    std::string document(10u << 20, '\0');
    kv::remote::PrintDataGenerator(42).Fill(reinterpret_cast<std::uint8_t*>(document.data()), document.size());
    const std::filesystem::path file = host.Root() / "job.ps";
    std::ofstream(file, std::ios::binary) << document;

    ToolResult r = host.Remote({"--json", "print", std::to_string(id), file.string(), "--name", "Quarterly report"});
    ASSERT_EQ(r.exitCode, 0) << r.err << "\nhost log:\n" << host.Log();
    const boost::json::value result = boost::json::parse(r.out);
    EXPECT_EQ(result.at("bytes").as_int64(), static_cast<std::int64_t>(document.size()));
    EXPECT_EQ(result.at("packets").as_int64(), 160);  // 10 MiB in 64 KiB packets

    EXPECT_EQ(host.Stop(), 0) << host.Log();
    const std::vector<std::filesystem::path> copies = FilesWithContent(host.State(), document);
    ASSERT_EQ(copies.size(), 1u) << "expected exactly one spooled copy of the document under " << host.State();
    // The spooler keeps the job's record beside its data: printer, document name, size.
    std::filesystem::path record = copies[0];
    record.replace_extension(".json");
    ASSERT_TRUE(std::filesystem::exists(record)) << record;
    const boost::json::value job = boost::json::parse(kv::test::ReadWholeFile(record));
    EXPECT_EQ(job.at("printer").as_string(), "Office Laser");
    EXPECT_EQ(job.at("document").as_string(), "Quarterly report");
    EXPECT_EQ(job.at("size").as_int64(), static_cast<std::int64_t>(document.size()));
}

// The module has no logon for a remote user here, so the document is started under its own
// account; the queue still shows the job as the remote side's user's.
TEST(KvToolsEndToEndTest, JobOfANamedUserShowsThatUserAsOwner) {
    HostProcess host(kPrinters);
    ASSERT_TRUE(host.Running());
    const int id = PrinterId(host, "Office Laser");
    ASSERT_GT(id, 0);
    const std::string document = "owned by alice\n";
    const std::filesystem::path file = host.Root() / "owned.prn";
    std::ofstream(file, std::ios::binary) << document;
    ToolResult r = host.Remote({"print", std::to_string(id), file.string(), "--user", "alice", "--name", "Owned"});
    ASSERT_EQ(r.exitCode, 0) << r.err << "\nhost log:\n" << host.Log();
    EXPECT_EQ(host.Stop(), 0) << host.Log();

    const std::vector<std::filesystem::path> copies = FilesWithContent(host.State(), document);
    ASSERT_EQ(copies.size(), 1u);
    std::filesystem::path record = copies[0];
    record.replace_extension(".json");
    const boost::json::value job = boost::json::parse(kv::test::ReadWholeFile(record));
    EXPECT_EQ(job.at("owner").as_string(), "alice");
    EXPECT_EQ(job.at("notifyName").as_string(), "alice");
}

// A job of the product's virtual printer that carries a PDF stays in the temporary folder with
// its header lines beside it, also where an older job left a text file of that name.
TEST(KvToolsEndToEndTest, PdfJobKeepsItsOwnHeaderLinesBesideIt) {
    HostProcess host(kPrinters);
    ASSERT_TRUE(host.Running());
    const int id = PrinterId(host, "Office Laser");
    ASSERT_GT(id, 0);
    const std::filesystem::path temp = host.State() / "temp";
    std::filesystem::create_directories(temp);
    std::ofstream(temp / "Scan.ps.txt", std::ios::binary) << "#KVOGPS of an older job\n";
    const std::filesystem::path file = host.Root() / "scan.bin";
    std::ofstream(file, std::ios::binary) << "#KVOGPS job 7\n%!KVOGPS pages 1\n%PDF-1.4 body %%EOF";

    ToolResult r = host.Remote({"print", std::to_string(id), file.string(), "--name", "Scan"});
    ASSERT_EQ(r.exitCode, 0) << r.err << "\nhost log:\n" << host.Log();
    EXPECT_EQ(host.Stop(), 0) << host.Log();
    EXPECT_EQ(kv::test::ReadWholeFile(temp / "Scan.ps.pdf"), "%PDF-1.4 body %%EOF");
    EXPECT_EQ(kv::test::ReadWholeFile(temp / "Scan.ps.txt"), "#KVOGPS job 7\n%!KVOGPS pages 1\n");
}

TEST(KvToolsEndToEndTest, RefusalsExitNonZeroNamingStepAndAcknowledgement) {
    HostProcess host(kPrinters);
    ASSERT_TRUE(host.Running());
    const std::filesystem::path file = host.Root() / "small.ps";
    std::ofstream(file, std::ios::binary) << "%!PS\nshowpage\n";

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> mustName;
    };
    const Case cases[] = {
        // The printer is looked up when the first packet opens the printer output.
        {"unknown printer ID", {"print", "2000000000", file.string()},
         {"packet 1 of 1", "acknowledgement 0", "2000000000"}},
        {"version-1 header",
         {"--protocol-version", "1", "list"},
         {"command header (CMD_GET_PRINTER_ID_LIST)", "acknowledgement 0", "protocol version 2"}},
        {"unknown job-info flags", {"print", "1", file.string(), "--flags", "5"},
         {"job-info record", "acknowledgement 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolResult r = host.Remote(c.args);
        EXPECT_EQ(r.exitCode, kExitRefused) << r.out << r.err;
        for (const std::string& text : c.mustName) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    }
    // The host survives refusals and still serves the next connection, then shuts down cleanly.
    EXPECT_EQ(host.Remote({"revision"}).exitCode, 0);
    EXPECT_EQ(host.Stop(), 0) << host.Log();
}

TEST(KvToolsEndToEndTest, ListsNamesInBothFormsAndLogsOneLinePerConnection) {
    HostProcess host(kPrinters);
    ASSERT_TRUE(host.Running());
    for (const char* form : {"", "--wide"}) {
        SCOPED_TRACE(*form ? form : "8-bit");
        std::vector<std::string> args{"--json", "list"};
        if (*form) args.push_back(form);
        ToolResult r = host.Remote(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const boost::json::value list = boost::json::parse(r.out);
        std::vector<std::string> names;
        for (const boost::json::value& p : list.at("printers").as_array())
            names.emplace_back(p.at("name").as_string().c_str());
        EXPECT_EQ(names, (std::vector<std::string>{"Office Laser", "Étiquettes Küche"}));
    }
    ASSERT_EQ(host.Stop(), 0);
    const std::string log = host.Log();
    std::size_t lines = 0;
    for (std::size_t at = log.find("kvhost: connection "); at != std::string::npos;
         at = log.find("kvhost: connection ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_NE(log.find("module finalized"), std::string::npos) << log;
}

// A person adds a printer to printers.json while the host runs: the module's printer list shows it
// without a restart (once the printer observers' quiet period has passed), and the printers it had
// keep their IDs.
TEST(KvToolsEndToEndTest, APrinterAddedToPrintersJsonWhileTheHostRunsIsListed) {
    HostProcess host(kPrinters);
    ASSERT_TRUE(host.Running());
    const int office = PrinterId(host, "Office Laser");
    ASSERT_GT(office, 0);
    std::string edited = kPrinters;
    const std::string anchor = R"({"name": "Étiquettes Küche")";
    edited.insert(edited.find(anchor), R"({"name": "Annex", "driver": "Kelvane Laser PCL6", "port": "USB002"},
    )");
    const std::filesystem::path file = host.State() / "printers.json";
    std::ofstream(file.string() + ".new", std::ios::binary) << edited;
    std::filesystem::rename(file.string() + ".new", file);

    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        ToolResult r = host.Remote({"--json", "list"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        names.clear();
        const boost::json::value list = boost::json::parse(r.out);
        for (const boost::json::value& p : list.at("printers").as_array())
            names.emplace_back(p.at("name").as_string().c_str());
        if (names.size() == 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The new printer takes the next free ID, and the list is in the order of the IDs.
    EXPECT_EQ(names, (std::vector<std::string>{"Office Laser", "Étiquettes Küche", "Annex"})) << host.Log();
    EXPECT_EQ(PrinterId(host, "Office Laser"), office);
    EXPECT_EQ(host.Stop(), 0) << host.Log();
}

}  // namespace

namespace {

// The finishing features of a printer as the remote side's tool shows them, through the shipped
// module and the database library beside it.
TEST(KvToolsEndToEndTest, PropsNamesTheFinishingFeaturesInWordsAndJson) {
    HostProcess host(kv::test::FinishingPrinters());
    ASSERT_TRUE(host.Running());
    const int finisher = PrinterId(host, "Finisher");
    const int booklet = PrinterId(host, "Booklet");
    ASSERT_GT(finisher, 0);
    ASSERT_GT(booklet, 0);

    ToolResult r = host.Remote({"props", std::to_string(finisher)});
    ASSERT_EQ(r.exitCode, 0) << r.err << "\nhost log:\n" << host.Log();
    EXPECT_NE(r.out.find("advanced capabilities 0x000003bd: secure print, hole punching, stapling, binding, N-up"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("StapleCapabilties: StapleTopLeft, StapleDualLeft, SaddleStitch"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BindGutterMax: 30000"), std::string::npos) << r.out;

    // The booklet maker's own names come back as the standard ones, through the shipped database.
    r = host.Remote({"--json", "props", std::to_string(booklet)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const boost::json::value props = boost::json::parse(r.out);
    const auto& advanced = props.at("advanced");
    EXPECT_EQ(advanced.at("available").as_int64(), 0x3BD);
    bool stapling = false;
    for (const auto& p : advanced.at("parameters").as_array()) {
        if (p.at("name").as_string() != "StapleCapabilties") continue;
        stapling = true;
        EXPECT_EQ(boost::json::serialize(p.at("words")), R"(["StapleTopLeft","StapleDualLeft","SaddleStitch"])");
    }
    EXPECT_TRUE(stapling) << r.out;

    r = host.Remote({"props", std::to_string(PrinterId(host, "Laser"))});
    EXPECT_NE(r.out.find("advanced capabilities 0x00000000: none"), std::string::npos) << r.out;
}

}  // namespace
