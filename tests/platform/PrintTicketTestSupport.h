#pragma once
// Printers with finishing features for the tests of the PrintTicket stand-in and the PrintTicket
// code, and stream helpers. The finisher driver is the example of docs/printers-json.md.
#include <gtest/gtest.h>

#include <string>

#include "platform/hglobal.h"
#include "platform/prntvpt.h"

namespace kv::test {

inline const char* kFinisherDriver = R"({
  "name": "Kelvane Finisher PS",
  "manufacturer": "Kelvane",
  "papers": [{"id": 9, "name": "A4", "width": 2100, "length": 2970},
             {"id": 1, "name": "Letter", "width": 2159, "length": 2794}],
  "bins": [{"id": 7, "name": "Automatically Select"}, {"id": 1, "name": "Tray 1"}],
  "resolutions": [[600, 600], [1200, 1200]],
  "duplex": true,
  "color": true,
  "languages": ["PostScript"],
  "finishing": {
    "namespace": "http://schemas.kelvane.com/printing/finisher-ps",
    "staple": {"options": ["psk:None", {"name": "psk:StapleTopLeft", "sheetCapacity": 50, "angle": 45},
                           {"name": "psk:StapleDualLeft", "sheetCapacity": 50},
                           {"name": "psk:SaddleStitch", "sheetCapacity": 20}],
               "default": "psk:None"},
    "holePunch": {"options": ["psk:None", "psk:LeftEdge", "psk:TopEdge"], "default": "psk:None"},
    "binding": {"options": ["psk:None", "psk:BindLeft", "psk:BindTop", "psk:Booklet"], "default": "psk:None",
                "gutter": {"min": 0, "max": 30000, "default": 6000}},
    "nup": {"pagesPerSheet": [1, 2, 4, 6, 9, 16], "default": 1,
            "directions": ["psk:RightBottom", "psk:BottomRight", "psk:LeftBottom", "psk:BottomLeft"],
            "defaultDirection": "psk:RightBottom"},
    "securePrint": {"parameters": ["psk:JobKVSecurePrint"], "maxLength": 256}
  }
})";

// A driver that names stapling and its options, hole punching options, the gutter and the
// secure-print parameter its own way (the shipped database maps it).
inline const char* kBookletDriver = R"({
  "name": "Kelvane Booklet BX",
  "manufacturer": "Kelvane",
  "papers": [{"id": 9, "name": "A4", "width": 2100, "length": 2970}],
  "duplex": true,
  "finishing": {
    "namespace": "http://schemas.kelvane.com/printing/booklet-bx",
    "staple": {"feature": "ns0000:StapleMode",
               "options": ["ns0000:Off", {"name": "ns0000:Corner", "sheetCapacity": 20},
                           {"name": "ns0000:TwoLeft", "sheetCapacity": 20}, {"name": "ns0000:Saddle", "sheetCapacity": 15}],
               "default": "ns0000:Off"},
    "holePunch": {"options": ["ns0000:NoHoles", "ns0000:TwoHolesLeft", "ns0000:TwoHolesTop"], "default": "ns0000:NoHoles"},
    "binding": {"options": ["psk:BindLeft", "psk:Booklet"], "default": "psk:Booklet",
                "gutter": {"parameter": "ns0000:GutterWidth", "min": 1000, "max": 20000, "default": 5000}},
    "nup": {"pagesPerSheet": [1, 2, 4], "default": 2,
            "directions": ["ns0000:AcrossThenDown", "ns0000:DownThenAcross"], "defaultDirection": "ns0000:DownThenAcross"},
    "securePrint": {"parameters": ["ns0000:JobSimpleSecurePrint"], "maxLength": 64}
  }
})";

inline const char* kPlainDriver = R"({"name": "Kelvane Laser PCL6", "manufacturer": "Kelvane",
  "papers": [{"id": 9, "name": "A4", "width": 2100, "length": 2970}], "duplex": true})";

// The product's own virtual printer: its DEVMODE carries the job-options record.
inline const char* kVirtualDriver = R"({"name": "Kelvane Virtual Printer", "manufacturer": "Kelvane", "virtualPrinter": true})";

// printers.json with a finisher, a booklet maker, a plain laser printer and the virtual printer.
inline std::string FinishingPrinters() {
    return std::string(R"({"defaultPrinter": "Finisher", "printers": [
      {"name": "Finisher", "driver": "Kelvane Finisher PS", "port": "IP_10.0.0.7"},
      {"name": "Booklet", "driver": "Kelvane Booklet BX", "port": "USB002"},
      {"name": "Laser", "driver": "Kelvane Laser PCL6", "port": "LPT1:",
       "devmode": {"paperSize": 9, "duplex": "vertical", "copies": 2}},
      {"name": "Virtual", "driver": "Kelvane Virtual Printer", "port": "KVOG:"}],
      "drivers": [)") +
           kFinisherDriver + ",\n" + kBookletDriver + ",\n" + kPlainDriver + ",\n" + kVirtualDriver + "]}";
}

// A new memory stream (freed with its last release), optionally holding `content`.
inline IStream* NewStream(const std::string& content = {}) {
    IStream* stream = nullptr;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    if (stream != nullptr && !content.empty()) {
        ULONG written = 0;
        EXPECT_EQ(S_OK, stream->Write(content.data(), static_cast<ULONG>(content.size()), &written));
        LARGE_INTEGER_ zero{0};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
    return stream;
}

// The whole content of a stream's block.
inline std::string StreamText(IStream* stream) {
    HGLOBAL block = nullptr;
    if (GetHGlobalFromStream(stream, &block) != S_OK) return {};
    const SIZE_T size = GlobalSize(block);
    const auto* bytes = static_cast<const char*>(GlobalLock(block));
    std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0);
    GlobalUnlock(block);
    return text;
}

}  // namespace kv::test
