// What a window of another process shows, for the window view's test:
//   window_text TITLE [rects]
// prints one line a child window, "CLASS<TAB>TEXT" in creation order, with
// the line ends of a multi-line text as " | "; with "rects", each line ends
// in "<TAB>LEFT TOP WIDTH HEIGHT", the child's place on the screen.  Exit
// status 1 when no top-level window has that title.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "vantelo/win32_text.hpp"

namespace {

BOOL CALLBACK printChild(HWND child, LPARAM withRects) {
    wchar_t cls[64] = {};
    GetClassNameW(child, cls, 64);
    // WM_GETTEXT is carried across processes; GetWindowText is not.
    DWORD_PTR length = 0;
    SendMessageTimeoutW(child, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length);
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(child, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        2000, &got);
    text.resize(got);
    std::string line = vantelo::win32::utf8(cls) + "\t";
    for (char c : vantelo::win32::utf8(text.c_str())) {
        if (c == '\r') continue;
        line += c == '\n' ? std::string(" | ") : std::string(1, c);
    }
    if (withRects) {
        RECT r{};
        GetWindowRect(child, &r);
        line += "\t" + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
                " " + std::to_string(r.bottom - r.top);
    }
    std::printf("%s\n", line.c_str());
    return TRUE;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2 || argc > 3 || (argc == 3 && std::wstring(argv[2]) != L"rects")) {
        std::fprintf(stderr, "usage: window_text TITLE [rects]\n");
        return 2;
    }
    HWND window = FindWindowW(nullptr, argv[1]);
    if (!window) return 1;
    EnumChildWindows(window, printChild, argc == 3);
    return 0;
}
