#pragma once
// The file side of the printer output: the temporary file a PostScript or PDF job is written into,
// the rules that name it, and the process-wide print list and delete list through which finished
// PostScript files are handed to their viewer application and deleted later. Everything runs on
// the UI thread; the file-printer lock (re-entrant) guards both lists and the name search.
#include <string>

#include "platform/types.h"

class CKVFilePrintable;

// How long the hand-off to the viewer application waits. Settings, so tests run them short.
struct FilePrintWaits {
    DWORD printToWaitMs = 120000;  // for the process the "printto" verb started
    DWORD openWaitMs = 120000;     // for the "open" verb's process: a bound, so the UI thread goes on
    DWORD inputIdleWaitMs = 10000; // for the application started before the verb
};

class CKVFilePrinter {
public:
    CKVFilePrinter() = default;
    // Closes the file; a file whose job never finished (still open here) is deleted.
    ~CKVFilePrinter();
    CKVFilePrinter(const CKVFilePrinter&) = delete;
    CKVFilePrinter& operator=(const CKVFilePrinter&) = delete;

    // Finds a free name in folder (see GetUniqueFileName), creates the file exclusively and keeps its
    // path. 0 or a system error code (temporary path empty then).
    DWORD PrepareFileprinting(LPCWSTR documentName, LPCWSTR folder, LPCWSTR extension);
    // 0; 0xFFFFFFFF when no file is open; 0xFFFFFFFE when the write failed or wrote less.
    DWORD WritePrintStreamToFile(const BYTE* data, DWORD length);
    void CloseFile();
    // Closes and deletes the file of a job that failed; the temporary path is emptied.
    void DiscardFile();
    BOOL IsOpen() const { return m_file != nullptr; }
    std::u16string GetTempFilePath() const { return m_tempPath; }

    // The file name for a document: the characters a Windows file name cannot hold, control
    // characters, and trailing dots and blanks become '_', a reserved device name (CON, PRN, AUX,
    // NUL, COM1-9, LPT1-9, also before an extension) gets a leading '_', and the name is cut at
    // kMaxNameChars characters, so the result always names a plain file inside folder. Then
    // "<folder><name>.<extension>", or "<folder><name>_<n>.<extension>" with the first n from 1 for
    // which neither that file nor the file with ".pdf" appended exists.
    static std::u16string GetUniqueFileName(LPCWSTR documentName, LPCWSTR folder, LPCWSTR extension);
    static constexpr size_t kMaxNameChars = 200;

    // No class text designates a virtual file printer in this build.
    static DWORD IsFilePrinter(LPCWSTR classText);
    // 1 when the class text is "$KVOG$" without regard to case.
    static DWORD IsMarkerName(LPCWSTR classText);

    // The lists (process-wide). Entries are owned by the list that holds them; null is ignored.
    static void AddToPrintList(CKVFilePrintable* entry);
    static void AddToDelList(CKVFilePrintable* entry);
    // Prints at most one pending entry (window timer).
    static void ProcessPrintList();
    // One clean-up pass over the delete list (window timer, FlushPrintList).
    static void DeleteTempFiles();
    // Gives up every pending print and runs a clean-up pass (application end).
    static void FlushPrintList();
    // Entries on the lists now. Defined by the test tree.
    static size_t PrintListCount();
    static size_t DelListCount();

    static FilePrintWaits GetWaits();
    static void SetWaits(const FilePrintWaits& waits);

private:
    HANDLE m_file = nullptr;
    std::u16string m_tempPath;
};
