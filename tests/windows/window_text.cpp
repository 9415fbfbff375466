// What a window of another process shows, for the window view's test:
//   window_text TITLE [rects|fits|cells]
// prints one line a child window, "CLASS<TAB>TEXT" in creation order, with
// the line ends of a multi-line text as " | ".  With "rects" each line ends
// in "<TAB>LEFT TOP WIDTH HEIGHT", the child's place on the screen; with
// "fits" in "<TAB>fits" or "<TAB>cut" for a static text (its text, wrapped
// as the control wraps it, in the system's message font, takes no more
// room than the control has) and "<TAB>centred" or "<TAB>off-centre" for
// an entry (a single-line edit draws its text at the top of its box, so
// the box must be about as tall as the text); with "cells" a report list
// gives one line a row, "SysListView32<TAB>CELL | CELL...".  Exit status 1
// when no top-level window has that title.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "vantelo/win32_text.hpp"

namespace {

enum class Mode { Text, Rects, Fits, Cells };
Mode g_mode = Mode::Text;
HFONT g_font = nullptr;
int g_dpi = 96;

std::string oneLine(const std::wstring &text) {
    std::string line;
    for (char c : vantelo::win32::utf8(text.c_str())) {
        if (c == '\r') continue;
        line += c == '\n' ? std::string(" | ") : std::string(1, c);
    }
    return line;
}

std::wstring textOf(HWND child) {
    // WM_GETTEXT is carried across processes; GetWindowText is not.
    DWORD_PTR length = 0;
    SendMessageTimeoutW(child, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length);
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(child, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 2000,
                        &got);
    text.resize(got);
    return text;
}

std::string verdict(HWND child, const std::wstring &cls, const std::wstring &text) {
    RECT client{};
    GetClientRect(child, &client);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, g_font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    std::string out;
    LONG style = GetWindowLongW(child, GWL_STYLE);
    if (cls == L"Static" && !text.empty()) {
        RECT need{0, 0, client.right, 0};
        bool oneLineOnly = (style & SS_CENTERIMAGE) != 0;
        UINT flags = DT_CALCRECT | (oneLineOnly ? DT_SINGLELINE : DT_WORDBREAK | DT_EDITCONTROL) |
                     ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
        if (oneLineOnly) need.right = 0;
        DrawTextW(dc, text.c_str(), -1, &need, flags);
        bool fits = oneLineOnly ? need.right <= client.right : need.bottom <= client.bottom + 1;
        out = fits ? "fits" : "cut";
    } else if (cls == L"Edit" && !(style & ES_MULTILINE)) {
        out = client.bottom - tm.tmHeight <= MulDiv(6, g_dpi, 96) ? "centred" : "off-centre";
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return out;
}

// A report list's rows, read through a buffer in its own process.
void printCells(HWND list) {
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return;
    constexpr size_t kChars = 512;
    auto *remote = static_cast<char *>(
        VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    int columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
    int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; remote && r < rows; ++r) {
        std::wstring line;
        for (int c = 0; c < columns; ++c) {
            LVITEMW item{};
            item.iSubItem = c;
            item.pszText = reinterpret_cast<wchar_t *>(remote + sizeof(LVITEMW));
            item.cchTextMax = kChars;
            WriteProcessMemory(process, remote, &item, sizeof item, nullptr);
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(remote));
            wchar_t text[kChars] = {};
            ReadProcessMemory(process, remote + sizeof(LVITEMW), text, sizeof text - sizeof(wchar_t), nullptr);
            line += (c ? L" | " : L"") + std::wstring(text);
        }
        std::printf("SysListView32\t%s\n", oneLine(line).c_str());
    }
    if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
}

BOOL CALLBACK printChild(HWND child, LPARAM) {
    wchar_t cls[64] = {};
    GetClassNameW(child, cls, 64);
    if (g_mode == Mode::Cells) {
        if (std::wstring(cls) == L"SysListView32") printCells(child);
        return TRUE;
    }
    std::wstring text = textOf(child);
    std::string line = vantelo::win32::utf8(cls) + "\t" + oneLine(text);
    if (g_mode == Mode::Rects) {
        RECT r{};
        GetWindowRect(child, &r);
        line += "\t" + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
                " " + std::to_string(r.bottom - r.top);
    }
    if (g_mode == Mode::Fits) {
        std::string v = verdict(child, cls, text);
        if (v.empty()) return TRUE;
        line += "\t" + v;
    }
    std::printf("%s\n", line.c_str());
    return TRUE;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring mode = argv && argc == 3 ? argv[2] : L"";
    if (!argv || argc < 2 || argc > 3 || (argc == 3 && mode != L"rects" && mode != L"fits" && mode != L"cells")) {
        std::fprintf(stderr, "usage: window_text TITLE [rects|fits|cells]\n");
        return 2;
    }
    g_mode = mode == L"rects"   ? Mode::Rects
             : mode == L"fits"  ? Mode::Fits
             : mode == L"cells" ? Mode::Cells
                                : Mode::Text;
    // Pixels as the view counts them, at the display's scale.
    SetProcessDPIAware();
    HDC screen = GetDC(nullptr);
    g_dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    g_font = CreateFontIndirectW(&metrics.lfMessageFont);
    HWND window = FindWindowW(nullptr, argv[1]);
    if (!window) return 1;
    EnumChildWindows(window, printChild, 0);
    return 0;
}
