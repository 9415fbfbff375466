#include <windows.h>

#include <string>

#include "alert_log.hpp"
#include "vantelo/win32_text.hpp"

namespace quornrte {
namespace {

// The program's file name without its folder and extension: what the
// Application log lists as the source, as a service names itself.
std::wstring sourceName() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, n);
    if (auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos) name.erase(0, slash + 1);
    if (auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.erase(dot);
    return name.empty() ? L"quornrte" : name;
}

}  // namespace

// One event in the Application log: a warning when the alert starts, an
// information event when it ends.  The text is plain already (no control
// characters), so it cannot forge events; a log that cannot be opened
// (no right to, no event log service) costs the alert only this line.
void logAlert(bool started, const std::string &text) {
    static HANDLE source = RegisterEventSourceW(nullptr, sourceName().c_str());
    if (!source) return;
    std::wstring line = vantelo::win32::wide((started ? "alert: " : "alert ended: ") + text);
    LPCWSTR strings[] = {line.c_str()};
    ReportEventW(source, started ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, 0, started ? 1 : 2, nullptr, 1, 0,
                 strings, nullptr);
}

}  // namespace quornrte
