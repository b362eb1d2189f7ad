// Part 6 of the property block: the printer's advanced capabilities (punch, staple, bind, N-up,
// secure print) as the text form of the advanced-capabilities set, and their filtering by a
// request's flags on the way to the remote side.
#include <stdexcept>

#include "capabilities/AdvancedCaps.h"
#include "capabilities/PrintTicket.h"
#include "capabilities/StdException.h"
#include "config/Config.h"
#include "config/ConfigHost.h"
#include "foundation/DebugLog.h"
#include "printers/PrinterProperty.h"

namespace advcaps = kv::capabilities::advcaps;
using Kelvane::KVAutoconnect::Protocol::CStdException;

namespace {

// The groups of part 6: the request flag that keeps each, its bits and its parameters.
struct Group {
    // A pointer to member lets one table be applied to whichever options object a request brings;
    // a zero in the chosen field drops the group, any other value keeps it.
    BYTE PropertyRequestOptions::*flag;
    // Cleared from the availability mask together, so a group with several bits cannot be left
    // half announced.
    DWORD bits;
    struct Kind {
        UINT tag;
        UINT type;
    } kinds[5];
    // The number of leading entries of kinds in use. The array always has five, zero-filled past
    // the given ones, so a loop must stop at this count; it has to be kept in step with the list
    // by hand.
    int kindCount;
};
const Group kGroups[] = {
    {&PropertyRequestOptions::SecurePrint, advcaps::kSecurePrintBit, {}, 0},
    {&PropertyRequestOptions::Capability2, advcaps::kCapability2Bit, {}, 0},
    // The hole counts stay when the punch group goes.
    {&PropertyRequestOptions::Punch, advcaps::kPunchBit, {{advcaps::kPunchCapabilities, 2}, {advcaps::kPunchDefault, 0}}, 2},
    {&PropertyRequestOptions::Staple,
     advcaps::kStapleBit | advcaps::kStapleAngleBit | advcaps::kStapleMaxBit,
     {{advcaps::kStapleCapabilities, 2}, {advcaps::kStapleDefault, 0}, {advcaps::kStapleMax, 2}, {advcaps::kStapleAngle, 1}},
     4},
    {&PropertyRequestOptions::Bind,
     advcaps::kBindBit | advcaps::kGutterBit,
     {{advcaps::kBindCapabilities, 2},
      {advcaps::kBindDefault, 0},
      {advcaps::kBindGutterMin, 2},
      {advcaps::kBindGutterMax, 2},
      {advcaps::kBindGutterDefault, 2}},
     5},
    {&PropertyRequestOptions::NUp,
     advcaps::kNUpBit | advcaps::kNUpDirectionBit,
     {{advcaps::kNUpPossibilities, 2}, {advcaps::kNUpDefault, 0}, {advcaps::kNUpDirection, 2}, {advcaps::kNUpDirDefault, 0}},
     4},
};

// An empty path stands for both "no configuration yet" and "no mapper file set";
// GetAdvancedCapabilities hands it on unchanged.
std::u16string CustomMapperFile() {
    const CFullConfiguration* configuration = kv::config::GetAppConfiguration();
    return configuration != nullptr ? configuration->GetFull(&FullConfigurationOnlyValues::CustomMapperFile) : std::u16string();
}

// The viewer library is loaded once for the process on this road, and a failed load is not tried
// again for every printer; worker threads never show the user a message.
bool ViewerOffersExtendedInterface() {
    kv::config::IViewerLibrary* viewer = kv::config::GetViewerLibrary();
    if (viewer == nullptr) return false;
    if (viewer->GetModuleHandle() == nullptr) viewer->LoadOnceWithoutMessages(u"kvview.dll");
    // The handle is read again because the load above may have failed; the interface is asked for
    // only on a loaded module.
    return viewer->GetModuleHandle() != nullptr && viewer->HasExtendedInterface();
}

}  // namespace

CPrinterProperty::CPrinterProperty() : m_file(1024), m_advancedCaps(std::make_unique<CParamSet>()) {
    SetupAdvancedCapsTagMap(*m_advancedCaps);
    m_advancedCaps->SetInt32(advcaps::kAvailableCapabilities, 0);
}

CPrinterProperty::~CPrinterProperty() = default;

void CPrinterProperty::SetupAdvancedCapsTagMap(CParamSet& set) { advcaps::SetupAdvancedCapsTagMap(set); }

// The mask goes back to 0 first, so bits from an earlier call on this object do not survive into
// this printer's answer. The viewer bit is added only after the ticket succeeded, and a failed
// ticket does not cause the viewer library to be loaded.
bool CPrinterProperty::GetAdvancedCapabilities(LPCWSTR printerName) {
    CPrintTicket ticket;
    m_advancedCaps->SetInt32(advcaps::kAvailableCapabilities, 0);
    const bool ok = ticket.GetAdvancedCaps(printerName, *m_advancedCaps, CustomMapperFile());
    if (ok && ViewerOffersExtendedInterface()) advcaps::AddAvailableCapabilities(*m_advancedCaps, advcaps::kViewerExtendedBit);
    return ok;
}

// Only a null name gives false, with nothing written. A failure while the text is rendered is
// logged or swallowed and the part is still closed, so the block keeps its six parts. The name
// serves the log alone; the content comes from the set filled earlier by GetAdvancedCapabilities.
bool CPrinterProperty::WriteAdvancedCaps(LPCWSTR printerName) {
    if (printerName == nullptr) return false;
    try {
        CStdException::Translate([&] {
            std::u16string text;
            m_advancedCaps->ToString(text, false);
            if (text.empty()) {
                KV_LOG(1, u"..\\PrinterProperty:420 [CPrinterProperty::WriteAdvancedCaps] ",
                       u"Error during generation of advanced caps. Empty string generated");
                // This leaves only the lambda. The two EndPart calls after the handlers still run
                // and produce the empty part.
                return;
            }
            // The logged size is what the part occupies in the file: a text of 10 code units is
            // written as 9, plus two closing zeros, which makes 11 units or 22 bytes.
            KV_LOG(4, u"..\\PrinterProperty:424 [CPrinterProperty::WriteAdvancedCaps] ",
                   u"generating %d bytes of advanced caps starting with: %s for printer %s",
                   static_cast<LONG>((text.size() + 1) * 2), text.c_str(), printerName);
            // Without the zero that ends the last item: the two below close it and the part.
            m_file.Write(text.data(), static_cast<UINT>((text.size() - 1) * sizeof(char16_t)));
        });
    } catch (CStdException* e) {
        KV_LOG(1, u"..\\PrinterProperty:431 [CPrinterProperty::WriteAdvancedCaps] ", u"Error during generation of advanced caps: %S",
               e->GetErrorMessage());
        // The exception arrives as a pointer, so the handler has to release it, and only after its
        // message has been logged.
        e->Delete();
    } catch (CMemoryException* e) {
        e->Delete();
    }
    EndPart();
    EndPart();
    return true;
}

// Parses the stored text into a fresh set, takes out the unwanted groups and renders the rest. The
// output is cleared only after validation, so a set that does not validate leaves it as it was.
bool CPrinterProperty::GetClearCapabilitiesString(const std::u16string& part6, const PropertyRequestOptions& options,
                                                  std::u16string& out) {
    try {
        CStdException::Translate([&] {
            CParamSet set;
            SetupAdvancedCapsTagMap(set);
            set.SetInt32(advcaps::kAvailableCapabilities, 0);
            set.FromString(part6, false);
            DWORD mask = set.GetUInt32(advcaps::kAvailableCapabilities);
            for (const Group& group : kGroups) {
                if (options.*group.flag != 0) continue;
                // Bits and parameters go in the same pass, so the mask does not announce something
                // whose values were removed. With Punch and Staple both 0, one punch bit and three
                // staple bits are cleared and 2 + 4 = 6 parameters removed.
                mask &= ~group.bits;
                for (int i = 0; i < group.kindCount; ++i) set.Remove(group.kinds[i].tag, group.kinds[i].type);
            }
            set.SetUInt32(advcaps::kAvailableCapabilities, mask);
            // Checked after the removal, because the reduced set is what gets sent. The throw is a
            // standard exception while the handlers take CStdException pointers, which is why this
            // body runs inside Translate.
            if (!set.ValidateDefinition(advcaps::kDefinition, advcaps::kKindCount))
                throw std::logic_error("CPrinterCapabilities_Bitmasks did not validate.");
            out.clear();
            set.ToString(out, false);
        });
        return true;
    } catch (CStdException* e) {
        KV_LOG(1, u"..\\PrinterProperty:461 [CPrinterProperty::GetClearCapabilitiesString] ",
               u"exception in GetClearCapabilitiesString: %S", e->GetErrorMessage());
        e->Delete();
    } catch (CMemoryException* e) {
        e->Delete();
    }
    return false;
}
