/*
 * Steers the spooler's document calls from a test and reads back what they left behind. The
 * controls change or read one shared state under its lock: planned failures, a short write, call
 * counts and the open documents. SpooledDocuments takes neither that state nor its lock; it parses
 * the metadata files in the spool folder, so it still finds documents after
 * ResetDocumentsForTesting.
 */
#include "tests/interface/spooldocs.h"

#include <dirent.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/SpoolerDocumentState.h"
#include "platform/SpoolerJobFiles.h"
#include "platform/text.h"

namespace json = boost::json;

namespace kv::platform::spooler {

using detail::DocState;
using detail::Docs;
using detail::SpoolFolder;

// Each kind of call has one slot, so a second plan for the same call replaces the first along with
// its remaining skips.
void FailDocumentCall(DocCall call, DWORD error, unsigned times, unsigned skip) {
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    d.failures[static_cast<size_t>(call)] = detail::Failure{error, times, skip, true};
}

void ShortWriteForTesting(DWORD bytes, unsigned skip) {
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    d.shortWrite = true;
    d.shortBytes = bytes;
    d.shortSkip = skip;
}

// Call counts and open documents stay as they are; only the reset clears those.
void ClearDocumentFailures() {
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    d.failures = {};
    d.shortWrite = false;
}

unsigned DocumentCallCount(DocCall call) {
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    return d.counts[static_cast<size_t>(call)];
}

std::vector<SpooledDocument> SpooledDocuments() {
    std::map<DWORD, SpooledDocument> found;
    const std::string dir = SpoolFolder();
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) return {};
    while (dirent* e = ::readdir(folder)) {
        unsigned id = 0;
        char tail[8] = {};
        // Both conversions must succeed and the suffix must be exactly "json". For
        // "job-7.json.tmp" the five-character limit yields "json.", which differs, so the entry is
        // skipped.
        if (std::sscanf(e->d_name, "job-%u.%5s", &id, tail) != 2 || std::strcmp(tail, "json") != 0) continue;
        std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        boost::system::error_code ec;
        const json::value v = json::parse(all.str(), ec);
        // A file that does not parse, or holds something other than an object, is left out rather
        // than failing the whole listing.
        if (ec || !v.is_object()) continue;
        const json::object& o = v.as_object();
        auto text = [&](const char* key) {
            const auto* p = o.if_contains(key);
            return p && p->is_string() ? kv::text::FromUtf8(std::string(p->as_string())) : std::u16string();
        };
        // Boost.JSON stores an integer as signed or unsigned depending on its value, so both kinds
        // are accepted; a missing key or another type gives 0.
        auto number = [&](const char* key) -> ULONGLONG {
            const auto* p = o.if_contains(key);
            if (p == nullptr) return 0;
            if (p->is_uint64()) return p->as_uint64();
            if (p->is_int64()) return static_cast<ULONGLONG>(p->as_int64());
            return 0;
        };
        SpooledDocument doc;
        doc.job = static_cast<DWORD>(number("job"));
        doc.printer = text("printer");
        doc.document = text("document");
        doc.dataType = text("dataType");
        doc.owner = text("owner");
        doc.notifyName = text("notifyName");
        doc.submittedBy = text("submittedBy");
        doc.size = number("size");
        doc.pages = static_cast<DWORD>(number("pages"));
        doc.status = kv::text::ToUtf8(text("status"));
        doc.dataPath = dir + "/job-" + std::to_string(id) + ".data";
        // The map orders documents by the number in the file name, since readdir returns entries
        // in no particular order.
        found[id] = std::move(doc);
    }
    ::closedir(folder);
    std::vector<SpooledDocument> out;
    for (auto& [id, doc] : found) out.push_back(std::move(doc));
    return out;
}

size_t OpenDocumentCount() {
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    return d.open.size();
}

void ResetDocumentsForTesting() {
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    // Descriptors are closed before the map is cleared, while their jobs can still be reached; a
    // negative fd means there is nothing to close.
    for (auto& [handle, job] : d.open)
        if (job->fd >= 0) ::close(job->fd);
    d.open.clear();
    d.jobs.clear();
    d.nextJob = 0;
    d.failures = {};
    d.counts = {};
    d.shortWrite = false;
}

}  // namespace kv::platform::spooler
