// Advanced capabilities into the product's virtual printer: the set's defaults go into the KVEX
// block of its DEVMODE, the masks and limits into its printer data values.
#include <stdexcept>

#include "capabilities/AdvancedCaps.h"
#include "capabilities/PTLog.h"
#include "capabilities/PrintTicket.h"
#include "foundation/PrinterHandle.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/spooler.h"
#include "platform/text.h"

namespace advcaps = kv::capabilities::advcaps;

namespace {

// Carries a failure to the handlers of InitKVOGFromCaps, which catch it through its std::exception
// base and log its text.
struct CVirtualPrinterError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The printer data values of the masks and limits, in the order they are written; a value the set
// lacks is deleted. "OptionsExCapabilities" ("AvailableCapabilities") comes first and always.
struct DataRow {
    const WCHAR* name;
    UINT tag;
};
// The tags are read as 32-bit values. A mask has one bit per option code: staple codes 1 (0x1) and
// 9 (0x100) together give 0x101.
constexpr DataRow kDataRows[] = {
    {u"PunchCaps", advcaps::kPunchCapabilities},   {u"StapleCaps", advcaps::kStapleCapabilities},
    {u"StapleMax", advcaps::kStapleMax},           {u"BindCaps", advcaps::kBindCapabilities},
    {u"BindGutterMin", advcaps::kBindGutterMin},   {u"BindGutterMax", advcaps::kBindGutterMax},
    {u"NUpPossibilities", advcaps::kNUpPossibilities}, {u"NUpDirection", advcaps::kNUpDirection},
};

}  // namespace

// Every failure is logged and returned as false; no exception leaves. With a null devMode the
// printer's current DEVMODE is fetched, edited and stored back as its default; a given one is
// edited in place and not stored. The printer data is written in both cases. The set is owned here
// and destroyed on return, also on failure.
bool CPrintTicket::InitKVOGFromCaps(LPCWSTR printerName, std::unique_ptr<CParamSet> set, DEVMODEW* devMode,
                                    std::size_t devModeSize) {
    try {
        if (!set) throw CVirtualPrinterError("No advanced capabilities given");
        CPrinterHandle printer;
        // Changing printer data needs administer rights, so a user without them fails here, before
        // anything is changed.
        if (!printer.Open(nullptr, printerName, PRINTER_ALL_ACCESS)) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::InitKVOGFromCaps"), u"OpenPrinter '%s' failed with error %u.",
                   printerName, GetLastError());
            throw CVirtualPrinterError("OpenPrinter failed");
        }
        // Declared outside the branch below because devMode is made to point into it and is used
        // until the defaults are stored.
        std::vector<BYTE> ownDevMode;
        const bool given = devMode != nullptr;
        if (!given) {
            if (!GetCurrentlySetDevMode(printerName, printer, ownDevMode)) throw CVirtualPrinterError("Could not get user devmode");
            devMode = reinterpret_cast<DEVMODEW*>(ownDevMode.data());
            devModeSize = ownDevMode.size();
        }
        // Looked up before any write, so a printer whose DEVMODE lacks the block is left as it
        // was.
        KvexBlock* block = FindKvexBlock(devMode, devModeSize);
        if (block == nullptr) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::InitKVOGFromCaps"),
                   u"Printer '%s' does not have a KVOG-DEVMODE-EX. Can not set advanced capabilities.", printerName);
            throw CVirtualPrinterError("Printer is no (recent) KVOG");
        }
        SetAdvCapsToDevMode(block, *set);
        if (!given && !SetPrinterDefaultDevMode(printerName, printer, devMode))
            throw CVirtualPrinterError("Could not set user devmode");
        // Runs last: when it throws, the defaults may already be changed, so a false result does
        // not mean that nothing was written.
        SetAdvCapsToPrinterData(printer, *set);
        return true;
    } catch (const std::exception& e) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::InitKVOGFromCaps"), u"exception in HandleAdvancedCapabilities: %S", e.what());
    } catch (...) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::InitKVOGFromCaps"), u"unknown-exception in HandleAdvancedCapabilities");
    }
    return false;
}

void CPrintTicket::SetAdvCapsToDevMode(KvexBlock* block, const CParamSet& set) {
    if (block == nullptr) return;
    DWORD flags = block->flags & ~kKvexSecurePrint;  // a PIN is the job's, never a default
    // An absent option loses its flag, while its field keeps the old number. Example: a set
    // holding just kStapleDefault = 1 stores staple = 1 with kKvexStaple and clears the flags of
    // the other seven options.
    auto copy = [&](bool present, DWORD flag, auto write) {
        if (present) {
            write();
            flags |= flag;
        } else {
            flags &= ~flag;
        }
    };
    copy(set.HasInt8(advcaps::kPunchDefault), kKvexHolePunch, [&] { block->holePunch = set.GetUInt8(advcaps::kPunchDefault); });
    copy(set.HasInt8(advcaps::kStapleDefault), kKvexStaple, [&] { block->staple = set.GetUInt8(advcaps::kStapleDefault); });
    // The sheet limit doubles as the default here; it is the one tag that also goes to the printer
    // data, as StapleMax.
    copy(set.HasInt32(advcaps::kStapleMax), kKvexStapleSheets, [&] { block->stapleSheets = set.GetUInt32(advcaps::kStapleMax); });
    copy(set.HasInt16(advcaps::kStapleAngle), kKvexStapleAngle, [&] { block->stapleAngle = set.GetUInt16(advcaps::kStapleAngle); });
    copy(set.HasInt8(advcaps::kBindDefault), kKvexBinding, [&] { block->binding = set.GetUInt8(advcaps::kBindDefault); });
    copy(set.HasInt32(advcaps::kBindGutterDefault), kKvexBindingGutter,
         [&] { block->bindingGutter = set.GetUInt32(advcaps::kBindGutterDefault); });
    copy(set.HasInt8(advcaps::kNUpDefault), kKvexPagesPerSheet, [&] { block->pagesPerSheet = set.GetUInt8(advcaps::kNUpDefault); });
    copy(set.HasInt8(advcaps::kNUpDirDefault), kKvexDirection, [&] { block->direction = set.GetUInt8(advcaps::kNUpDirDefault); });
    // Stored once, after all options; bits not handled above keep their value, except the
    // secure-print bit.
    block->flags = flags;
}

void CPrintTicket::SetAdvCapsToPrinterData(HANDLE printer, const CParamSet& set) {
    DWORD available = advcaps::AvailableCapabilities(set);
    DWORD result = SetPrinterDataW(printer, u"OptionsExCapabilities", REG_DWORD, reinterpret_cast<LPBYTE>(&available), sizeof available);
    if (result != ERROR_SUCCESS) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::SetAdvCapsToPrinterData"), u"SetPrinterData for OptionsExCapabilities failed err=%d",
               result);
        throw CVirtualPrinterError("SetPrinterData for OptionsExCapabilities failed");
    }
    // The first failing row throws, so the rows after it keep their earlier values.
    for (const DataRow& row : kDataRows) {
        if (set.HasInt32(row.tag)) {
            DWORD value = set.GetUInt32(row.tag);
            result = SetPrinterDataW(printer, row.name, REG_DWORD, reinterpret_cast<LPBYTE>(&value), sizeof value);
        } else {
            // Without the deletion, a mask or limit from an earlier set would outlive a set that
            // lacks it.
            result = DeletePrinterDataW(printer, row.name);
        }
        // Deleting a value that does not exist reports ERROR_FILE_NOT_FOUND, which is the state
        // wanted here.
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::SetAdvCapsToPrinterData"),
                   u"Delete- or SetPrinterData for %s failed err=%d", row.name, result);
            throw CVirtualPrinterError(kv::text::ToUtf8(kv::fmt::FormatW(u"Delete- or SetPrinterData for %s failed", row.name)));
        }
    }
}
