// Status texts.  Statuses that can have more than one cause keep the detail
// of their latest occurrence, so that a caller who asks for the description
// right after a failure is told which file, line or value it was.
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>

#include "status.h"

namespace velsyscfg {
namespace {

// One row ties a status to its symbolic name and its general description. Both lookups below scan
// the rows in order and take the first match, so a second row for the same status or name would be
// ignored.
struct StatusText {
    VelSysCfgStatus status;
    // Matched whole by statusByName, so it has to be spelled exactly as callers pass it, prefix
    // included.
    const char *name;
    // Has to be non-empty and end in a full stop, because describeStatus removes the last
    // character before it adds a detail. A closing clause set off by "; " may be dropped there
    // when the detail repeats it.
    const char *text;
};

// clang-format off
const StatusText kStatusTexts[] = {
    {VelSysCfg_OK, "VelSysCfg_OK", "The operation succeeded."},
    {VelSysCfg_EndOfEnum, "VelSysCfg_EndOfEnum", "The enumeration has no more items."},
    {VelSysCfg_NotImplemented, "VelSysCfg_NotImplemented",
     "The system-configuration library does not provide this operation."},
    {VelSysCfg_NullPointer, "VelSysCfg_NullPointer", "A required handle or pointer argument is null."},
    {VelSysCfg_Unexpected, "VelSysCfg_Unexpected",
     "An unexpected failure occurred while loading the system-configuration library."},
    {VelSysCfg_SysConfigAPINotInstalled, "VelSysCfg_SysConfigAPINotInstalled",
     "The system-configuration library is not installed or cannot be loaded."},
    {VelSysCfg_InvalidHandle, "VelSysCfg_InvalidHandle",
     "The handle is not valid: it is null, unknown, already closed, or of the wrong kind for this operation."},
    {VelSysCfg_InvalidArgument, "VelSysCfg_InvalidArgument", "An argument is not valid."},
    {VelSysCfg_PropertyNotFound, "VelSysCfg_PropertyNotFound", "The resource does not have this property."},
    {VelSysCfg_PropertyReadOnly, "VelSysCfg_PropertyReadOnly", "The property is read-only."},
    {VelSysCfg_PropertyTypeMismatch, "VelSysCfg_PropertyTypeMismatch",
     "The value is not of the property's type."},
    {VelSysCfg_ValueOutOfRange, "VelSysCfg_ValueOutOfRange",
     "A value is outside the range the property accepts; nothing was saved."},
    {VelSysCfg_RemoteNotSupported, "VelSysCfg_RemoteNotSupported",
     "Remote systems are not supported: only the local computer can be configured."},
    {VelSysCfg_NotSupported, "VelSysCfg_NotSupported", "The operation is not supported on this system."},
    {VelSysCfg_SystemDescriptionInvalid, "VelSysCfg_SystemDescriptionInvalid",
     "The system description could not be read."},
    {VelSysCfg_FileError, "VelSysCfg_FileError", "A file could not be read or written."},
    {VelSysCfg_StateStoreFailed, "VelSysCfg_StateStoreFailed",
     "The settings could not be stored; the previous settings are unchanged."},
    {VelSysCfg_ResourceNotFound, "VelSysCfg_ResourceNotFound", "No such resource exists in the system."},
    {VelSysCfg_NameAlreadyExists, "VelSysCfg_NameAlreadyExists", "Another resource already has this name."},
    {VelSysCfg_FileAlreadyExists, "VelSysCfg_FileAlreadyExists",
     "The file already exists and overwriting was not requested."},
    {VelSysCfg_IndexOutOfRange, "VelSysCfg_IndexOutOfRange", "The index is past the end of the indexed property."},
    {VelSysCfg_ExpertNotFound, "VelSysCfg_ExpertNotFound", "No expert of this name is known to the system."},
    {VelSysCfg_InjectedFault, "VelSysCfg_InjectedFault",
     "The operation failed as the system description's injected fault asks."},
    {VelSysCfg_OutOfMemory, "VelSysCfg_OutOfMemory", "The service ran out of memory."},
    {VelSysCfg_InternalError, "VelSysCfg_InternalError", "The service failed internally."},
    {VelSysCfg_SelfTestFailed, "VelSysCfg_SelfTestFailed", "The self-test found a fault in the hardware."},
    {VelSysCfg_ConfigurationFileInvalid, "VelSysCfg_ConfigurationFileInvalid",
     "The configuration file cannot be imported; nothing was changed."},
    {VelSysCfg_CannotConnect, "VelSysCfg_CannotConnect",
     "The remote station cannot be reached: check its name and port, that velsyscfgd runs there, and that no "
     "firewall is in the way."},
    {VelSysCfg_TlsRefused, "VelSysCfg_TlsRefused",
     "No secure (TLS) connection could be made with the remote station: check that the port is the station's HTTPS "
     "port, not a plain-HTTP one."},
    {VelSysCfg_CertificateUnknown, "VelSysCfg_CertificateUnknown",
     "The remote station's certificate is not trusted: compare its fingerprint with the one `velsyscfgd "
     "--fingerprint` shows on the station, then run `velsyscfg trust HOST`."},
    {VelSysCfg_CertificateChanged, "VelSysCfg_CertificateChanged",
     "WARNING: the remote station's certificate is not the one trusted for it: someone may be impersonating the "
     "station; nothing was sent.  If its certificate was replaced on purpose, check the new fingerprint on the "
     "station and run `velsyscfg trust HOST` again."},
    {VelSysCfg_LoginRefused, "VelSysCfg_LoginRefused",
     "The remote station refused the login: check the user name and password (give them with --user and "
     "VELSYSCFG_PASSWORD or --password-file)."},
    {VelSysCfg_NotPermittedByRole, "VelSysCfg_NotPermittedByRole",
     "The account's role on the remote station does not allow this operation: log in with an Operator or "
     "Administrator account."},
    {VelSysCfg_TimedOut, "VelSysCfg_TimedOut",
     "The remote station did not answer in time: try again, or allow more time (the session's remote time-out)."},
    {VelSysCfg_ConnectionLost, "VelSysCfg_ConnectionLost",
     "The connection with the remote station was lost during the operation; a change may or may not have been "
     "made: read the settings again before retrying."},
    {VelSysCfg_RemoteProtocolError, "VelSysCfg_RemoteProtocolError",
     "The remote station's answer is not a valid Redfish answer: check that the address is a Redfish service."},
    {VelSysCfg_StateLocked, "VelSysCfg_StateLocked",
     "Another program holds the settings locked and did not let go in time; nothing was saved."},
    {VelSysCfg_StateUnreadable, "VelSysCfg_StateUnreadable", "The saved settings could not be read."},
    {VelSysCfg_StateNotDurable, "VelSysCfg_StateNotDurable",
     "The new settings are in place but could not be made durable; they may be lost if the computer stops now."},
};
// clang-format on

std::mutex gDetailMutex;
// Guarded by gDetailMutex. It serves threads that have no entry of their own for a status, for
// instance when the failure happened on another thread.
std::map<VelSysCfgStatus, std::string> gDetails;  // the latest of the whole process
// Needs no lock, since each thread sees its own map. An entry stays until the same thread records
// that status again.
thread_local std::map<VelSysCfgStatus, std::string> tDetails;

}  // namespace

// Stores the detail under its status twice, for the calling thread and for the process, replacing
// what was there. Exceptions such as a failed allocation are swallowed, so reporting a failure
// cannot itself throw out of here.
void setStatusDetail(VelSysCfgStatus status, std::string detail) {
    try {
        // Copied, not moved, because the process-wide map still needs the string. This comes
        // before the lock, so the mutex is held only for the shared map.
        tDetails[status] = detail;
        std::lock_guard lock(gDetailMutex);
        gDetails[status] = std::move(detail);
    } catch (...) {
        // A missing detail only makes the description less specific.
    }
}

// Records the detail and hands the same status back, so that a caller can report and return in one
// statement.
VelSysCfgStatus fail(VelSysCfgStatus status, std::string detail) {
    setStatusDetail(status, std::move(detail));
    return status;
}

// Builds the general text plus the detail, if there is one. With the detail "index -1",
// VelSysCfg_InvalidArgument gives "An argument is not valid: index -1", without a final full stop.
std::string describeStatus(VelSysCfgStatus status) {
    for (const auto &s : kStatusTexts) {
        if (s.status != status) continue;
        std::string text = s.text;
        std::string detail;
        // The thread's own entry wins, so a later failure with the same status on another thread
        // does not replace the one this caller saw. An entry that is present but empty also
        // counts: the process-wide detail is then not consulted.
        if (auto it = tDetails.find(status); it != tDetails.end()) {
            detail = it->second;
        } else {
            // Held just while the detail is copied out; the text is put together after the lock is
            // released.
            std::lock_guard lock(gDetailMutex);
            if (auto g = gDetails.find(status); g != gDetails.end()) detail = g->second;
        }
        // Without a detail the general text is returned whole, full stop included.
        if (detail.empty()) return text;
        text.pop_back();  // the full stop
        // A clause that the detail ends with too is said once, at the end:
        // "...accepts: FanUserRpm 9000 is outside ...; nothing was saved".
        if (size_t clause = text.rfind("; "); clause != std::string::npos) {
            // The view starts at the semicolon, so for VelSysCfg_ValueOutOfRange it is "; nothing
            // was saved", 19 characters. It points into `text` and must not be used after the
            // erase below.
            std::string_view tail = std::string_view(text).substr(clause);
            // The length test has to come first: with a detail shorter than the clause the
            // subtraction would wrap around and compare would throw std::out_of_range. A detail
            // that ends in a full stop does not match, and the clause then stays.
            if (detail.size() >= tail.size() && detail.compare(detail.size() - tail.size(), tail.size(), tail) == 0)
                text.erase(clause);
        }
        return text + ": " + detail;
    }
    // Reached only for a status that has no row in the table. The text takes 25 characters and its
    // terminator, well within the buffer.
    char buf[64];
    std::snprintf(buf, sizeof buf, "unknown status 0x%08X", static_cast<unsigned>(status));
    std::string text = buf;
    // Positive values are marked as warnings: an unlisted 5 gives "unknown status 0x00000005 (a
    // warning)", while -1 gives "unknown status 0xFFFFFFFF".
    if (status > 0) text += " (a warning)";
    return text;
}

// Compares the characters exactly, so case matters and "OK" does not find "VelSysCfg_OK". An empty
// or unknown name gives nullopt, which keeps it distinct from every real status, success included.
std::optional<VelSysCfgStatus> statusByName(std::string_view name) {
    for (const auto &s : kStatusTexts)
        if (name == s.name) return s.status;
    return std::nullopt;
}

}  // namespace velsyscfg
