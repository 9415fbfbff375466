// The native window view on Windows.  Each displayed panel is a top-level
// window of standard controls laid out in the panel's grid, with a pane of
// what the program prints and a status bar.  Keyboard handling is the
// dialog manager's (IsDialogMessage): Tab and Shift-Tab in creation order,
// which is the grid row by row; Enter reaches the window as IDOK and Esc as
// IDCANCEL, and the focused control decides what they do.
#include "views/win32/win32_view.hpp"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "grid_plan.hpp"
#include "symbols.hpp"
#include "vantelo/win32_text.hpp"

namespace quornrte {
namespace {

using vantelo::win32::systemText;
using vantelo::win32::utf8;
using vantelo::win32::wide;

constexpr UINT kOutputMessage = WM_APP + 1;   // new lines from the output pipe
constexpr UINT kStatusMessage = WM_APP + 2;   // a new status line, from any thread
constexpr UINT kReleaseMessage = WM_APP + 3;  // discarded windows may go now
constexpr UINT kTimersMessage = WM_APP + 4;   // a timer's next tick was moved
constexpr wchar_t kPanelClass[] = L"QuornPanelWindow";
constexpr wchar_t kRelayClass[] = L"QuornViewRelay";
constexpr wchar_t kPlotClass[] = L"QuornPlot";
constexpr size_t kMaxKeptLines = 2000;
constexpr size_t kMaxShownLineChars = 4096;
constexpr size_t kShownEndLines = 20;  // of the output, in the message of an end before any window
constexpr int kFirstChildId = 100;     // clear of IDOK and IDCANCEL
// A refused entry: dark red on pale red, as the other window view marks it.
constexpr COLORREF kRefusedText = RGB(0x8b, 0x00, 0x00);
constexpr COLORREF kRefusedBackground = RGB(0xff, 0xcd, 0xd2);
constexpr int kManifestResource = 2;  // ISOLATIONAWARE_MANIFEST_RESOURCE_ID, see win32_view.rc

HMODULE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

std::wstring windowText(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(std::max(n, 0)) + 1, L'\0');
    n = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(n, 0)));
    return text;
}

// How each kind of control is made: its window class and styles.  A
// switch is one radio button per item; a numeric entry gets an up-down
// control beside it.
struct KindStyle {
    Kind kind;
    const wchar_t *windowClass;
    DWORD style;
    DWORD exStyle;
};
const KindStyle kKindStyles[] = {
    {Kind::Numeric, WC_EDITW, WS_TABSTOP | ES_RIGHT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    {Kind::Indicator, WC_EDITW, ES_READONLY | ES_RIGHT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    // Wrapped at word ends, never cut: a long line (the fans' readout) takes
    // as many lines as it needs.
    {Kind::Text, WC_STATICW, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 0},
    {Kind::Switch, WC_BUTTONW, BS_AUTORADIOBUTTON, 0},
    {Kind::Ring, WC_COMBOBOXW, WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0},
    {Kind::Button, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, 0},
    {Kind::Table, WC_LISTVIEWW, WS_TABSTOP | LVS_REPORT | LVS_NOSORTHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
     WS_EX_CLIENTEDGE},
    {Kind::Plot, kPlotClass, 0, WS_EX_CLIENTEDGE},
};

const KindStyle &styleOf(Kind kind) {
    for (const KindStyle &s : kKindStyles)
        if (s.kind == kind) return s;
    return kKindStyles[0];
}

// Sizes in device-independent pixels (1/96 inch), scaled to the window's DPI.
constexpr int kMargin = 11, kColumnGap = 18, kLabelGap = 6, kRowGap = 7, kRowHeight = 23, kSpinWidth = 18;

struct ControlWindows {
    HWND label = nullptr;
    HWND main = nullptr;  // null for a switch
    HWND spin = nullptr;
    std::vector<HWND> radios;
    int labelWidth = 0, width = 0;  // natural widths, in pixels
    int lines = 1;                  // a text: the lines it was laid out with
};

class Win32View;

struct PanelWindow {
    int handle = 0;
    HWND hwnd = nullptr;
    HWND outputLabel = nullptr, output = nullptr, statusBar = nullptr;
    std::vector<ControlWindows> controls;  // by control index
    GridPlan plan;                         // the cells, row by row
    std::map<int, int> tableRows;          // rows each table was last laid out for
    HFONT font = nullptr;
    int dpi = 96;
    int line = 16;  // a line of text in the window's font, in pixels
    int gridHeight = 0, gridWidth = 0;
    int statusHeight = 0;
    int scrollY = 0;  // how far the grid and the output are scrolled up, in pixels
    HWND savedFocus = nullptr;
    bool released = false;
    Win32View *view = nullptr;

    int px(int dip) const { return MulDiv(dip, dpi, 96); }
};

LRESULT CALLBACK panelProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK relayProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK plotProc(HWND, UINT, WPARAM, LPARAM);

// "#rrggbb" (the engine's colour of a state) as GDI takes it.
bool colourOf(const char *hex, COLORREF &out) {
    if (!hex || hex[0] != '#' || std::strlen(hex) != 7) return false;
    unsigned long v = std::strtoul(hex + 1, nullptr, 16);
    out = RGB((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
    return true;
}

// A per-monitor-aware process where the system offers it, else a
// system-aware one.  The program's own manifest may have settled it first.
void becomeDpiAware() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using ContextFn = BOOL(WINAPI *)(HANDLE);
    auto setContext =
        reinterpret_cast<ContextFn>(reinterpret_cast<void *>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (setContext && setContext(reinterpret_cast<HANDLE>(-4) /* PER_MONITOR_AWARE_V2 */)) return;
    SetProcessDPIAware();
}

int dpiOf(HWND hwnd) {
    using DpiFn = UINT(WINAPI *)(HWND);
    static auto forWindow = reinterpret_cast<DpiFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (forWindow && hwnd)
        if (UINT dpi = forWindow(hwnd)) return static_cast<int>(dpi);
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

// The system's message font at `dpi`.
HFONT messageFont(int dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    LOGFONTW font{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        font = metrics.lfMessageFont;
        font.lfHeight = MulDiv(font.lfHeight, dpi, dpiOf(nullptr));
    } else {
        font.lfHeight = -MulDiv(9, dpi, 72);
        wcscpy(font.lfFaceName, L"Segoe UI");
    }
    return CreateFontIndirectW(&font);
}

class Win32View final : public View {
  public:
    Win32View(ViewHost &host, OutputSource &output, HMODULE module, HANDLE activation)
        : host_(host), output_(output), module_(module), activation_(activation) {}

    ~Win32View() override {
        output_.onLines(nullptr);
        output_.stop();
        for (auto &[handle, w] : windows_) destroy(*w);
        for (auto &w : released_) destroy(*w);
        if (relay_) DestroyWindow(relay_);
        if (refusedBrush_) DeleteObject(refusedBrush_);
        if (activationCookie_) DeactivateActCtx(0, activationCookie_);
        if (activation_ != INVALID_HANDLE_VALUE) ReleaseActCtx(activation_);
    }

    bool start(std::string &error) {
        if (activation_ != INVALID_HANDLE_VALUE) ActivateActCtx(activation_, &activationCookie_);
        INITCOMMONCONTROLSEX controls{sizeof controls,
                                      ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSEXW panelClass{};
        panelClass.cbSize = sizeof panelClass;
        panelClass.lpfnWndProc = panelProc;
        panelClass.hInstance = module_;
        panelClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        panelClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        panelClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        panelClass.lpszClassName = kPanelClass;
        WNDCLASSEXW relayClass{};
        relayClass.cbSize = sizeof relayClass;
        relayClass.lpfnWndProc = relayProc;
        relayClass.hInstance = module_;
        relayClass.lpszClassName = kRelayClass;
        WNDCLASSEXW plotClass{};
        plotClass.cbSize = sizeof plotClass;
        plotClass.lpfnWndProc = plotProc;
        plotClass.hInstance = module_;
        plotClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        plotClass.lpszClassName = kPlotClass;
        if ((!RegisterClassExW(&panelClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) ||
            (!RegisterClassExW(&relayClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) ||
            (!RegisterClassExW(&plotClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)) {
            error = "the window classes cannot be registered: " + systemText(GetLastError());
            return false;
        }
        relay_ = CreateWindowExW(0, kRelayClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module_, this);
        if (!relay_) {
            error = "no window can be made: " + systemText(GetLastError());
            return false;
        }
        // A top-level window, made and gone, proves that windows can be
        // shown (under wine, that a display was reached).
        HWND probe =
            CreateWindowExW(0, kPanelClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, module_, nullptr);
        if (!probe) {
            DWORD code = GetLastError();
            error = "no window can be shown: " + (code ? systemText(code) : std::string("there is no display"));
            return false;
        }
        DestroyWindow(probe);
        HWND relay = relay_;
        output_.onLines([relay] { PostMessageW(relay, kOutputMessage, 0, 0); });
        return true;
    }

    const char *name() const override { return "win32"; }

    int run() override {
        // Captured from the start of the view (what the program prints
        // before its first loop is in the pane too), and again for a later loop.
        for (int handle : host_.displayedPanels())
            if (!windows_.count(handle)) {
                std::fprintf(stderr, "quornrte: RunUserInterface: a displayed panel has no window\n");
                return QUORN_ERR_VIEW_FAILED;
            }
        capture();
        running_ = true;
        ending_ = false;
        result_ = 0;
        fireTimers();  // the first ticks come as the loop starts
        MSG msg;
        while (!ending_) {
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                std::fprintf(stderr, "quornrte: the window's message loop ended unexpectedly\n");
                result_ = QUORN_ERR_VIEW_FAILED;
                break;
            }
            if (msg.message == WM_TIMER && !msg.hwnd && timer_ && msg.wParam == timer_) {
                fireTimers();
                continue;
            }
            HWND top = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
            if (!top || !panelOf(top) || !IsDialogMessageW(top, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // Tab into a part of a panel scrolled out of sight scrolls it in.
            if (HWND focus = GetFocus(); focus != lastFocus_) {
                lastFocus_ = focus;
                if (PanelWindow *w = focus ? panelOf(GetAncestor(focus, GA_ROOT)) : nullptr) reveal(*w, focus);
            }
        }
        running_ = false;
        if (timer_) KillTimer(nullptr, timer_), timer_ = 0;
        // What the program prints after the loop goes straight to its
        // standard output, and none of it can be lost when it then exits.
        output_.stop();
        pullOutput();
        return result_;
    }

    void panelShown(int handle) override {
        auto &w = windows_[handle];
        if (!w) {
            w = create(handle);
            if (!w) {
                windows_.erase(handle);
                return;
            }
        }
        ShowWindow(w->hwnd, SW_SHOW);
        SetForegroundWindow(w->hwnd);
    }

    void panelDiscarded(int handle) override {
        auto it = windows_.find(handle);
        if (it == windows_.end()) return;
        // The window may be in the middle of the event whose callback
        // discards it: hidden now, destroyed once control is back in the loop.
        std::unique_ptr<PanelWindow> w = std::move(it->second);
        windows_.erase(it);
        w->released = true;
        ShowWindow(w->hwnd, SW_HIDE);
        released_.push_back(std::move(w));
        PostMessageW(relay_, kReleaseMessage, 0, 0);
    }

    void valueChanged(int handle, int index) override {
        auto it = windows_.find(handle);
        if (it != windows_.end()) refresh(*it->second, index);
    }

    // Timer controls: one thread timer, set each time for the next tick due.
    // The engine drops a tick that fell due while a callback ran.
    void fireTimers() {
        if (timer_) KillTimer(nullptr, timer_), timer_ = 0;
        int wait = host_.fireTimers();
        afterEvent();
        if (wait >= 0 && !ending_) timer_ = SetTimer(nullptr, 0, static_cast<UINT>(std::max(wait, 1)), nullptr);
    }

    // A program that ends before any panel was shown, started from the
    // Start menu, has no console to say why on: a message box says it.
    // Started from a console it has said so there already.
    void endedUnseen(const std::vector<std::string> &output, const std::string &lastReport) override {
        // The engine stopped the capture and took what it still held.
        pullOutput();
        for (const std::string &line : output) history_.push_back(wide(host_.shownLine(line)));
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        if (err && err != INVALID_HANDLE_VALUE && GetFileType(err) == FILE_TYPE_CHAR) return;
        std::wstring text;
        size_t first = history_.size() > kShownEndLines ? history_.size() - kShownEndLines : 0;
        for (size_t i = first; i < history_.size(); ++i)
            if (!history_[i].empty()) text += history_[i] + L"\n";
        if (!lastReport.empty()) text += wide(lastReport) + L"\n";
        if (text.empty()) text = L"It gave no reason.\n";
        std::wstring program = programPath().stem().wstring();
        if (program.empty()) program = L"The program";
        std::wstring message = program + L" ended without showing its window.\n\n" + text;
        MessageBoxW(nullptr, message.c_str(), program.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
    }

    void status(const std::string &line) override { setStatus(line, QUORN_STATE_NORMAL); }
    // Old news: the same line, greyed.
    void statusResolved() override { setStatus(std::nullopt, QUORN_STATE_MUTED); }
    // An alert is said in the alarm colour while it holds; its end greyed.
    void alert(bool started, const std::string &text) override {
        setStatus(started ? text : "ended: " + text, started ? QUORN_STATE_ALARM : QUORN_STATE_MUTED);
    }
    void timersChanged() override { PostMessageW(relay_, kTimersMessage, 0, 0); }

    // From any thread: the window's thread shows it.  No line: the one
    // shown stays, in the new state.
    void setStatus(std::optional<std::string> line, int state) {
        {
            std::lock_guard lock(statusMutex_);
            if (line) pendingStatus_ = std::move(*line);
            pendingStatusState_ = state;
        }
        PostMessageW(relay_, kStatusMessage, 0, 0);
    }

    void capture() {
        std::string error;
        if (!output_.resume(error))
            std::fprintf(stderr, "quornrte: %s (the window shows no program output)\n", error.c_str());
    }

    // One of this view's panel windows, else null (a drop-down list's popup
    // or another top-level window of the thread).
    PanelWindow *panelOf(HWND hwnd) const {
        for (const auto &[handle, w] : windows_)
            if (w->hwnd == hwnd) return w.get();
        return nullptr;
    }

    LRESULT relayMessage(UINT message) {
        switch (message) {
        case kOutputMessage:
            pullOutput();
            break;
        case kStatusMessage: {
            std::string line;
            {
                std::lock_guard lock(statusMutex_);
                line = pendingStatus_;
                statusState_ = pendingStatusState_;
            }
            lastStatus_ = wide(plainText(line));
            for (auto &[handle, w] : windows_) {
                SetWindowTextW(w->statusBar, lastStatus_.c_str());
                InvalidateRect(w->statusBar, nullptr, TRUE);  // its colour
                arrange(*w);
            }
            break;
        }
        case kReleaseMessage:
            for (auto &w : released_) destroy(*w);
            released_.clear();
            break;
        case kTimersMessage:
            if (running_ && !ending_) fireTimers();
            break;
        }
        return 0;
    }

    LRESULT panelMessage(PanelWindow &w, UINT message, WPARAM wParam, LPARAM lParam);

  private:
    std::unique_ptr<PanelWindow> create(int handle);
    void makeControl(PanelWindow &w, int index);
    void layout(PanelWindow &w);
    void place(PanelWindow &w, int clientWidth);
    void refresh(PanelWindow &w, int index);
    void refreshTable(PanelWindow &w, int index);
    void arrange(PanelWindow &w, bool grew = false);
    void scrollTo(PanelWindow &w, int y);
    void reveal(PanelWindow &w, HWND focus);
    void fitWindow(PanelWindow &w);
    int outputHeight(const PanelWindow &w, int lines) const;
    int statusHeightFor(const PanelWindow &w, int lines) const;
    int statusLines(PanelWindow &w, int width);
    static RECT workArea(HWND hwnd);
    bool fitsItsBox(PanelWindow &w, int index);
    int tableHeight(PanelWindow &w, int index);

  public:
    void paintPlot(PanelWindow &w, int index, HWND hwnd, HDC dc);
    int controlOf(const PanelWindow &w, HWND child) const { return controlAt(w, child); }

  private:
    void destroy(PanelWindow &w) {
        if (w.hwnd) DestroyWindow(w.hwnd);
        w.hwnd = nullptr;
        if (w.font) DeleteObject(w.font);
        w.font = nullptr;
    }

    int controlAt(const PanelWindow &w, HWND child) const {
        for (size_t i = 0; i < w.controls.size(); ++i) {
            const ControlWindows &c = w.controls[i];
            if (child && (child == c.main || child == c.spin ||
                          std::find(c.radios.begin(), c.radios.end(), child) != c.radios.end()))
                return static_cast<int>(i);
        }
        return -1;
    }
    const ControlDef &def(const PanelWindow &w, int index) const {
        return host_.panel(w.handle)->def.controls[static_cast<size_t>(index)];
    }
    bool live(const PanelWindow &w) const { return running_ && !ending_ && !w.released && host_.panel(w.handle); }
    void afterEvent() {
        int result = 0;
        if (running_ && !ending_ && host_.loopShouldEnd(result)) {
            ending_ = true;
            result_ = result;
        }
    }
    void typed(PanelWindow &w, int index);
    void left(PanelWindow &w, int index);
    void commitNumber(PanelWindow &w, int index);
    void stepNumber(PanelWindow &w, int index, int delta);
    void choose(PanelWindow &w, int index, int item);
    void press(PanelWindow &w, int index);
    void escape(PanelWindow &w);
    void close(PanelWindow &w) {
        if (!live(w)) return;
        host_.panelEvent(w.handle, EVENT_CLOSE);
        afterEvent();
    }
    void pullOutput();
    void appendOutput(PanelWindow &w, const std::vector<std::wstring> &lines);

    ViewHost &host_;
    OutputSource &output_;
    HMODULE module_;
    HANDLE activation_;
    ULONG_PTR activationCookie_ = 0;
    HWND relay_ = nullptr;
    std::map<int, std::unique_ptr<PanelWindow>> windows_;
    std::vector<std::unique_ptr<PanelWindow>> released_;
    std::deque<std::wstring> history_;
    std::wstring lastStatus_;
    std::mutex statusMutex_;
    std::string pendingStatus_;
    int pendingStatusState_ = QUORN_STATE_NORMAL;
    int statusState_ = QUORN_STATE_NORMAL;  // the colour of the status line
    bool running_ = false, ending_ = false;
    bool refreshing_ = false;  // the view itself sets an entry's text
    HBRUSH refusedBrush_ = CreateSolidBrush(kRefusedBackground);
    int result_ = 0;
    UINT_PTR timer_ = 0;
    HWND lastFocus_ = nullptr;
};

std::unique_ptr<PanelWindow> Win32View::create(int handle) {
    const Panel *p = host_.panel(handle);
    if (!p) return nullptr;
    auto w = std::make_unique<PanelWindow>();
    w->handle = handle;
    w->view = this;
    w->hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, wide(p->def.title).c_str(), WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr, nullptr, module_, w.get());
    if (!w->hwnd) {
        std::fprintf(stderr, "quornrte: the window of panel %s cannot be made: %s\n", p->def.name.c_str(),
                     systemText(GetLastError()).c_str());
        return nullptr;
    }
    w->dpi = dpiOf(w->hwnd);
    w->font = messageFont(w->dpi);
    w->controls.resize(p->def.controls.size());
    w->plan = planGrid(p->def);
    // Made in grid order: creation order is the Tab order.
    for (const GridCell &cell : w->plan.cells) makeControl(*w, cell.index);
    w->outputLabel =
        CreateWindowExW(0, WC_STATICW, L"Program output", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SS_NOPREFIX, 0, 0,
                        0, 0, w->hwnd, nullptr, module_, nullptr);
    w->output = CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"",
                                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                                    ES_AUTOVSCROLL,
                                0, 0, 0, 0, w->hwnd, nullptr, module_, nullptr);
    SendMessageW(w->output, EM_SETLIMITTEXT, 0, 0);
    // The status line wraps: a long reason is read whole, never cut at the
    // window's edge.
    w->statusBar = CreateWindowExW(WS_EX_STATICEDGE, WC_STATICW, lastStatus_.c_str(),
                                   WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 0, 0, 0, 0, w->hwnd,
                                   nullptr, module_, nullptr);
    layout(*w);
    for (size_t i = 0; i < w->controls.size(); ++i) refresh(*w, static_cast<int>(i));
    std::vector<std::wstring> shown(history_.begin(), history_.end());
    appendOutput(*w, shown);
    // The first control the operator can use has the focus.
    for (const GridCell &cell : w->plan.cells) {
        const ControlWindows &c = w->controls[static_cast<size_t>(cell.index)];
        HWND first = c.main ? c.main : (c.radios.empty() ? nullptr : c.radios.front());
        if (first && (GetWindowLongW(first, GWL_STYLE) & WS_TABSTOP)) {
            w->savedFocus = first;
            break;
        }
    }
    return w;
}

void Win32View::makeControl(PanelWindow &w, int index) {
    const ControlDef &c = def(w, index);
    if (c.kind == Kind::Timer) return;  // never drawn: only its ticks matter
    ControlWindows &cw = w.controls[static_cast<size_t>(index)];
    const KindStyle &kind = styleOf(c.kind);
    static int nextId = kFirstChildId;
    auto child = [&](const wchar_t *cls, const std::wstring &text, DWORD style, DWORD exStyle) {
        return CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
                               w.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)), module_, nullptr);
    };
    // A label before its control, so that its mnemonic (&) moves there.
    if (!c.label.empty() && c.kind != Kind::Button)
        cw.label = child(WC_STATICW, wide(c.label), SS_LEFT | SS_CENTERIMAGE | WS_GROUP, 0);
    switch (c.kind) {
    case Kind::Switch:
        for (size_t i = 0; i < c.items.size(); ++i)
            cw.radios.push_back(
                child(kind.windowClass, wide(c.items[i].label), kind.style | (i == 0 ? WS_GROUP : 0), kind.exStyle));
        break;
    case Kind::Button:
        cw.main =
            child(kind.windowClass, wide(c.label.empty() ? c.name : c.label), kind.style | WS_GROUP, kind.exStyle);
        break;
    default:
        cw.main = child(kind.windowClass, L"", kind.style | WS_GROUP, kind.exStyle);
        break;
    }
    if (c.kind == Kind::Table) {
        SendMessageW(cw.main, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
        for (size_t i = 0; i < c.columns.size(); ++i) {
            std::wstring heading = wide(plainText(c.columns[i]));
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.pszText = heading.data();
            column.cx = w.px(90);
            column.iSubItem = static_cast<int>(i);
            SendMessageW(cw.main, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
        }
    }
    if (c.kind == Kind::Ring)
        for (const Item &item : c.items)
            SendMessageW(cw.main, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(item.label).c_str()));
    if (c.kind == Kind::Numeric) {
        // The steps are the view's own (UDN_DELTAPOS), over the full uint32
        // range that the up-down control's position cannot hold.
        cw.spin = child(UPDOWN_CLASSW, L"", UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0);
        SendMessageW(cw.spin, UDM_SETRANGE32, 0, 1);
        SendMessageW(cw.spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(cw.main), 0);
        SendMessageW(cw.main, EM_SETLIMITTEXT, 12, 0);
    }
}

void Win32View::layout(PanelWindow &w) {
    const Panel *p = host_.panel(w.handle);
    HDC dc = GetDC(w.hwnd);
    HGDIOBJ old = SelectObject(dc, w.font);
    auto measure = [&](const std::wstring &text, bool prefix) {
        RECT r{0, 0, 0, 0};
        DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | (prefix ? 0 : DT_NOPREFIX));
        return static_cast<int>(r.right - r.left);
    };
    int numberWidth = measure(L"-2147483648", false) + w.px(12);
    EnumChildWindows(
        w.hwnd,
        [](HWND child, LPARAM font) {
            SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(w.font));
    for (size_t i = 0; i < w.controls.size(); ++i) {
        const ControlDef &c = p->def.controls[i];
        ControlWindows &cw = w.controls[i];
        cw.labelWidth = cw.label ? measure(wide(c.label), true) : 0;
        switch (c.kind) {
        case Kind::Numeric:
            cw.width = numberWidth + w.px(kSpinWidth);
            break;
        case Kind::Indicator:
            cw.width = numberWidth;
            break;
        case Kind::Text:
            cw.width = std::max(measure(std::wstring(std::min<size_t>(c.maxLength, 24), L'x'), false),
                                measure(wide(host_.shown(w.handle, static_cast<int>(i))), false)) +
                       w.px(4);
            break;
        case Kind::Switch:
            cw.width = 0;
            for (const Item &item : c.items) cw.width += measure(wide(item.label), false) + w.px(28);
            break;
        case Kind::Ring:
            cw.width = w.px(60);
            for (const Item &item : c.items) cw.width = std::max(cw.width, measure(wide(item.label), false) + w.px(40));
            break;
        case Kind::Button:
            cw.width = std::max(w.px(88), measure(wide(c.label.empty() ? c.name : c.label), true) + w.px(24));
            break;
        case Kind::Timer:
            cw.width = 0;
            break;
        case Kind::Table:
        case Kind::Plot:
            cw.width = w.px(480);
            break;  // their rows as text, one a line
        }
    }
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    w.line = tm.tmHeight + tm.tmExternalLeading;
    SelectObject(dc, old);
    ReleaseDC(w.hwnd, dc);
    fitWindow(w);
}

// The window fits the grid, four lines of output and two of status, and
// stays inside the work area of its monitor: on a small screen at a large
// scale the output pane gives up lines first.
void Win32View::fitWindow(PanelWindow &w) {
    RECT work = workArea(w.hwnd);
    const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
    const int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
    // Laid out first at the grid's own width, to learn how wide that is.
    place(w, 0);
    int width = std::min(w.gridWidth + 2 * w.px(kMargin) + frameWidth, workWidth);
    place(w, width - frameWidth);
    int outputLines = 4;
    auto heightFor = [&](int lines) {
        return w.gridHeight + w.px(kMargin) + outputHeight(w, lines) + w.px(kMargin) + statusHeightFor(w, 2) +
               frameHeight;
    };
    while (outputLines > 1 && heightFor(outputLines) > workHeight) --outputLines;
    int height = std::min(heightFor(outputLines), workHeight);
    // Taller than the screen: the grid will scroll, and the scroll bar
    // takes its width beside it.
    if (heightFor(outputLines) > workHeight) {
        width = std::min(width + GetSystemMetrics(SM_CXVSCROLL), workWidth);
        place(w, width - frameWidth);
    }
    RECT at{};
    GetWindowRect(w.hwnd, &at);
    int left = std::clamp(static_cast<int>(at.left), static_cast<int>(work.left), static_cast<int>(work.right) - width);
    int top = std::clamp(static_cast<int>(at.top), static_cast<int>(work.top), static_cast<int>(work.bottom) - height);
    SetWindowPos(w.hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Puts the controls in their cells: in each column the labels line up, and
// so do the controls after them.
// `clientWidth` 0: at the grid's own width.  A control alone in its row
// (a status line, a table, a plot) reaches to the window's right margin;
// a text wraps within its cell and its row grows to hold it.
void Win32View::place(PanelWindow &w, int clientWidth) {
    const Panel *p = host_.panel(w.handle);
    if (!p) return;
    const GridPlan &plan = w.plan;
    const auto columns = static_cast<size_t>(plan.columns);
    std::vector<int> labelWidth(columns), width(columns);
    for (const GridCell &cell : plan.cells) {
        auto col = static_cast<size_t>(cell.column);
        const ControlWindows &cw = w.controls[static_cast<size_t>(cell.index)];
        labelWidth[col] = std::max(labelWidth[col], cw.labelWidth);
        // A spanning cell does not widen the column it starts in.
        if (cell.span == 1) width[col] = std::max(width[col], cw.width);
    }
    std::vector<int> x(columns + 1, w.px(kMargin));
    for (size_t col = 0; col < columns; ++col)
        x[col + 1] = x[col] + labelWidth[col] + (labelWidth[col] ? w.px(kLabelGap) : 0) + width[col] + w.px(kColumnGap);
    auto startOf = [&](size_t col) { return x[col] + labelWidth[col] + (labelWidth[col] ? w.px(kLabelGap) : 0); };
    int gridRight = x[columns] - w.px(kColumnGap);
    // A table or plot needs its own width; a text wraps instead.
    for (const GridCell &cell : plan.cells) {
        Kind kind = p->def.controls[static_cast<size_t>(cell.index)].kind;
        if (cell.span > 1 && kind != Kind::Text)
            gridRight = std::max(gridRight, startOf(static_cast<size_t>(cell.column)) +
                                                w.controls[static_cast<size_t>(cell.index)].width);
    }
    w.gridWidth = gridRight - w.px(kMargin);
    const int contentRight = std::max(gridRight, clientWidth - w.px(kMargin));

    HDC dc = GetDC(w.hwnd);
    HGDIOBJ oldFont = SelectObject(dc, w.font);
    auto linesFor = [&](HWND window, int cellWidth) {
        std::wstring text = windowText(window);
        if (text.empty() || cellWidth <= 0) return 1;
        RECT r{0, 0, cellWidth, 0};
        DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
        return std::max(1, static_cast<int>((r.bottom + w.line - 1) / w.line));
    };
    const int controlHeight = std::max(w.px(kRowHeight), w.line + w.px(10));
    // What a cell's control spans, from its left edge.
    auto cellRight = [&](const GridCell &cell) {
        return cell.span > 1 ? contentRight : x[static_cast<size_t>(cell.column) + 1] - w.px(kColumnGap);
    };
    // A row of texts only is as tall as its lines; one with entries or
    // buttons one control high; a table as its rows, a plot a few lines.
    std::vector<int> heights(static_cast<size_t>(plan.rows), 0);
    std::vector<bool> textRow(static_cast<size_t>(plan.rows), true);
    for (const GridCell &cell : plan.cells) {
        const ControlDef &c = p->def.controls[static_cast<size_t>(cell.index)];
        const ControlWindows &cw = w.controls[static_cast<size_t>(cell.index)];
        auto row = static_cast<size_t>(cell.row);
        int h = controlHeight;
        if (c.kind == Kind::Text) {
            int at = startOf(static_cast<size_t>(cell.column));
            // A text with neither a label nor a text yet (a hint that is
            // not needed now) takes no room at all.
            bool nothing = !cw.label && GetWindowTextLengthW(cw.main) == 0;
            w.controls[static_cast<size_t>(cell.index)].lines = nothing ? 0 : linesFor(cw.main, cellRight(cell) - at);
            h = nothing ? 0 : cw.lines * w.line + w.px(2);
        } else {
            textRow[row] = false;
        }
        if (c.kind == Kind::Table && cw.main) h = tableHeight(w, cell.index);
        if (c.kind == Kind::Plot) h = std::max(w.px(150), 9 * w.line);
        heights[row] = std::max(heights[row], h);
    }
    std::vector<int> tops(static_cast<size_t>(plan.rows) + 1, w.px(kMargin));
    for (size_t r = 0; r < heights.size(); ++r)
        tops[r + 1] = tops[r] + heights[r] + (heights[r] == 0 ? 0 : textRow[r] ? w.px(3) : w.px(kRowGap));
    for (const GridCell &cell : plan.cells) {
        const ControlDef &c = p->def.controls[static_cast<size_t>(cell.index)];
        ControlWindows &cw = w.controls[static_cast<size_t>(cell.index)];
        auto col = static_cast<size_t>(cell.column);
        auto row = static_cast<size_t>(cell.row);
        int left = x[col], top = tops[row] - w.scrollY;
        const int rowHeight = textRow[row] ? w.line + w.px(2) : controlHeight;
        const int right = cellRight(cell);
        if (cw.label) MoveWindow(cw.label, left, top, labelWidth[col], rowHeight, FALSE);
        int at = startOf(col);
        // An entry is as tall as its text and centred in its row: a single-
        // line edit draws its text at the top of its box.
        const int entryHeight = std::min(controlHeight, w.line + 2 * GetSystemMetrics(SM_CYEDGE) + w.px(4));
        const int entryTop = top + (controlHeight - entryHeight) / 2;
        switch (c.kind) {
        case Kind::Numeric:
            MoveWindow(cw.main, at, entryTop, cw.width - w.px(kSpinWidth), entryHeight, FALSE);
            MoveWindow(cw.spin, at + cw.width - w.px(kSpinWidth), entryTop, w.px(kSpinWidth), entryHeight, FALSE);
            break;
        case Kind::Indicator:
            MoveWindow(cw.main, at, entryTop, cw.width, entryHeight, FALSE);
            break;
        case Kind::Text: {
            // Beside entries and buttons a one-line text sits on their middle.
            int textHeight = cw.lines * w.line;
            int textTop = textRow[row] ? top + w.px(1) : top + std::max(0, (controlHeight - textHeight) / 2);
            MoveWindow(cw.main, at, textTop, std::max(0, right - at), textHeight, FALSE);
            break;
        }
        case Kind::Switch: {
            for (size_t r = 0; r < cw.radios.size(); ++r) {
                SIZE size{};
                std::wstring text = wide(c.items[r].label);
                GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
                int radioWidth = size.cx + w.px(28);
                MoveWindow(cw.radios[r], at, top, radioWidth, rowHeight, FALSE);
                at += radioWidth;
            }
            break;
        }
        case Kind::Ring:
            MoveWindow(cw.main, at, top, cw.width, rowHeight + w.px(18) * static_cast<int>(c.items.size() + 1), FALSE);
            break;
        case Kind::Button:
            MoveWindow(cw.main, at, top, width[col], rowHeight, FALSE);
            break;
        case Kind::Table:
        case Kind::Plot:
            MoveWindow(cw.main, at, top, std::max(0, right - at), heights[row], FALSE);
            break;
        case Kind::Timer:
            break;
        }
    }
    SelectObject(dc, oldFont);
    ReleaseDC(w.hwnd, dc);
    w.gridHeight = tops[static_cast<size_t>(plan.rows)] - w.px(kRowGap);
    InvalidateRect(w.hwnd, nullptr, TRUE);
}

// Whether a text still takes the lines its box was made for.
bool Win32View::fitsItsBox(PanelWindow &w, int index) {
    HWND text = w.controls[static_cast<size_t>(index)].main;
    RECT box{};
    GetClientRect(text, &box);
    HDC dc = GetDC(w.hwnd);
    HGDIOBJ old = SelectObject(dc, w.font);
    RECT need{0, 0, box.right, 0};
    std::wstring shown = windowText(text);
    DrawTextW(dc, shown.empty() ? L" " : shown.c_str(), -1, &need,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(w.hwnd, dc);
    int lines = std::max(1, static_cast<int>((need.bottom + w.line - 1) / w.line));
    if (shown.empty() && !w.controls[static_cast<size_t>(index)].label) lines = 0;
    return lines == w.controls[static_cast<size_t>(index)].lines;
}

// Every row of a table in sight, with its heading: the list's own item
// height once it has an item, the header's from its layout.
int Win32View::tableHeight(PanelWindow &w, int index) {
    HWND list = w.controls[static_cast<size_t>(index)].main;
    int rows =
        std::max<int>(1, static_cast<int>(host_.panel(w.handle)->values[static_cast<size_t>(index)].rows.size()));
    int itemHeight = w.line + w.px(4);
    RECT item{};
    item.left = LVIR_BOUNDS;
    if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0 &&
        SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item)))
        itemHeight = std::max(1, static_cast<int>(item.bottom - item.top));
    int headerHeight = w.line + w.px(8);
    if (HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0))) {
        RECT bounds{0, 0, 10000, 10000};
        WINDOWPOS place{};
        HDLAYOUT headerLayout{&bounds, &place};
        if (SendMessageW(header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&headerLayout)) && place.cy > 0)
            headerHeight = place.cy;
    }
    return headerHeight + rows * itemHeight + 2 * GetSystemMetrics(SM_CYEDGE) + w.px(2);
}

int Win32View::outputHeight(const PanelWindow &w, int lines) const {
    return (w.px(kRowHeight) - w.px(4)) + lines * w.line + w.px(8);
}

// Two lines at least, so that a reason arriving moves nothing; at most
// five, for the output pane's sake.
int Win32View::statusHeightFor(const PanelWindow &w, int lines) const {
    return lines * w.line + 2 * GetSystemMetrics(SM_CYEDGE) + w.px(4);
}

int Win32View::statusLines(PanelWindow &w, int width) {
    std::wstring text = windowText(w.statusBar);
    if (text.empty() || width <= 0) return 2;
    HDC dc = GetDC(w.hwnd);
    HGDIOBJ old = SelectObject(dc, w.font);
    RECT r{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(w.hwnd, dc);
    return std::clamp(static_cast<int>((r.bottom + w.line - 1) / w.line), 2, 5);
}

RECT Win32View::workArea(HWND hwnd) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) return info.rcWork;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// The output pane takes what the grid and the status bar leave.  When the
// grid grew (a table's rows, a text's lines came) and leaves the pane less
// than three lines, the window grows as far as its screen lets it; the
// operator's own resizing is never undone.
void Win32View::arrange(PanelWindow &w, bool grew) {
    RECT client{};
    GetClientRect(w.hwnd, &client);
    place(w, client.right);
    if (grew && !IsZoomed(w.hwnd)) {
        int want = w.gridHeight + 2 * w.px(kMargin) + outputHeight(w, 3) + statusHeightFor(w, 2) + w.px(4);
        RECT at{};
        GetWindowRect(w.hwnd, &at);
        RECT work = workArea(w.hwnd);
        int height = std::min(static_cast<int>(at.bottom - at.top) + (want - static_cast<int>(client.bottom)),
                              static_cast<int>(work.bottom - work.top));
        if (want > client.bottom && height > at.bottom - at.top) {
            int top = std::min(static_cast<int>(at.top), static_cast<int>(work.bottom) - height);
            SetWindowPos(w.hwnd, nullptr, at.left, top, at.right - at.left, height, SWP_NOZORDER | SWP_NOACTIVATE);
            return;  // WM_SIZE arranges again
        }
    }
    const int inner = static_cast<int>(client.right) - 2 * w.px(kMargin);
    w.statusHeight = statusHeightFor(w, statusLines(w, inner - w.px(4)));
    // Above the grid's controls, which clip themselves to what it leaves
    // them when they scroll under it.
    SetWindowPos(w.statusBar, HWND_TOP, w.px(kMargin), client.bottom - w.statusHeight, std::max(0, inner),
                 w.statusHeight, SWP_NOACTIVATE);
    // Where the grid and three lines of output do not fit above the status
    // line (a small screen at a large scale), they scroll; the status line
    // stays in sight.
    const int visible = static_cast<int>(client.bottom) - w.statusHeight;
    const int content = w.gridHeight + 2 * w.px(kMargin) + outputHeight(w, 3);
    const bool scrolls = content > visible;
    int scrollY = scrolls ? std::clamp(w.scrollY, 0, content - visible) : 0;
    const bool hadBar = (GetWindowLongW(w.hwnd, GWL_STYLE) & WS_VSCROLL) != 0;
    SCROLLINFO bar{};
    bar.cbSize = sizeof bar;
    bar.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    bar.nMax = scrolls ? content - 1 : 0;
    bar.nPage = scrolls ? static_cast<UINT>(visible) : 0;
    bar.nPos = scrollY;
    if (scrollY != w.scrollY) {
        w.scrollY = scrollY;
        place(w, client.right);
    }
    SetScrollInfo(w.hwnd, SB_VERT, &bar, TRUE);
    if (hadBar != scrolls) return;  // the client area changed width: WM_SIZE arranges again
    int bottom = visible - w.px(kMargin);
    int top = w.gridHeight + w.px(kMargin) - w.scrollY;
    int labelHeight = w.px(kRowHeight) - w.px(4);
    int outputBottom = scrolls ? top + outputHeight(w, 3) - w.px(kMargin) : bottom;
    MoveWindow(w.outputLabel, w.px(kMargin), top, client.right - 2 * w.px(kMargin), labelHeight, TRUE);
    MoveWindow(w.output, w.px(kMargin), top + labelHeight,
               std::max(0, static_cast<int>(client.right) - 2 * w.px(kMargin)),
               std::max(w.px(20), outputBottom - top - labelHeight), TRUE);
}

void Win32View::scrollTo(PanelWindow &w, int y) {
    if (y == w.scrollY) return;
    w.scrollY = std::max(0, y);
    arrange(w);
    InvalidateRect(w.hwnd, nullptr, TRUE);
}

// The focus moved to a control scrolled out of sight: it comes into view.
void Win32View::reveal(PanelWindow &w, HWND focus) {
    if (!(GetWindowLongW(w.hwnd, GWL_STYLE) & WS_VSCROLL) || !IsChild(w.hwnd, focus)) return;
    RECT r{};
    GetWindowRect(focus, &r);
    MapWindowPoints(nullptr, w.hwnd, reinterpret_cast<POINT *>(&r), 2);
    RECT client{};
    GetClientRect(w.hwnd, &client);
    const int visible = static_cast<int>(client.bottom) - w.statusHeight;
    if (r.top < 0)
        scrollTo(w, w.scrollY + r.top - w.px(kMargin));
    else if (r.bottom > visible)
        scrollTo(w, w.scrollY + (r.bottom - visible) + w.px(kMargin));
}

void Win32View::refresh(PanelWindow &w, int index) {
    const Panel *p = host_.panel(w.handle);
    if (!p || index < 0 || static_cast<size_t>(index) >= w.controls.size()) return;
    const ControlDef &c = p->def.controls[static_cast<size_t>(index)];
    ControlWindows &cw = w.controls[static_cast<size_t>(index)];
    std::wstring text = wide(host_.shown(w.handle, index));
    switch (c.kind) {
    case Kind::Numeric: {
        // An edit not yet taken stays as typed; a refused one is marked
        // (WM_CTLCOLOREDIT) until the operator changes it.
        const PendingEdit *e = host_.pendingEdit(w.handle, index);
        if (!e && windowText(cw.main) != text) {
            refreshing_ = true;
            SetWindowTextW(cw.main, text.c_str());
            refreshing_ = false;
        }
        InvalidateRect(cw.main, nullptr, TRUE);
        break;
    }
    case Kind::Indicator:
    case Kind::Text: {
        const char *symbol = stateSymbol(p->values[static_cast<size_t>(index)].state, true);
        if (*symbol) text = wide(symbol) + L" " + text;
        if (windowText(cw.main) != text) {
            SetWindowTextW(cw.main, text.c_str());
            if (c.kind == Kind::Text && !fitsItsBox(w, index)) arrange(w, true);
        }
        InvalidateRect(cw.main, nullptr, TRUE);  // its state's colour
        break;
    }
    case Kind::Switch:
        // Tab lands on the chosen item; the arrow keys move among them.
        for (size_t i = 0; i < cw.radios.size(); ++i) {
            bool on = c.items[i].value == p->values[static_cast<size_t>(index)].number;
            SendMessageW(cw.radios[i], BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
            LONG style = GetWindowLongW(cw.radios[i], GWL_STYLE);
            SetWindowLongW(cw.radios[i], GWL_STYLE, on ? style | WS_TABSTOP : style & ~WS_TABSTOP);
        }
        if (std::none_of(
                c.items.begin(), c.items.end(),
                [&](const Item &item) { return item.value == p->values[static_cast<size_t>(index)].number; }) &&
            !cw.radios.empty())
            SetWindowLongW(cw.radios[0], GWL_STYLE, GetWindowLongW(cw.radios[0], GWL_STYLE) | WS_TABSTOP);
        break;
    case Kind::Ring: {
        int at = -1;
        for (size_t i = 0; i < c.items.size(); ++i)
            if (c.items[i].value == p->values[static_cast<size_t>(index)].number) at = static_cast<int>(i);
        SendMessageW(cw.main, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
        break;
    }
    case Kind::Table:
        refreshTable(w, index);
        break;
    case Kind::Plot:
        InvalidateRect(cw.main, nullptr, FALSE);
        break;
    case Kind::Button:
    case Kind::Timer:
        break;
    }
}

// Rows as the engine holds them; the last column names the state with its
// symbol, which reads without the colour (NM_CUSTOMDRAW gives the colour).
void Win32View::refreshTable(PanelWindow &w, int index) {
    const ControlDef &c = def(w, index);
    const Value &v = host_.panel(w.handle)->values[static_cast<size_t>(index)];
    HWND list = w.controls[static_cast<size_t>(index)].main;
    int have = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    int want = static_cast<int>(v.rows.size());
    bool resized = have != want;
    while (have > want) SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(--have), 0);
    for (; have < want; ++have) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = have;
        item.pszText = const_cast<wchar_t *>(L"");
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    const size_t columns = c.columns.size();
    wchar_t buffer[512];
    for (int r = 0; r < want; ++r) {
        const TableRow &row = v.rows[static_cast<size_t>(r)];
        for (size_t col = 0; col < columns; ++col) {
            std::string cell = col < row.cells.size() ? plainText(row.cells[col]) : std::string();
            if (col + 1 == columns) {
                const char *symbol = stateSymbol(row.state, true);
                if (*symbol) cell = std::string(symbol) + " " + cell;
            }
            std::wstring text = wide(cell);
            LVITEMW item{};
            item.iSubItem = static_cast<int>(col);
            item.pszText = buffer;
            item.cchTextMax = static_cast<int>(std::size(buffer));
            buffer[0] = L'\0';
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&item));
            if (text == buffer) continue;
            item.pszText = text.data();
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&item));
            resized = true;
        }
    }
    if (!resized) return;
    // Each column as wide as its widest cell or its heading; the last one
    // takes what is left.
    for (size_t col = 0; col < columns; ++col) {
        SendMessageW(list, LVM_SETCOLUMNWIDTH, col, LVSCW_AUTOSIZE);
        LRESULT cells = SendMessageW(list, LVM_GETCOLUMNWIDTH, col, 0);
        SendMessageW(list, LVM_SETCOLUMNWIDTH, col, LVSCW_AUTOSIZE_USEHEADER);
        LRESULT heading = SendMessageW(list, LVM_GETCOLUMNWIDTH, col, 0);
        if (col + 1 < columns || cells > heading)
            SendMessageW(list, LVM_SETCOLUMNWIDTH, col, std::max(cells, heading) + w.px(6));
    }
    InvalidateRect(list, nullptr, FALSE);
    if (static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) != w.tableRows[index]) {
        w.tableRows[index] = want;
        arrange(w, true);
    }
}

// The plot, drawn with GDI into a bitmap first so that the once-a-second
// repaint does not flicker: each trace over the plot's span, the set points
// and limits (levels) as dashed lines at their latest value; series of one
// unit share a scale, the first unit's on the left and the second's on the
// right; the names in their colours above.
void Win32View::paintPlot(PanelWindow &w, int index, HWND hwnd, HDC target) {
    static const COLORREF palette[] = {RGB(0x15, 0x65, 0xc0), RGB(0x2e, 0x7d, 0x32), RGB(0xc6, 0x28, 0x28),
                                       RGB(0x6a, 0x1b, 0x9a), RGB(0xef, 0x6c, 0x00), RGB(0x00, 0x83, 0x8f),
                                       RGB(0x5d, 0x40, 0x37), RGB(0x45, 0x5a, 0x64)};
    RECT client{};
    GetClientRect(hwnd, &client);
    const int width = client.right, height = client.bottom;
    if (width <= 0 || height <= 0) return;
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, width, height);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, w.font);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    const int line = tm.tmHeight;
    const ControlDef &c = def(w, index);
    const Value &v = host_.panel(w.handle)->values[static_cast<size_t>(index)];

    // The units in order of first use, each with its range.
    struct Scale {
        std::string unit;
        double low = 0, high = 0;
        bool any = false;
    };
    std::vector<Scale> scales;
    auto scaleOf = [&](const std::string &unit) -> Scale & {
        for (Scale &sc : scales)
            if (sc.unit == unit) return sc;
        scales.push_back({unit});
        return scales.back();
    };
    double newest = static_cast<double>(std::time(nullptr));
    for (const PlotSeries &series : v.series)
        if (const PlotPoint *last = series.last()) newest = std::max(newest, last->time);
    const double oldest = newest - c.spanSeconds;
    // A series number the program never named nor fed is no line.
    auto unused = [](const PlotSeries &series) { return series.size() == 0 && series.name.empty(); };
    // Colours by the order of the series in use, so that gaps in the
    // program's numbering do not repeat a colour early.
    std::vector<COLORREF> colours(v.series.size());
    for (size_t i = 0, used = 0; i < v.series.size(); ++i)
        if (!unused(v.series[i])) colours[i] = palette[used++ % std::size(palette)];
    for (const PlotSeries &series : v.series) {
        if (unused(series)) continue;
        Scale &sc = scaleOf(series.unit);
        for (size_t i = 0; i < series.size(); ++i) {
            const PlotPoint &pt = series.at(i);
            if (series.style == QUORN_PLOT_TRACE && pt.time < oldest) continue;
            if (series.style == QUORN_PLOT_LEVEL && i + 1 != series.size()) continue;
            sc.low = sc.any ? std::min(sc.low, pt.value) : pt.value;
            sc.high = sc.any ? std::max(sc.high, pt.value) : pt.value;
            sc.any = true;
        }
    }
    for (Scale &sc : scales) {
        if (!sc.any) sc.low = 0, sc.high = 1;
        double pad = std::max((sc.high - sc.low) * 0.08, std::max(1.0, std::fabs(sc.high) * 0.02));
        sc.low -= pad, sc.high += pad;
    }
    auto label = [&](double value, const std::string &unit) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f %s", value, plainText(unit).c_str());
        return wide(text);
    };
    // Room for the scales' figures at the sides, the legend above and the
    // time below.
    int leftRoom = w.px(6), rightRoom = w.px(6);
    for (size_t i = 0; i < scales.size() && i < 2; ++i) {
        int widest = 0;
        for (double value : {scales[i].low, scales[i].high}) {
            std::wstring text = label(value, scales[i].unit);
            SIZE size{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            widest = std::max(widest, static_cast<int>(size.cx));
        }
        (i == 0 ? leftRoom : rightRoom) = widest + w.px(8);
    }
    // The legend, wrapped over as many lines as it takes: a stroke of the
    // series' line and its name.
    struct Key {
        size_t series;
        int x, y;
        std::wstring name;
    };
    std::vector<Key> keys;
    {
        int kx = leftRoom, ky = w.px(2);
        for (size_t i = 0; i < v.series.size(); ++i) {
            if (unused(v.series[i])) continue;
            std::wstring name = wide(plainText(v.series[i].name));
            SIZE size{};
            GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size);
            int keyWidth = w.px(18) + static_cast<int>(size.cx);
            if (kx > leftRoom && kx + keyWidth > width - rightRoom) kx = leftRoom, ky += line;
            keys.push_back({i, kx, ky, std::move(name)});
            kx += keyWidth + w.px(12);
        }
    }
    const int legendBottom = keys.empty() ? line : keys.back().y + line;
    RECT area{leftRoom, legendBottom + w.px(6), width - rightRoom, height - line - w.px(4)};
    if (area.right - area.left < w.px(40) || area.bottom - area.top < w.px(20)) area = {0, 0, width, height};
    HPEN grid = CreatePen(PS_SOLID, 1, RGB(0xdd, 0xdd, 0xdd));
    HGDIOBJ oldPen = SelectObject(dc, grid);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, area.left, area.top, area.right, area.bottom);
    SetTextColor(dc, RGB(0x55, 0x55, 0x55));
    for (size_t i = 0; i < scales.size() && i < 2; ++i) {
        UINT align = i == 0 ? DT_RIGHT : DT_LEFT;
        RECT top{i == 0 ? 0 : area.right + w.px(4), area.top - line / 2, i == 0 ? area.left - w.px(4) : width,
                 area.top + line};
        RECT bottom{top.left, area.bottom - line / 2, top.right, area.bottom + line};
        DrawTextW(dc, label(scales[i].high, scales[i].unit).c_str(), -1, &top, align | DT_SINGLELINE | DT_NOPREFIX);
        DrawTextW(dc, label(scales[i].low, scales[i].unit).c_str(), -1, &bottom, align | DT_SINGLELINE | DT_NOPREFIX);
    }
    {
        char span[64];
        std::snprintf(span, sizeof span, "the last %d min", c.spanSeconds / 60);
        RECT under{area.left, area.bottom + w.px(2), area.right, height};
        DrawTextW(dc, wide(span).c_str(), -1, &under, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
        RECT nowText = under;
        DrawTextW(dc, L"now", -1, &nowText, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
    }
    const double spanX = std::max(1, c.spanSeconds);
    auto xOf = [&](double time) {
        return area.left + static_cast<int>((time - oldest) / spanX * (area.right - area.left - 1));
    };
    auto yOf = [&](const Scale &sc, double value) {
        return area.bottom - 1 - static_cast<int>((value - sc.low) / (sc.high - sc.low) * (area.bottom - area.top - 2));
    };
    HRGN clip = CreateRectRgn(area.left, area.top, area.right, area.bottom);
    for (size_t s = 0; s < v.series.size(); ++s) {
        const PlotSeries &series = v.series[s];
        if (unused(series)) continue;
        const Scale &sc = scaleOf(series.unit);
        COLORREF colour = colours[s];
        LOGBRUSH brush{BS_SOLID, colour, 0};
        HPEN pen =
            series.style == QUORN_PLOT_LEVEL
                ? ExtCreatePen(PS_GEOMETRIC | PS_DASH, static_cast<DWORD>(std::max(1, w.px(1))), &brush, 0, nullptr)
                : ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_JOIN_ROUND, static_cast<DWORD>(w.px(2)), &brush, 0,
                               nullptr);
        SelectObject(dc, pen);
        SelectClipRgn(dc, clip);
        if (series.style == QUORN_PLOT_LEVEL) {
            if (const PlotPoint *last = series.last()) {
                int y = yOf(sc, last->value);
                MoveToEx(dc, area.left, y, nullptr);
                LineTo(dc, area.right, y);
            }
        } else {
            std::vector<POINT> points;
            points.reserve(series.size());
            for (size_t i = 0; i < series.size(); ++i) {
                const PlotPoint &pt = series.at(i);
                if (pt.time < oldest) continue;
                POINT at{xOf(pt.time), yOf(sc, pt.value)};
                if (!points.empty() && points.back().x == at.x && points.back().y == at.y) continue;
                points.push_back(at);
            }
            if (points.size() == 1) points.push_back({points[0].x + 1, points[0].y});
            if (!points.empty()) Polyline(dc, points.data(), static_cast<int>(points.size()));
        }
        SelectClipRgn(dc, nullptr);
        SelectObject(dc, grid);
        DeleteObject(pen);
    }
    for (const Key &k : keys) {
        const PlotSeries &series = v.series[k.series];
        COLORREF colour = colours[k.series];
        HPEN key = CreatePen(series.style == QUORN_PLOT_LEVEL ? PS_DOT : PS_SOLID,
                             series.style == QUORN_PLOT_LEVEL ? 1 : w.px(2), colour);
        SelectObject(dc, key);
        MoveToEx(dc, k.x, k.y + line / 2, nullptr);
        LineTo(dc, k.x + w.px(14), k.y + line / 2);
        SelectObject(dc, grid);
        DeleteObject(key);
        SetTextColor(dc, colour);
        TextOutW(dc, k.x + w.px(18), k.y, k.name.c_str(), static_cast<int>(k.name.size()));
    }
    DeleteObject(clip);
    if (keys.empty()) {
        SetTextColor(dc, RGB(0x75, 0x75, 0x75));
        DrawTextW(dc, L"nothing read yet", -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(grid);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// What the operator types into a number entry is the engine's pending
// edit, taken by Enter, a step, leaving the field or any other event of
// the panel; a refused one stays on screen, marked, with the reason on the
// status line.  The same rule as in every view.
void Win32View::typed(PanelWindow &w, int index) {
    if (!live(w) || refreshing_) return;
    const PendingEdit *before = host_.pendingEdit(w.handle, index);
    bool wasRefused = before && before->refused;
    host_.edit(w.handle, index, utf8(windowText(w.controls[static_cast<size_t>(index)].main).c_str()));
    if (wasRefused) InvalidateRect(w.controls[static_cast<size_t>(index)].main, nullptr, TRUE);
}

// The focus left a number entry for another control of the same window:
// the operator moved on.  A window that loses the activation keeps the
// edit as it is.
void Win32View::left(PanelWindow &w, int index) {
    if (!live(w) || !host_.pendingEdit(w.handle, index)) return;
    HWND focus = GetFocus();
    if (!focus || !IsChild(w.hwnd, focus)) return;
    host_.leave(w.handle, index);
    afterEvent();
}

void Win32View::commitNumber(PanelWindow &w, int index) {
    if (!live(w)) return;
    HWND entry = w.controls[static_cast<size_t>(index)].main;
    host_.edit(w.handle, index, utf8(windowText(entry).c_str()));
    if (host_.controlEvent(w.handle, index, EVENT_COMMIT)) SendMessageW(entry, EM_SETSEL, 0, -1);
    afterEvent();
}

void Win32View::stepNumber(PanelWindow &w, int index, int delta) {
    if (!live(w)) return;
    const ControlDef &c = def(w, index);
    std::string text = utf8(windowText(w.controls[static_cast<size_t>(index)].main).c_str());
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        v = host_.panel(w.handle)->values[static_cast<size_t>(index)].number;
    v = std::clamp<int64_t>(v + delta, c.min, c.max);
    host_.edit(w.handle, index, std::to_string(v));
    host_.controlEvent(w.handle, index, EVENT_COMMIT);
    afterEvent();
}

// The operator picks item `item` of a selector: a change commits, the same
// item again does nothing.  The pending edits are taken before the value
// changes, so that a refused one leaves the selector as it was.
void Win32View::choose(PanelWindow &w, int index, int item) {
    if (!live(w) || item < 0) return;
    const ControlDef &c = def(w, index);
    if (static_cast<size_t>(item) >= c.items.size()) return;
    int64_t value = c.items[static_cast<size_t>(item)].value;
    if (host_.panel(w.handle)->values[static_cast<size_t>(index)].number == value) return;
    std::string error;
    if (!host_.takeEdits(w.handle) || !host_.enter(w.handle, index, std::to_string(value), error)) {
        if (!error.empty()) status(displayName(c) + ": " + error);
        refresh(w, index);
        return;
    }
    host_.controlEvent(w.handle, index, EVENT_COMMIT);
    afterEvent();
}

void Win32View::press(PanelWindow &w, int index) {
    if (!live(w)) return;
    host_.controlEvent(w.handle, index, EVENT_COMMIT);
    afterEvent();
}

// Esc first forgets an edit in progress in the focused number entry; with
// none, it is the close event.
void Win32View::escape(PanelWindow &w) {
    int index = controlAt(w, GetFocus());
    if (index >= 0 && def(w, index).kind == Kind::Numeric && host_.pendingEdit(w.handle, index)) {
        host_.dropEdit(w.handle, index);
        SendMessageW(w.controls[static_cast<size_t>(index)].main, EM_SETSEL, 0, -1);
        return;
    }
    close(w);
}

void Win32View::pullOutput() {
    std::vector<std::wstring> lines;
    for (std::string &s : output_.take()) {
        // With the description of the library error the line names.
        s = host_.shownLine(s);
        std::wstring line = wide(s.size() > kMaxShownLineChars ? s.substr(0, kMaxShownLineChars) : s);
        history_.push_back(line);
        if (history_.size() > kMaxKeptLines) history_.pop_front();
        lines.push_back(std::move(line));
    }
    if (lines.empty()) return;
    for (auto &[handle, w] : windows_) appendOutput(*w, lines);
}

void Win32View::appendOutput(PanelWindow &w, const std::vector<std::wstring> &lines) {
    if (lines.empty()) return;
    if (SendMessageW(w.output, EM_GETLINECOUNT, 0, 0) + static_cast<LRESULT>(lines.size()) >
        static_cast<LRESULT>(kMaxKeptLines)) {
        // Older lines go first: the pane is rebuilt from the kept ones.
        std::wstring all;
        for (const std::wstring &line : history_) all += (all.empty() ? L"" : L"\r\n") + line;
        SetWindowTextW(w.output, all.c_str());
    } else {
        std::wstring text;
        bool empty = GetWindowTextLengthW(w.output) == 0;
        for (const std::wstring &line : lines) {
            if (!empty || !text.empty()) text += L"\r\n";
            text += line;
        }
        int end = GetWindowTextLengthW(w.output);
        SendMessageW(w.output, EM_SETSEL, static_cast<WPARAM>(end), end);
        SendMessageW(w.output, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendMessageW(w.output, EM_SCROLLCARET, 0, 0);
}

LRESULT Win32View::panelMessage(PanelWindow &w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        int id = LOWORD(wParam), code = HIWORD(wParam);
        HWND child = reinterpret_cast<HWND>(lParam);
        if (id == IDOK) {  // Enter: the focused button is pressed, the focused number committed
            int index = controlAt(w, GetFocus());
            if (index < 0) return 0;
            Kind kind = def(w, index).kind;
            if (kind == Kind::Button)
                press(w, index);
            else if (kind == Kind::Numeric)
                commitNumber(w, index);
            return 0;
        }
        if (id == IDCANCEL) {
            escape(w);
            return 0;
        }
        int index = controlAt(w, child);
        if (index < 0) break;
        const ControlDef &c = def(w, index);
        const ControlWindows &cw = w.controls[static_cast<size_t>(index)];
        if (c.kind == Kind::Numeric && child == cw.main && code == EN_CHANGE) typed(w, index);
        if (c.kind == Kind::Numeric && child == cw.main && code == EN_KILLFOCUS) left(w, index);
        if (c.kind == Kind::Button && code == BN_CLICKED) press(w, index);
        if (c.kind == Kind::Switch && code == BN_CLICKED)
            choose(w, index,
                   static_cast<int>(std::find(cw.radios.begin(), cw.radios.end(), child) - cw.radios.begin()));
        if (c.kind == Kind::Ring && code == CBN_SELCHANGE)
            choose(w, index, static_cast<int>(SendMessageW(cw.main, CB_GETCURSEL, 0, 0)));
        return 0;
    }
    case WM_CTLCOLOREDIT: {
        int index = controlAt(w, reinterpret_cast<HWND>(lParam));
        const PendingEdit *e = index >= 0 ? host_.pendingEdit(w.handle, index) : nullptr;
        if (!e || !e->refused) break;
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kRefusedText);
        SetBkColor(dc, kRefusedBackground);
        return reinterpret_cast<LRESULT>(refusedBrush_);
    }
    case WM_CTLCOLORSTATIC: {
        COLORREF colour{};
        if (reinterpret_cast<HWND>(lParam) == w.statusBar) {
            if (!colourOf(stateColour(statusState_), colour)) break;
            LRESULT brush = DefWindowProcW(w.hwnd, message, wParam, lParam);
            SetTextColor(reinterpret_cast<HDC>(wParam), colour);
            return brush;
        }
        // A text or an indicator in a state other than the plain one has
        // its colour (and its symbol, in the text itself).
        int index = controlAt(w, reinterpret_cast<HWND>(lParam));
        if (index < 0) break;
        if (!colourOf(stateColour(host_.panel(w.handle)->values[static_cast<size_t>(index)].state), colour)) break;
        LRESULT brush = DefWindowProcW(w.hwnd, message, wParam, lParam);
        SetTextColor(reinterpret_cast<HDC>(wParam), colour);
        return brush;
    }
    case WM_NOTIFY: {
        auto *header = reinterpret_cast<NMHDR *>(lParam);
        if (header->code == NM_CUSTOMDRAW) {
            int index = controlAt(w, header->hwndFrom);
            if (index < 0 || def(w, index).kind != Kind::Table) break;
            auto *draw = reinterpret_cast<NMLVCUSTOMDRAW *>(lParam);
            if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
            if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                const auto &rows = host_.panel(w.handle)->values[static_cast<size_t>(index)].rows;
                auto row = static_cast<size_t>(draw->nmcd.dwItemSpec);
                COLORREF colour{};
                if (row < rows.size() && colourOf(stateColour(rows[row].state), colour)) {
                    draw->clrText = colour;
                    if (rows[row].state == QUORN_STATE_ALARM) draw->clrTextBk = RGB(0xff, 0xeb, 0xee);
                }
            }
            return CDRF_DODEFAULT;
        }
        if (header->code == UDN_DELTAPOS) {
            int index = controlAt(w, header->hwndFrom);
            if (index >= 0) stepNumber(w, index, reinterpret_cast<NMUPDOWN *>(lParam)->iDelta);
            return TRUE;  // the up-down control keeps no position of its own
        }
        break;
    }
    case WM_CLOSE:
        // The program decides whether the panel goes: the view only tells it.
        close(w);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            w.savedFocus = GetFocus();
        } else if (w.savedFocus && IsWindow(w.savedFocus)) {
            SetFocus(w.savedFocus);
            if (controlAt(w, w.savedFocus) >= 0 && def(w, controlAt(w, w.savedFocus)).kind == Kind::Numeric)
                SendMessageW(w.savedFocus, EM_SETSEL, 0, -1);
            return 0;
        }
        break;
    case WM_SIZE:
        arrange(w);
        return 0;
    case WM_VSCROLL: {
        SCROLLINFO bar{};
        bar.cbSize = sizeof bar;
        bar.fMask = SIF_ALL;
        GetScrollInfo(w.hwnd, SB_VERT, &bar);
        int y = bar.nPos;
        switch (LOWORD(wParam)) {
        case SB_LINEUP:
            y -= w.line;
            break;
        case SB_LINEDOWN:
            y += w.line;
            break;
        case SB_PAGEUP:
            y -= static_cast<int>(bar.nPage);
            break;
        case SB_PAGEDOWN:
            y += static_cast<int>(bar.nPage);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            y = bar.nTrackPos;
            break;
        case SB_TOP:
            y = 0;
            break;
        case SB_BOTTOM:
            y = bar.nMax;
            break;
        }
        scrollTo(w, y);
        return 0;
    }
    case WM_MOUSEWHEEL:
        if (!(GetWindowLongW(w.hwnd, GWL_STYLE) & WS_VSCROLL)) break;
        scrollTo(w, w.scrollY - GET_WHEEL_DELTA_WPARAM(wParam) * 3 * w.line / WHEEL_DELTA);
        return 0;
    case WM_GETMINMAXINFO: {
        // The grid, a line of output and the status line, but never more
        // than the screen can hold.
        RECT frame{0, 0, w.gridWidth + 2 * w.px(kMargin),
                   w.gridHeight + 2 * w.px(kMargin) + outputHeight(w, 1) + statusHeightFor(w, 2) + w.px(4)};
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
        RECT work = workArea(w.hwnd);
        auto *info = reinterpret_cast<MINMAXINFO *>(lParam);
        info->ptMinTrackSize = {std::min(frame.right - frame.left, work.right - work.left),
                                std::min(frame.bottom - frame.top, work.bottom - work.top)};
        return 0;
    }
    case 0x02E0: {  // WM_DPICHANGED: the window moved to a monitor of another scale
        w.dpi = HIWORD(wParam);
        HFONT old = w.font;
        w.font = messageFont(w.dpi);
        layout(w);
        if (old) DeleteObject(old);
        const RECT *suggested = reinterpret_cast<const RECT *>(lParam);
        SetWindowPos(w.hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    }
    return DefWindowProcW(w.hwnd, message, wParam, lParam);
}

LRESULT CALLBACK panelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto *w = static_cast<PanelWindow *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
        if (w) w->hwnd = hwnd;
    }
    auto *w = reinterpret_cast<PanelWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (!w || !w->view || w->released || message == WM_NCCREATE || message == WM_NCDESTROY)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return w->view->panelMessage(*w, message, wParam, lParam);
}

LRESULT CALLBACK relayProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams));
    auto *view = reinterpret_cast<Win32View *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (view && message >= kOutputMessage && message <= kTimersMessage) return view->relayMessage(message);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK plotProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND) return 1;  // painted whole, from a bitmap
    if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(hwnd, &paint);
    auto *w = reinterpret_cast<PanelWindow *>(GetWindowLongPtrW(GetParent(hwnd), GWLP_USERDATA));
    if (w && w->view && !w->released) {
        int index = w->view->controlOf(*w, hwnd);
        if (index >= 0) w->view->paintPlot(*w, index, hwnd, dc);
    }
    EndPaint(hwnd, &paint);
    return 0;
}

// The run-time's manifest (common controls 6, DPI awareness) as an
// activation context for the view's windows.
HANDLE manifestContext(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.hModule = module;
    context.lpSource = path;
    context.lpResourceName = MAKEINTRESOURCEW(kManifestResource);
    return CreateActCtxW(&context);
}

}  // namespace

bool win32WindowsAvailable(std::string &why) {
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    if (station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
        !(flags.dwFlags & WSF_VISIBLE)) {
        why = "this process's window station shows no windows (a service?)";
        return false;
    }
    return true;
}

std::unique_ptr<View> makeWin32View(ViewHost &host, OutputSource &output, std::string &error) {
    if (!win32WindowsAvailable(error)) return nullptr;
    becomeDpiAware();
    HMODULE module = thisModule();
    auto view = std::make_unique<Win32View>(host, output, module, manifestContext(module));
    if (!view->start(error)) return nullptr;
    return view;
}

}  // namespace quornrte
