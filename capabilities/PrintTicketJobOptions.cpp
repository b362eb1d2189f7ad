// A job's finishing options as a delta PrintTicket: the options of the virtual printer's KVEX block
// are written in Print Schema XML with the driver's names, merged into the printer's ticket by the
// system library, and the result's private part is copied into the printer's DEVMODE once the
// printer has taken the secure-print PIN.
#include <cstring>
#include <stdexcept>

#include "capabilities/AdvancedCaps.h"
#include "capabilities/CipherKeys.h"
#include "capabilities/PTLog.h"
#include "capabilities/PTWrapper.h"
#include "capabilities/PrintTicketHolders.h"
#include "capabilities/PrintTicket.h"
#include "capabilities/PrintTicketTables.h"
#include "foundation/Base64.h"
#include "platform/format.h"
#include "platform/hglobal.h"
#include "platform/text.h"

namespace tables = kv::capabilities::tables;
using kv::capabilities::CErrorText;
using kv::capabilities::CStreamHolder;

namespace {

// The standard namespaces a new ticket declares, as an empty ticket element.
constexpr std::u16string_view kWellKnownNamespaces =
    u"<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    u"xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    u"xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\"/>";
// Fixes the length of the literal at build time, so an accidental change to the text stops the
// build. After an intended edit the number has to be adjusted.
static_assert(kWellKnownNamespaces.size() == 334);

// The opening of a new ticket when none can be built from the printer's: left open for the
// definition's namespaces.
constexpr std::string_view kDefaultHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" version=\"1\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\"";
static_assert(kDefaultHeader.size() == 383);

// A failure of the operation, with the text it is logged with.
struct CJobOptionsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// WideString2UTF8 hands back a reference to its first argument; the return by value copies the
// text before the local string goes.
std::string Utf8(const std::u16string& text) {
    std::string out;
    return CPrintTicket::WideString2UTF8(out, text);
}

std::string Number(DWORD value) { return std::to_string(value); }

}  // namespace

// XTEA works on blocks of 64 bits, so both pointers must give access to 8 bytes.
// BuildDeltaTicketSecurePrint calls this once per block of the PIN field.
void CPrintTicket::DecipherBlock(const BYTE* in, BYTE* out, const kv::capabilities::XteaKey& key) {
    kv::capabilities::XteaDecipherBlock(in, out, key);
}

// Runs in a fixed order: printer DEVMODE to ticket, delta ticket from the job's options, merge of
// the two, result back to a DEVMODE, check of the PIN, and last the copy into the caller's
// DEVMODE. A failure before the copy leaves that DEVMODE as it was.
bool CPrintTicket::HandleAdvancedCapabilities(LPCWSTR printerName, const DEVMODEW* jobDevMode, std::size_t jobDevModeSize,
                                              LPCWSTR customMapperFile, DEVMODEW* printerDevMode,
                                              std::size_t printerDevModeSize) {
    // The members describe one call only. They are reset before the first return, so IsValid and
    // the PIN getters never report an earlier job.
    m_pinSent.clear();
    m_pinReadBack.clear();
    m_valid = 1;
    m_pinGiven = 0;
    if (printerName == nullptr) return true;
    const KvexBlock* options = FindKvexBlock(jobDevMode, jobDevModeSize);
    // A job without a KVEX block is the ordinary case of nothing to apply and counts as success,
    // with the library not even contacted.
    if (options == nullptr) return true;
    // Options to apply but no printer DEVMODE that can hold them: nothing could be applied.
    if (printerDevMode == nullptr || printerDevModeSize < sizeof(DEVMODEW) || printerDevMode->dmSize != sizeof(DEVMODEW) ||
        printerDevModeSize < static_cast<std::size_t>(printerDevMode->dmSize) + printerDevMode->dmDriverExtra) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"),
               u"The DEVMODE of printer '%s' cannot take job options.", printerName);
        return false;
    }
    CPTWrapper* wrapper = GetPTWrapper();
    // Without the library the options cannot be applied: that is a failure, not "nothing to do".
    if (wrapper == nullptr || wrapper->Connect() != 0) return false;

    bool result = false;
    // Both handles are declared outside the try block, so the clean-up at the end can reach them
    // whether the block finishes or throws.
    HPTPROVIDER provider = nullptr;
    PDEVMODEW merged = nullptr;
    CErrorText error;
    if (wrapper->PTOpenProvider(printerName, 1, &provider) != S_OK || provider == nullptr) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"), u"PTOpenProvider failed for '%s'",
               printerName);
        // Nothing is held yet, so a plain return is enough. From here on each path has to reach
        // PTCloseProvider at the end.
        return false;
    }
    try {
        // The holders live inside the try block and therefore release their streams, also after an
        // exception, before the provider is closed.
        CStreamHolder delta, printerTicket, resultTicket;
        if (!delta.Create()) throw CJobOptionsError("Could not create stream for new print ticket!");
        if (!printerTicket.Create()) throw CJobOptionsError("Could not create stream for user print ticket!");
        if (!resultTicket.Create()) throw CJobOptionsError("Could not create stream for result print ticket!");

        // The size covers the private driver data behind the public part too, so settings kept
        // only there can enter the ticket. The check at the start has made sure that the buffer is
        // that long.
        HRESULT hr = wrapper->PTConvertDevModeToPrintTicket(provider, printerDevMode->dmSize + printerDevMode->dmDriverExtra,
                                                            printerDevMode, kPTJobScope, printerTicket.Get());
        if (hr < 0) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"),
                   u"printer '%s' could not create XML print ticket from devmode (error 0x%x)", printerName, hr);
            throw CJobOptionsError("Error in PTConvertDevModeToPrintTicket");
        }
        // The result is not used: an option code without a table entry is logged and the remaining
        // options still go on to the merge. Only an unreadable PIN, seen through m_valid just
        // below, or an exception ends the job here.
        BuildDeltaTicketStream(printerName, *options, customMapperFile, delta.Get(), printerTicket.Get());
        // A secure-print job whose PIN could not be read must not print without it.
        if ((options->flags & kKvexSecurePrint) != 0 && m_valid == 0)
            throw CJobOptionsError("The secure-print PIN of the job could not be read");
        // The conversion left the position behind the ticket it wrote, and the merge reads from
        // the current position. The delta needs no rewind here, since BuildDeltaTicketStream has
        // done it.
        printerTicket.Rewind();

        // The printer's ticket is the base and the delta is laid over it, so the job's options win
        // and everything they do not mention stays as the printer had it.
        hr = wrapper->PTMergeAndValidatePrintTicket(provider, printerTicket.Get(), delta.Get(), kPTJobScope, resultTicket.Get(),
                                                   error.Out());
        // A resolved conflict is still a success: the library changed some settings to get a valid
        // ticket. If that touched the PIN, the comparison further down notices.
        if (hr == S_PT_CONFLICT_RESOLVED) {
            KV_LOG(4, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"),
                   u"Warning. There had conflicts to be resolved for printer '%s'. Error: '%s'", printerName, error.Text());
        } else if (hr != S_PT_NO_CONFLICT) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"),
                   u"Error when merging print tickets for printer '%s'. Error: 0x%x (msg: '%s') GetLastError: 0x%x", printerName,
                   hr, error.Text(), GetLastError());
            std::u16string text;
            // The call releases the reference it gets, hence Share, which leaves the holder's own
            // in place. The text is not used; the call serves to log the given message when the
            // stream cannot be reached.
            GetCStringFromIStream(delta.Share(),
                                  kv::fmt::FormatW(u"could not access print ticket to be merged for printer '%s'", printerName), text);
            // A ticket can carry a secure-print value: it is never written to the log.
            KV_LOG(4, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"), u"Ticket to be merged:\n%s", u"Hidden");
            throw CJobOptionsError("Error when merging print tickets");
        }
        error.Free();
        // The merge wrote the result and left the position at its end; the conversion has to read
        // it from the start.
        resultTicket.Rewind();

        ULONG mergedSize = 0;
        // The library allocates the DEVMODE and reports its size. It must go back through
        // PTReleaseMemory, which happens after the handlers.
        hr = wrapper->PTConvertPrintTicketToDevMode(provider, resultTicket.Get(), kUserDefaultDevmode, kPTJobScope, &mergedSize,
                                                   &merged, error.Out());
        if (hr != S_OK || merged == nullptr) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"),
                   u"Error when converting merged print tickets to DEVMODE for printer '%s'. Error: '%s'", printerName, error.Text());
            std::u16string text;
            GetCStringFromIStream(resultTicket.Share(),
                                  kv::fmt::FormatW(u"could not access merged print ticket for printer '%s'", printerName), text);
            KV_LOG(4, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"), u"Merged ticket:\n%s", u"Hidden");
            throw CJobOptionsError("Error converting print ticket to DEVMODE");
        }
        error.Free();

        {
            // A scratch set that is thrown away. The mapping is run for its side effect:
            // MapValueToCapabilities puts the secure-print value of the merged ticket into
            // m_pinReadBack.
            CParamSet set;
            kv::capabilities::advcaps::SetupAdvancedCapsTagMap(set);
            set.SetInt32(kv::capabilities::advcaps::kAvailableCapabilities, 0);
            std::u16string text;
            // The first place where the result can become true; the steps after it can only take
            // that back.
            result = GetCStringFromIStream(
                resultTicket.Share(),
                kv::fmt::FormatW(u"could not access print ticket after applying to printer <%s>", printerName), text);
            // Uses the definition that BuildDeltaTicketStream selected through InitMapper. A parse
            // error is not fatal by itself, but m_pinReadBack then stays empty, so a job that sent
            // a PIN fails the comparison below.
            if (!ParseAndMapXML(text, m_database.GetTicketMapper(), set))
                KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"),
                       u"XML parsing error for print ticket after applying to printer '%s'", printerName);
        }
        // Both sides hold the encoded text as it stands in the ticket, not the PIN. A driver that
        // dropped or altered the value makes them differ; a job that sent none passes when none is
        // read back.
        if (m_pinSent != m_pinReadBack) {
            m_valid = 0;
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"), u"PIN code was not accepted");
            result = false;
        }
        // The printer's DEVMODE changes only once the printer has taken the PIN.
        if (m_valid != 0) {
            // SIZE_MAX marks a result whose header cannot be relied on, either too short or with
            // another dmSize. It fails the size test below, so its length fields are not used for
            // the copy.
            const std::size_t mergedFull = mergedSize >= sizeof(DEVMODEW) && merged->dmSize == sizeof(DEVMODEW)
                                               ? static_cast<std::size_t>(merged->dmSize) + merged->dmDriverExtra
                                               : SIZE_MAX;
            const std::size_t printerFull = static_cast<std::size_t>(printerDevMode->dmSize) + printerDevMode->dmDriverExtra;
            // The result must lie within what the library returned and must fit into the caller's
            // buffer. Private data of 1000 bytes fits a printer with 1200, and the last 200 bytes
            // then keep their content; 1300 bytes are refused.
            if (mergedFull <= mergedSize && mergedFull <= printerFull && merged->dmDriverExtra <= printerDevMode->dmDriverExtra) {
                // Only the private driver data is copied. The public fields and both length fields
                // of the caller's DEVMODE stay, so its layout remains valid.
                std::memcpy(reinterpret_cast<BYTE*>(printerDevMode) + printerDevMode->dmSize,
                            reinterpret_cast<const BYTE*>(merged) + merged->dmSize, merged->dmDriverExtra);
            } else {
                KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"),
                       u"Advanced settings could not be applied! PrintTicket-Devmode and original printer-devmode do not have the same size! (ticket-size: %d  original size: %d)",
                       static_cast<LONG>(mergedFull == SIZE_MAX ? mergedSize : mergedFull), static_cast<LONG>(printerFull));
                // Here the PIN itself was accepted, so m_valid stays 1 and only the result reports
                // the failure.
                result = false;
            }
        }
    } catch (const std::exception& e) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"), u"exception in HandleAdvancedCapabilities: '%S'",
               e.what());
        // After a failure a PIN already put into the delta has not reached the printer's DEVMODE,
        // so IsValid must answer false. For a job without a PIN the flag keeps its value and the
        // result alone tells of the failure.
        if (m_pinGiven != 0) m_valid = 0;
        result = false;
    } catch (...) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleAdvancedCapabilities"), u"unknown-exception in HandleAdvancedCapabilities");
        result = false;
    }
    // Reached on success and failure alike; the memory is given back before the provider is
    // closed.
    if (merged != nullptr) wrapper->PTReleaseMemory(merged);
    wrapper->PTCloseProvider(provider);
    return result;
}

// Puts the delta together as UTF-8 text in one string and writes it in one piece, leaving the
// stream at its start for the merge. The header comes first because it opens the root element and
// because the secure-print part searches it for a namespace.
bool CPrintTicket::BuildDeltaTicketStream(LPCWSTR printerName, const KvexBlock& options, LPCWSTR customMapperFile,
                                          IStream* delta, IStream* printerTicket) {
    InitMapper(printerName, customMapperFile);
    std::string ticket;
    BuildDeltaTicketHeader(printerName, printerTicket, ticket);
    bool result = BuildDeltaTicketStaple(options, ticket);
    // The builder stands on the left of && so that it runs even after an earlier one has failed.
    // With the operands swapped, one unknown staple code would drop all later options, the PIN
    // included.
    result = BuildDeltaTicketBind(options, ticket) && result;
    result = BuildDeltaTicketPunch(options, ticket) && result;
    result = BuildDeltaTicketNUp(options, ticket) && result;
    result = BuildDeltaTicketSecurePrint(options, ticket) && result;
    // Closes the root element that both forms of the header leave open.
    ticket += "</psf:PrintTicket>\n";
    // The database adjusts the finished text as a whole, so it must follow the last builder. It
    // works on UTF-16, hence the conversion there and back around the call.
    const std::u16string adjusted = m_database.AdjustMapper(kv::text::FromUtf8(ticket));
    WideString2UTF8(ticket, adjusted);
    ULONG written = 0;
    const HRESULT hr = delta->Write(ticket.data(), static_cast<ULONG>(ticket.size()), &written);
    // A short write counts as a failure even with S_OK, because a truncated ticket would not be
    // well-formed XML. The exception ends in the handlers of HandleAdvancedCapabilities.
    if (hr != S_OK || written != ticket.size()) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::BuildDeltaTicketStream"), u"Could not write ticketstring to stream? Ticket:\n%s",
               u"Hidden");
        throw CJobOptionsError("Stream error");
    }
    const LARGE_INTEGER_ start{0};
    delta->Seek(start, STREAM_SEEK_SET, nullptr);
    return result;
}

// Replaces the content of the string, so it has to run before the builders that append. A header
// derived from the printer's own ticket is preferred, as it declares the prefixes this driver
// uses.
void CPrintTicket::BuildDeltaTicketHeader(LPCWSTR printerName, IStream* printerTicket, std::string& ticket) {
    std::u16string printerXml;
    printerTicket->AddRef();  // the reader releases the reference it is given
    if (GetCStringFromIStream(
            printerTicket,
            kv::fmt::FormatW(u"could not access printer print ticket for header extraction after applying to printer <%s>",
                             printerName),
            printerXml)) {
        const std::u16string header = m_database.GetHeaderWithAdjustedNamespaces(printerXml, std::u16string(kWellKnownNamespaces));
        if (!header.empty()) {
            ticket = Utf8(header) + "\n";
            return;
        }
    }
    // Reached when the ticket could not be read or gave no header. The default text ends inside
    // its opening tag, so the definition's namespaces can follow as further attributes before the
    // '>' closes it.
    ticket = std::string(kDefaultHeader) + Utf8(m_database.GetNamespaces()) + ">\n";
}

// The pattern shared by the option builders: without its flag nothing is written and the result is
// true; with an unknown code the element is still written, with an empty name, so that the XML
// stays balanced, and the result is false.
bool CPrintTicket::BuildDeltaTicketStaple(const KvexBlock& options, std::string& ticket) {
    if ((options.flags & kKvexStaple) == 0) return true;
    const tables::Entry* entry = tables::ByCode(tables::kStaple, options.staple);
    if (entry == nullptr)
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::BuildDeltaTicketStaple"), u"Unknown option for stapling: %d",
               static_cast<LONG>(options.staple));
    // The placeholder name is the key under which HandleTag adjusts the same option when reading.
    // Both sides must use the same one, or a renamed option would not translate back.
    const std::string name = entry != nullptr ? Utf8(m_database.AdjustOption(u"TStapleDefault", std::u16string(entry->name), false)) : "";
    // The option element stays open here because the sheet count and the angle belong inside it;
    // the line after them closes it.
    ticket += "<psf:Feature name=\"psk:JobStapleAllDocuments\">\n    <psf:Option name=\"" + name + "\">\n";
    if ((options.flags & kKvexStapleSheets) != 0)
        ticket += "  <psf:ScoredProperty name=\"psk:SheetCapacity\" >\n    <psf:Value xsi:type=\"xs:integer\">" +
                  Number(options.stapleSheets) + "</psf:Value>\n  </psf:ScoredProperty>\n";
    if ((options.flags & kKvexStapleAngle) != 0)
        ticket += "  <psf:ScoredProperty name=\"psk:Angle\" >\n    <psf:Value xsi:type=\"xs:integer\">" +
                  Number(options.stapleAngle) + "</psf:Value>\n  </psf:ScoredProperty>\n";
    ticket += "    </psf:Option>\n</psf:Feature>\n";
    return entry != nullptr;
}

bool CPrintTicket::BuildDeltaTicketBind(const KvexBlock& options, std::string& ticket) {
    if ((options.flags & kKvexBinding) == 0) return true;
    const tables::Entry* entry = tables::ByCode(tables::kBinding, options.binding);
    if (entry == nullptr)
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::BuildDeltaTicketBind"), u"Unknown option for binding: %d",
               static_cast<LONG>(options.binding));
    const std::string name = entry != nullptr ? Utf8(m_database.AdjustOption(u"TBindDefault", std::u16string(entry->name), false)) : "";
    ticket += "<psf:Feature name=\"psk:JobBindAllDocuments\">\n    <psf:Option name=\"" + name + "\" />\n</psf:Feature>\n";
    // The gutter is a parameter of its own beside the feature, not a property within the option.
    // It is reached only when the binding flag is set too, since the method returns early
    // otherwise.
    if ((options.flags & kKvexBindingGutter) != 0)
        ticket += "<psf:ParameterInit name=\"psk:JobBindAllDocumentsGutter\"> \n  <psf:Value xsi:type=\"xs:integer\">" +
                  Number(options.bindingGutter) + "</psf:Value>\n</psf:ParameterInit>\n";
    return entry != nullptr;
}

// Holds a single option without properties, so the element can be closed at once.
bool CPrintTicket::BuildDeltaTicketPunch(const KvexBlock& options, std::string& ticket) {
    if ((options.flags & kKvexHolePunch) == 0) return true;
    const tables::Entry* entry = tables::ByCode(tables::kHolePunch, options.holePunch);
    if (entry == nullptr)
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::BuildDeltaTicketPunch"), u"Unknown option for punching: %d",
               static_cast<LONG>(options.holePunch));
    const std::string name = entry != nullptr ? Utf8(m_database.AdjustOption(u"TPunchDefault", std::u16string(entry->name), false)) : "";
    ticket += "<psf:Feature name=\"psk:JobHolePunch\">\n    <psf:Option name=\"" + name + "\"/>\n</psf:Feature>\n";
    return entry != nullptr;
}

// Two settings share one feature element, and either flag alone is enough to open it. Each part is
// then written only under its own flag.
bool CPrintTicket::BuildDeltaTicketNUp(const KvexBlock& options, std::string& ticket) {
    if ((options.flags & (kKvexPagesPerSheet | kKvexDirection)) == 0) return true;
    bool result = true;
    ticket += "<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\">\n";
    if ((options.flags & kKvexPagesPerSheet) != 0) {
        // Codes 0 and 1 both mean one page per sheet.
        const tables::Entry* entry = tables::ByCode(tables::kPagesPerSheet, options.pagesPerSheet == 0 ? 1 : options.pagesPerSheet);
        if (entry == nullptr) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::BuildDeltaTicketNUp"), u"Unknown option for NUP.uSheetsPerPage: %d",
                   static_cast<LONG>(options.pagesPerSheet));
            result = false;
        }
        // The table's text goes out as it is, without AdjustOption, because it is a number and not
        // an option name that a driver could rename.
        ticket += "  <psf:Option>\n      <psf:ScoredProperty name=\"psk:PagesPerSheet\">\n        <psf:Value xsi:type=\"xsd:integer\">" +
                  (entry != nullptr ? Utf8(std::u16string(entry->name)) : std::string()) +
                  "</psf:Value>\n      </psf:ScoredProperty>\n  </psf:Option>\n";
    }
    if ((options.flags & kKvexDirection) != 0) {
        const tables::Entry* entry = tables::ByCode(tables::kDirection, options.direction);
        if (entry == nullptr) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::BuildDeltaTicketNUp"), u"Unknown option for NUp.PresentationDirection: %d",
                   static_cast<LONG>(options.direction));
            result = false;
        }
        const std::string name =
            entry != nullptr ? Utf8(m_database.AdjustOption(u"TNUpDirDefault", std::u16string(entry->name), false)) : "";
        // The direction is a feature nested in the N-up feature, so it must be appended before the
        // closing tag below.
        ticket += "<psf:Feature name=\"psk:PresentationDirection\">\n    <psf:Option name=\"" + name + "\"/>\n</psf:Feature>\n";
    }
    ticket += "</psf:Feature>\n";
    return result;
}

// Takes the PIN from the block through four forms: enciphered bytes, UTF-8, UTF-16 and Base64 of
// the UTF-16 bytes. The last is what the ticket carries and what m_pinSent keeps for the later
// comparison.
bool CPrintTicket::BuildDeltaTicketSecurePrint(const KvexBlock& options, std::string& ticket) {
    m_pinSent.clear();
    if ((options.flags & kKvexSecurePrint) == 0) return true;
    std::u16string encoded;
    bool anySet = false;
    // A field of zero bytes means that no PIN was given. It is not deciphered, which would turn
    // the zeros into arbitrary bytes; the parameters are then written with an empty value.
    for (BYTE b : options.pin) anySet = anySet || b != 0;
    if (anySet) {
        BYTE plain[65] = {};  // a terminator after the 64th byte
        // Eight independent blocks of 8 bytes make up the 64-byte field; none depends on the one
        // before it.
        for (int i = 0; i < 64; i += 8) DecipherBlock(options.pin + i, plain + i, kv::capabilities::SecurePrintKey());
        // The PIN ends at its first zero byte. One that fills all 64 bytes ends at the extra byte
        // of the buffer, which the loop does not touch.
        const int length = static_cast<int>(std::strlen(reinterpret_cast<const char*>(plain)));
        WCHAR pin[65] = {};
        // A PIN that is not UTF-8 (a wrong key, a damaged block) is refused, not sent mangled.
        const int chars = length == 0 ? 0
                                      : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(plain),
                                                            length, pin, 64);
        std::memset(plain, 0, sizeof plain);
        // An empty PIN also gives 0 characters, so the length is tested as well to tell it from a
        // failed conversion. Clearing m_valid is what makes HandleAdvancedCapabilities abandon the
        // job.
        if (length != 0 && chars == 0) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::BuildDeltaTicketSecurePrint"),
                   u"could not convert UTF8-PIN to WideChars (error: %d)", GetLastError());
            m_valid = 0;
            return false;
        }
        // Room for 64 characters of two bytes. This is enough because UTF-8 text never gives more
        // UTF-16 units than it has bytes.
        BYTE bytes[128];
        for (int i = 0; i < chars; ++i) {
            // The low byte goes first. PIN "12" becomes 31 00 32 00 in hexadecimal, which is
            // "MQAyAA==" in Base64.
            bytes[2 * i] = static_cast<BYTE>(pin[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<BYTE>(pin[i] >> 8);
        }
        encoded = kv::text::FromUtf8(Base64Encode(bytes, static_cast<DWORD>(2 * chars)));
        std::memset(pin, 0, sizeof pin);
        std::memset(bytes, 0, sizeof bytes);
    }
    const std::string value = Utf8(encoded);
    // The driver-specific parameter is added only when the ticket so far mentions the prefix, as
    // an undeclared prefix would make the XML invalid. Upper-casing a copy finds it in any letter
    // case. The parameter with the psk prefix follows in both cases.
    if (kv::text::ToUpper(kv::text::FromUtf8(ticket)).find(u":NS0000") != std::u16string::npos)
        ticket += "<psf:ParameterInit name=\"ns0000:JobSimpleSecurePrint\">\n\t\t<psf:Value xsi:type=\"xsd:string\">" + value +
                  "</psf:Value>\n</psf:ParameterInit>\n";
    ticket += "<psf:ParameterInit name=\"psk:JobKVSecurePrint\">\n\t\t<psf:Value xsi:type=\"xsd:string\">" + value +
              "</psf:Value>\n</psf:ParameterInit>\n";
    m_pinSent = encoded;
    // Set only for a value that is really sent, so IsPinGiven stays false when secure print was
    // requested with an empty PIN.
    if (!m_pinSent.empty()) m_pinGiven = 1;
    return true;
}
