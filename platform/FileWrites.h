#pragma once
// Inside the stand-in: what every writer of files shares. Not for use outside platform/.
#include <cerrno>
#include <string>

#include "platform/errors.h"

namespace kv::platform::detail {

// A file-size limit (RLIMIT_FSIZE) must fail the write, not end the process: the default action of
// SIGXFSZ kills it with a core dump, and the host with it. Every writer calls this before it writes;
// the signal is then ignored process-wide (once), unless the host installed a handler of its own.
void KeepFileSizeLimitFromKilling();

// The Win32 error of a failed write. A full disk, a full quota and a file-size limit all mean that
// the bytes did not fit, and the spooler and the file calls report each as ERROR_DISK_FULL.
inline DWORD WriteErrorFromErrno(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

// Says once on stderr, for the person who runs the host, that a file or folder of the state folder
// could not be made or written, naming it and the cause ("kvclient: cannot write
// /home/me/.local/state/kvclient/user.reg: No space left on device"). The stand-in goes on without it
// (no named objects, a registry that cannot keep a change, ...), and the module that then does not
// start would otherwise leave nothing that says why. `action` is "create" or "write".
void ReportStateFolderFault(const std::string& path, const char* action, int error);

}  // namespace kv::platform::detail
