// The default printer as a new user meets it: a fresh state folder whose printers.json names one,
// kvhost loading the shipped module, kvremote asking for the list and for the properties of
// printer ID -1 (the default printer).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/tools/ToolsProcess.h"

namespace {

using kv::test::HostProcess;
using kv::test::ToolResult;

const char* kPrinters = R"({
  "defaultPrinter": "Office Laser",
  "printers": [
    {"name": "Label", "driver": "Kelvane Label", "port": "USB001", "comment": "basement"},
    {"name": "Office Laser", "driver": "Kelvane Laser PCL6", "port": "IP_127.0.0.1", "comment": "second floor"}
  ],
  "drivers": [
    {"name": "Kelvane Laser PCL6", "manufacturer": "Kelvane", "version": 3},
    {"name": "Kelvane Label", "manufacturer": "Kelvane Labels", "version": 3}
  ]
})";

boost::json::object Json(const ToolResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return {};
    return boost::json::parse(r.out).as_object();
}

TEST(DefaultPrinterEndToEndTest, TheNamedDefaultIsListedAndAnswersForIdMinusOne) {
    HostProcess host(kPrinters);
    ASSERT_TRUE(host.Running());
    const boost::json::object list = Json(host.Remote({"--json", "list"}));
    std::int64_t officeId = 0;
    for (const boost::json::value& p : list.at("printers").as_array())
        if (p.at("name").as_string() == "Office Laser") officeId = p.at("id").as_int64();
    ASSERT_GT(officeId, 0) << list;
    EXPECT_EQ(list.at("defaultId").as_int64(), officeId);

    // Comment and location asked for (flag bit 1): the default printer's own block.
    boost::json::object byDefault = Json(host.Remote({"--json", "properties", "-1", "--flags", "2"}));
    boost::json::object byId = Json(host.Remote({"--json", "properties", std::to_string(officeId), "--flags", "2"}));
    ASSERT_EQ(byDefault.at("ok"), true) << byDefault;
    EXPECT_EQ(byDefault.at("comment").as_array().at(0), "second floor");
    byDefault.erase("printerId");
    byId.erase("printerId");
    EXPECT_EQ(byDefault, byId);
    EXPECT_EQ(host.Stop(), 0) << host.Log();
}

}  // namespace
