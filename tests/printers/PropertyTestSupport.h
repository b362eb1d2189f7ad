/*
 * Starts a test from a known printer set: the fixture's constructor resets the gdi model, then
 * writes the JSON to printers.json in the test's own folder, which also resets the spooler model.
 */
#pragma once
// Two printers with capable drivers in the spooler model, for the capability and property tests.
#include <string>

#include "platform/gdi.h"
#include "printers/PrinterTestSupport.h"
#include "tests/interface/gdi.h"

namespace kv::test {

// Office Laser is the full case; Plain has a null devmode and a driver with languages only, and
// Orphan names a driver that the drivers list lacks. PropertyCacheTest requests printers by these
// exact names.
inline const char* const kPropertyPrinters = R"({
  "printers": [
    {"name": "Office Laser", "driver": "Laser", "port": "IP_10.0.0.5",
     "comment": "Second floor", "location": "",
     "devmode": {"paperSize": 9, "defaultSource": 7, "printQuality": 600, "yResolution": 600,
                 "color": "monochrome", "duplex": "vertical"}},
    {"name": "Plain", "driver": "Plain", "port": "LPT1:", "devmode": null},
    {"name": "Orphan", "driver": "Missing", "port": "LPT2:"}
  ],
  "drivers": [
    {"name": "Laser",
     "bins": [{"id": 7, "name": "Automatically Select"}, {"id": 1, "name": "Tray 1"}],
     "papers": [
       {"id": 9, "name": "A4", "width": 2100, "length": 2970, "printable": [42, 42, 2058, 2928]},
       {"id": 1, "name": "Letter", "width": 2159, "length": 2794, "printable": [42, 42, 2117, 2752]}
     ],
     "resolutions": [[600, 600], [300, 300]],
     "duplex": true, "color": true, "languages": ["PCL6", "PCL5"]},
    {"name": "Plain", "languages": ["PostScript"]}
  ]
})";

class PropertyTestBase : public PrinterTestBase {
protected:
    PropertyTestBase() {
        kv::platform::gdi::ResetForTesting();
        WritePrinters(kPropertyPrinters);
    }
    // Runs after a derived fixture's members, such as PropertyCacheTest's gate, are destroyed and
    // before the base destructor resets the spooler and modules.
    ~PropertyTestBase() override { kv::platform::gdi::ResetForTesting(); }
};

}  // namespace kv::test
