#pragma once
// The PrintTicket handler. One object serves one printer operation on one thread: reading a
// printer's advanced capabilities out of its PrintCapabilities and PrintTicket, applying a job's
// finishing options to a printer's DEVMODE as a delta PrintTicket, and preparing the product's
// virtual printer from a set of advanced capabilities. The system PrintTicket library is reached
// through the process-wide CPTWrapper (GetPTWrapper); without it every operation reports failure.
//
// Secure-print PINs and the tickets that carry them never reach the log: the mapping trace writes
// "HIDDEN", the dumps of a ticket that carries a PIN write "Hidden".
#include <memory>
#include <string>
#include <vector>

#include "capabilities/KvexBlock.h"
#include "capabilities/PTDatabase.h"
#include "capabilities/ParamSet.h"
#include "capabilities/Xtea.h"
#include "foundation/Xml.h"
#include "platform/devmode.h"
#include "platform/oleauto.h"
#include "platform/types.h"

class CPrintTicket {
public:
    using CParamSet = Kelvane::KVAutoconnect::Protocol::CParamSet;

    CPrintTicket();
    ~CPrintTicket();
    CPrintTicket(const CPrintTicket&) = delete;
    CPrintTicket& operator=(const CPrintTicket&) = delete;

    // --- Shared services ------------------------------------------------------------------------
    // Selects the printer's definition in the mapping database (driver name, library, file beside
    // it, custom file in front when a name is given).
    void InitMapper(LPCWSTR printerName, LPCWSTR customMapperFile);
    bool GetPrintCapabilities(LPCWSTR printerName, std::u16string& xml);
    // The printer's current PrintTicket, as its own DEVMODE gives it.
    bool GetUserPrintTicket(LPCWSTR printerName, std::u16string& xml);
    // The printer's current DEVMODE (DocumentProperties, with 128 KiB of room behind it).
    bool GetCurrentlySetDevMode(LPCWSTR printerName, HANDLE printer, std::vector<BYTE>& devMode);
    bool SetPrinterDefaultDevMode(LPCWSTR printerName, HANDLE printer, DEVMODEW* devMode);
    // Takes over the caller's reference to the stream and releases it exactly once; a caller that
    // goes on using the stream adds a reference first. The text of the stream's memory (UTF-16 after
    // a byte-order mark, else UTF-8); true when the memory could be reached. The error text, when not
    // empty, is logged as it stands when it cannot.
    bool GetCStringFromIStream(IStream* stream, const std::u16string& errorText, std::u16string& text);
    static std::string& WideString2UTF8(std::string& out, const std::u16string& text);

    // --- Advanced capabilities --------------------------------------------------------------------
    // Fills the set from the printer's PrintCapabilities and PrintTicket. False only for a null name.
    bool GetAdvancedCaps(LPCWSTR printerName, CParamSet& set, const std::u16string& customMapperFile);
    bool ParseAndMapXML(const std::u16string& printerXml, const std::u16string& mapperXml, CParamSet& set);
    bool HandleTag(const XNode& printer, const XNode& mapper, CParamSet& set, int depth);
    bool MapValueToCapabilities(const std::u16string& target, const std::u16string& value, CParamSet& set);

    // --- Job finishing options ----------------------------------------------------------------------
    // Applies the finishing options of the job DEVMODE's KVEX block (of `jobDevModeSize` bytes) to
    // the printer DEVMODE (of `printerDevModeSize` bytes), which is changed in place. True when they
    // were applied or there was nothing to apply.
    bool HandleAdvancedCapabilities(LPCWSTR printerName, const DEVMODEW* jobDevMode, std::size_t jobDevModeSize,
                                    LPCWSTR customMapperFile, DEVMODEW* printerDevMode, std::size_t printerDevModeSize);
    bool BuildDeltaTicketStream(LPCWSTR printerName, const KvexBlock& options, LPCWSTR customMapperFile,
                                IStream* delta, IStream* printerTicket);
    void BuildDeltaTicketHeader(LPCWSTR printerName, IStream* printerTicket, std::string& ticket);
    bool BuildDeltaTicketStaple(const KvexBlock& options, std::string& ticket);
    bool BuildDeltaTicketBind(const KvexBlock& options, std::string& ticket);
    bool BuildDeltaTicketPunch(const KvexBlock& options, std::string& ticket);
    bool BuildDeltaTicketNUp(const KvexBlock& options, std::string& ticket);
    bool BuildDeltaTicketSecurePrint(const KvexBlock& options, std::string& ticket);
    static void DecipherBlock(const BYTE* in, BYTE* out, const kv::capabilities::XteaKey& key);

    // --- The virtual printer ----------------------------------------------------------------------
    // Writes the set's defaults into the virtual printer's KVEX block and its masks and limits into
    // the printer's data values; a DEVMODE given (of `devModeSize` bytes) is changed in place, else
    // the printer's own is read, changed and stored as its default. The set is released at the end.
    bool InitKVOGFromCaps(LPCWSTR printerName, std::unique_ptr<CParamSet> set, DEVMODEW* devMode, std::size_t devModeSize);
    void SetAdvCapsToDevMode(KvexBlock* block, const CParamSet& set);
    // Throws a text (std::runtime_error) when a value cannot be written.
    void SetAdvCapsToPrinterData(HANDLE printer, const CParamSet& set);

    // --- State of the last job-options operation ------------------------------------------------
    bool IsValid() const { return m_valid != 0; }
    bool IsPinGiven() const { return m_pinGiven != 0; }
    const std::u16string& GetPinSent() const { return m_pinSent; }
    const std::u16string& GetPinReadBack() const { return m_pinReadBack; }
    CPTDatabase& GetDatabase() { return m_database; }

private:
    BYTE m_valid = 1;
    BYTE m_pinGiven = 0;
    CPTDatabase m_database;
    std::u16string m_pinSent;
    std::u16string m_pinReadBack;
};
