#pragma once
// What a property request queried from the spooler for one printer, before it becomes the parts
// of the property block.
#include <string>
#include <vector>

#include "platform/types.h"
#include "capabilities/KVPaperInfo.h"

struct PrinterPropEntry {
    PrinterPropEntry(std::u16string printerName, DWORD emptyMark) : name(std::move(printerName)), empty(emptyMark) {}

    std::u16string name;
    std::vector<Tray> trays;                   // the printer's paper sources
    CKVPaperInfoList papers;                   // its paper sizes
    std::vector<std::u16string> resolutions;   // decimal texts
    DWORD duplexCapability = 0;                // 1 when it prints two-sided
    std::vector<Tray> defaultTrays;            // one entry: the default DEVMODE's source
    CKVPaperInfoList defaultPapers;            // one entry: the default DEVMODE's paper
    std::vector<std::u16string> defaultResolutions;
    DWORD defaultDuplex = 1;                   // 1 one-sided, 4 short edge, 8 long edge
    DWORD empty = 0;                           // nothing was queried (virtual or blocked printer)
};
