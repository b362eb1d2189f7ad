#pragma once
// Test controls of the spooler (platform/spooler.h): printers and drivers changed behind its back,
// the model reset, reloaded and saved, the service stopped, calls made to fail and counted.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler.h"

namespace kv::platform::spooler {

// Makes SetPrinterDataW and DeletePrinterDataW of this value name (any printer) fail with `error`
// until cleared (error 0 clears); ResetForTesting clears all.
void FailPrinterDataForTesting(std::u16string_view valueName, DWORD error);

// Forgets everything (printers, drivers, default printer, open handles, failures, counts, a stopped
// service); the next call loads printers.json from the current state folder again.
void ResetForTesting();
// Reads printers.json from the state folder now, replacing the model. A missing file gives an empty
// model and true. An unreadable file gives an empty model, one line on stderr naming the file and the
// place, and false; LastLoadError() then holds the same text.
bool Reload();
// As Reload, from a text; sourceName stands for the file in messages.
bool LoadFromText(std::string_view json, std::string_view sourceName);
std::string LastLoadError();
// Writes the current model to printers.json in the state folder (atomically, by rename).
bool SaveToFile();

// Run-time changes. Names are matched without regard to case. Each returns false when the target is
// missing or the new name is taken.
bool AddPrinter(const PrinterSpec& printer);
bool RemovePrinter(std::u16string_view name);
bool RenamePrinter(std::u16string_view oldName, std::u16string_view newName);
bool ChangePrinter(std::u16string_view name, const std::function<void(PrinterSpec&)>& change);
bool AddDriver(const DriverSpec& driver);
bool RemoveDriver(std::u16string_view name);
bool ChangeDriver(std::u16string_view name, const std::function<void(DriverSpec&)>& change);
void SetDefaultPrinter(std::u16string_view name);  // empty: no default printer
std::vector<PrinterSpec> Printers();

// The spooler service. Stopping invalidates every open handle.
void StopService();
void StartService();

// Lets `skip` calls of `call` through, then makes the next `times` fail with `error` (times 0 = until
// ClearFailures). A call that fails this way does nothing else.
void FailCall(Call call, DWORD error, unsigned times = 1, unsigned skip = 0);
void ClearFailures();
// Runs `action` whenever a call of this kind begins, before it reads the model, as another process
// changing a printer at that moment would (the action may use the run-time changes above). Run by
// GetPrinter and GetPrinterDriver. Null removes it; ResetForTesting removes every action.
void SetCallActionForTesting(Call call, std::function<void()> action);
unsigned CallCount(Call call);
void ResetCallCounts();

}  // namespace kv::platform::spooler
