/*
 * Gives a spooler test a temporary folder as the platform's state folder for as long as one object
 * lives. The constructor makes the folder, points the platform at it and resets the spooler;
 * WritePrinters stores a configuration and resets again. The destructor resets, moves the platform
 * off the folder and then deletes it. The setting and the spooler's state lie outside the object,
 * so two of these must not be alive at once.
 */
#pragma once
// A state folder of the test's own with a printers.json in it, and a spooler that reads it afresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel.h"
#include "platform/spooler.h"
#include "tests/interface/kernel.h"
#include "tests/interface/spooler.h"

namespace kv::test {

class SpoolerFolder {
public:
    SpoolerFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvspool-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so pattern holds the real
        // folder name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a temporary folder";
        m_dir = pattern;
        // The folder is set before the reset, so that what the spooler reads next comes from here.
        kv::platform::SetStateDirForTesting(m_dir.string());
        kv::platform::spooler::ResetForTesting();
    }
    ~SpoolerFolder() {
        kv::platform::spooler::ResetForTesting();
        kv::platform::SetStateDirForTesting("");
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_dir, ignored);
    }
    // A copy would delete the same folder and reset the spooler a second time.
    SpoolerFolder(const SpoolerFolder&) = delete;
    SpoolerFolder& operator=(const SpoolerFolder&) = delete;

    // Writes printers.json; the spooler reads it at its next call.
    void WritePrinters(const std::string& json) const {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the reset makes the spooler read it.
        std::ofstream(m_dir / "printers.json", std::ios::binary) << json;
        kv::platform::spooler::ResetForTesting();
    }
    const std::filesystem::path& Dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

// Two local printers, one connection, two drivers; Office is the default printer.
inline const char* kSamplePrinters = R"({
  // comments are allowed: the file is edited by people
  "defaultPrinter": "Office",
  "printers": [
    {"name": "Office", "driver": "KV Laser", "port": "IP_10.0.0.5", "attributes": ["local", "shared"],
     "share": "OfficeShare", "comment": "second floor", "location": "Room 2.14", "status": ["paused"],
     "dataTypes": ["RAW", "NT EMF 1.008"],
     "devmode": {"orientation": "landscape", "paperSize": 9, "copies": 2, "duplex": "vertical",
                 "color": "monochrome", "formName": "A4", "yResolution": 600}},
    {"name": "Label", "driver": "KV Label", "port": "USB001"},
    {"server": "printsrv", "name": "Floor 3", "attributes": ["connection"], "driver": "KV Laser"}
  ],
  "drivers": [
    {"name": "KV Laser", "manufacturer": "Kelvane", "hardwareId": "kelvane_laser", "provider": "Kelvane",
     "driverPath": "/drivers/kvlaser.so", "version": 3, "driverVersion": "6.1.7600.16385",
     "dependentFiles": ["a.dll", "b.dll"],
     "bins": [{"id": 7, "name": "Automatically Select"}],
     "papers": [{"id": 9, "name": "A4", "width": 2100, "length": 2970, "printable": [42, 42, 2058, 2928]}],
     "resolutions": [[600, 600], [300, 300]], "duplex": true, "color": false, "languages": ["PCL6"]},
    {"name": "KV Label", "manufacturer": "Kelvane Labels", "version": 4}
  ]
})";

}  // namespace kv::test
