// The native window view on Windows.  Each displayed panel is a top-level
// window of standard controls laid out in the panel's grid, with a pane of
// what the program prints and a status bar.  Keyboard handling is the
// dialog manager's (IsDialogMessage): Tab and Shift-Tab in creation order,
// which is the grid row by row; Enter reaches the window as IDOK and Esc as
// IDCANCEL, and the focused control decides what they do.
#include "views/win32/win32_view.hpp"

#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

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
constexpr wchar_t kPanelClass[] = L"QuornPanelWindow";
constexpr wchar_t kRelayClass[] = L"QuornViewRelay";
constexpr size_t kMaxKeptLines = 2000;
constexpr size_t kMaxShownLineChars = 4096;
constexpr size_t kShownEndLines = 20;  // of the output, in the message of an end before any window
constexpr int kFirstChildId = 100;  // clear of IDOK and IDCANCEL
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

// What the program writes on standard output, through a pipe: a reader
// thread passes every byte on to the original standard output and keeps
// the lines for the output pane, posting a message to `notify` when there
// are new ones.
class OutputPipe {
public:
    ~OutputPipe() { stop(); }

    bool start(HWND notify, std::string &error) {
        if (thread_) return true;
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
        HANDLE read = nullptr, write = nullptr;
        if (!CreatePipe(&read, &write, &attributes, 0)) {
            error = "cannot capture the program's output: " + systemText(GetLastError());
            return false;
        }
        std::fflush(stdout);
        int writeFd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_TEXT);
        originalFd_ = _dup(1);
        originalHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
        if (writeFd < 0 || _dup2(writeFd, 1) != 0) {
            error = "cannot capture the program's output: standard output cannot be replaced";
            if (writeFd >= 0) _close(writeFd);
            else CloseHandle(write);
            CloseHandle(read);
            if (originalFd_ >= 0) _close(originalFd_);
            originalFd_ = -1;
            return false;
        }
        _close(writeFd);
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
        // The C run-time buffers a pipe in blocks and has no line
        // buffering: unbuffered, each line reaches the pane as printed.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        forward_ = originalFd_ >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(originalFd_)) : INVALID_HANDLE_VALUE;
        read_ = read;
        notify_ = notify;
        thread_ = CreateThread(nullptr, 0, &OutputPipe::readerMain, this, 0, nullptr);
        if (!thread_) {
            error = "cannot capture the program's output: " + systemText(GetLastError());
            restore();
            if (originalFd_ >= 0) _close(originalFd_);
            originalFd_ = -1;
            CloseHandle(read_);
            read_ = nullptr;
            return false;
        }
        return true;
    }

    // Puts the original standard output back; what is in flight still
    // reaches it, and the pane keeps the last partial line.
    void stop() {
        if (!thread_) return;
        std::fflush(stdout);
        // Closes the pipe's only write end, so the reader sees its end once
        // it has passed on what is in flight; the original file stays open
        // for it until then.
        restore();
        if (WaitForSingleObject(thread_, 2000) == WAIT_TIMEOUT) {
            // A child process holds a copy of the write end.
            CancelSynchronousIo(thread_);
            WaitForSingleObject(thread_, 2000);
        }
        if (originalFd_ >= 0) _close(originalFd_);
        originalFd_ = -1;
        CloseHandle(thread_);
        thread_ = nullptr;
        CloseHandle(read_);
        read_ = nullptr;
        std::lock_guard lock(mutex_);
        if (!partial_.empty()) lines_.push_back(std::move(partial_)), partial_.clear();
    }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        posted_ = false;
        std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
        lines_.clear();
        return out;
    }

private:
    void restore() {
        if (originalFd_ >= 0) _dup2(originalFd_, 1);
        else _close(1);
        SetStdHandle(STD_OUTPUT_HANDLE, originalHandle_);
    }

    static DWORD WINAPI readerMain(void *self) {
        static_cast<OutputPipe *>(self)->readLoop();
        return 0;
    }

    void readLoop() {
        char buffer[4096];
        DWORD got = 0;
        HANDLE forward = forward_;
        while (ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            // The bytes are those the program wrote, line ends included.
            for (DWORD done = 0, n = 0; forward != INVALID_HANDLE_VALUE && done < got; done += n)
                if (!WriteFile(forward, buffer + done, got - done, &n, nullptr) || n == 0) break;
            addText(buffer, got);
        }
    }

    void addText(const char *data, size_t size) {
        bool post = false;
        {
            std::lock_guard lock(mutex_);
            for (size_t i = 0; i < size; ++i) {
                if (data[i] != '\n') {
                    partial_ += data[i];
                    continue;
                }
                if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
                lines_.push_back(std::move(partial_));
                partial_.clear();
                if (lines_.size() > kMaxKeptLines) lines_.pop_front();
                post = !posted_;
                posted_ = true;
            }
        }
        if (post) PostMessageW(notify_, kOutputMessage, 0, 0);
    }

    HANDLE thread_ = nullptr;
    HANDLE read_ = nullptr;
    HANDLE forward_ = INVALID_HANDLE_VALUE;
    HANDLE originalHandle_ = nullptr;
    int originalFd_ = -1;
    HWND notify_ = nullptr;
    std::mutex mutex_;
    std::string partial_;
    std::deque<std::string> lines_;
    bool posted_ = false;
};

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
    {Kind::Text, WC_STATICW, SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE | SS_ENDELLIPSIS, 0},
    {Kind::Switch, WC_BUTTONW, BS_AUTORADIOBUTTON, 0},
    {Kind::Ring, WC_COMBOBOXW, WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0},
    {Kind::Button, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, 0},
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
};

class Win32View;

struct PanelWindow {
    int handle = 0;
    HWND hwnd = nullptr;
    HWND outputLabel = nullptr, output = nullptr, statusBar = nullptr;
    std::vector<ControlWindows> controls;  // by control index
    std::vector<int> order;                // control indexes, row by row
    HFONT font = nullptr;
    int dpi = 96;
    int gridHeight = 0, gridWidth = 0;
    HWND savedFocus = nullptr;
    bool released = false;
    Win32View *view = nullptr;

    int px(int dip) const { return MulDiv(dip, dpi, 96); }
};

LRESULT CALLBACK panelProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK relayProc(HWND, UINT, WPARAM, LPARAM);

// A per-monitor-aware process where the system offers it, else a
// system-aware one.  The program's own manifest may have settled it first.
void becomeDpiAware() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using ContextFn = BOOL(WINAPI *)(HANDLE);
    auto setContext = reinterpret_cast<ContextFn>(
        reinterpret_cast<void *>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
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
    Win32View(ViewHost &host, HMODULE module, HANDLE activation) : host_(host), module_(module), activation_(activation) {}

    ~Win32View() override {
        pipe_.stop();
        for (auto &[handle, w] : windows_) destroy(*w);
        for (auto &w : released_) destroy(*w);
        if (relay_) DestroyWindow(relay_);
        if (activationCookie_) DeactivateActCtx(0, activationCookie_);
        if (activation_ != INVALID_HANDLE_VALUE) ReleaseActCtx(activation_);
    }

    bool start(std::string &error) {
        if (activation_ != INVALID_HANDLE_VALUE) ActivateActCtx(activation_, &activationCookie_);
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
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
        if ((!RegisterClassExW(&panelClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) ||
            (!RegisterClassExW(&relayClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)) {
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
        HWND probe = CreateWindowExW(0, kPanelClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                     module_, nullptr);
        if (!probe) {
            DWORD code = GetLastError();
            error = "no window can be shown: " + (code ? systemText(code) : std::string("there is no display"));
            return false;
        }
        DestroyWindow(probe);
        capture();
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
            if (top && panelOf(top) && IsDialogMessageW(top, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        running_ = false;
        if (timer_) KillTimer(nullptr, timer_), timer_ = 0;
        // What the program prints after the loop goes straight to its
        // standard output, and none of it can be lost when it then exits.
        pipe_.stop();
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
    void endedUnseen(const std::vector<std::string> &, const std::string &lastReport) override {
        pipe_.stop();
        pullOutput();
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

    void status(const std::string &line) override {
        {
            std::lock_guard lock(statusMutex_);
            pendingStatus_ = line;
        }
        PostMessageW(relay_, kStatusMessage, 0, 0);
    }

    void capture() {
        std::string error;
        if (!pipe_.start(relay_, error))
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
        case kOutputMessage: pullOutput(); break;
        case kStatusMessage: {
            std::string line;
            {
                std::lock_guard lock(statusMutex_);
                line = pendingStatus_;
            }
            lastStatus_ = wide(line);
            for (auto &[handle, w] : windows_) SetWindowTextW(w->statusBar, lastStatus_.c_str());
            break;
        }
        case kReleaseMessage:
            for (auto &w : released_) destroy(*w);
            released_.clear();
            break;
        }
        return 0;
    }

    LRESULT panelMessage(PanelWindow &w, UINT message, WPARAM wParam, LPARAM lParam);

private:
    std::unique_ptr<PanelWindow> create(int handle);
    void makeControl(PanelWindow &w, int index);
    void layout(PanelWindow &w);
    void place(PanelWindow &w);
    void refresh(PanelWindow &w, int index);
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
    void refused(PanelWindow &w, int index, const std::string &line) {
        status(line);
        refresh(w, index);
    }

    bool enter(PanelWindow &w, int index, const std::string &text, const std::string &after = {});
    bool takePendingEdits(PanelWindow &w, int except, const std::string &what);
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
    HMODULE module_;
    HANDLE activation_;
    ULONG_PTR activationCookie_ = 0;
    HWND relay_ = nullptr;
    OutputPipe pipe_;
    std::map<int, std::unique_ptr<PanelWindow>> windows_;
    std::vector<std::unique_ptr<PanelWindow>> released_;
    std::deque<std::wstring> history_;
    std::wstring lastStatus_;
    std::mutex statusMutex_;
    std::string pendingStatus_;
    bool running_ = false, ending_ = false;
    int result_ = 0;
    UINT_PTR timer_ = 0;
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
    for (size_t i = 0; i < p->def.controls.size(); ++i) w->order.push_back(static_cast<int>(i));
    std::stable_sort(w->order.begin(), w->order.end(), [&](int a, int b) {
        const ControlDef &x = p->def.controls[static_cast<size_t>(a)], &y = p->def.controls[static_cast<size_t>(b)];
        return std::pair(x.row, x.column) < std::pair(y.row, y.column);
    });
    // Made in grid order: creation order is the Tab order.
    for (int index : w->order) makeControl(*w, index);
    w->outputLabel = CreateWindowExW(0, WC_STATICW, L"Program output", WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0, 0, 0,
                                     0, w->hwnd, nullptr, module_, nullptr);
    w->output = CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                                0, 0, 0, 0, w->hwnd, nullptr, module_, nullptr);
    SendMessageW(w->output, EM_SETLIMITTEXT, 0, 0);
    w->statusBar = CreateWindowExW(0, STATUSCLASSNAMEW, lastStatus_.c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                   w->hwnd, nullptr, module_, nullptr);
    layout(*w);
    for (size_t i = 0; i < w->controls.size(); ++i) refresh(*w, static_cast<int>(i));
    std::vector<std::wstring> shown(history_.begin(), history_.end());
    appendOutput(*w, shown);
    // The first control the operator can use has the focus.
    for (int index : w->order) {
        const ControlWindows &c = w->controls[static_cast<size_t>(index)];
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
        return CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, w.hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)), module_, nullptr);
    };
    // A label before its control, so that its mnemonic (&) moves there.
    if (!c.label.empty() && c.kind != Kind::Button)
        cw.label = child(WC_STATICW, wide(c.label), SS_LEFT | SS_CENTERIMAGE | WS_GROUP, 0);
    switch (c.kind) {
    case Kind::Switch:
        for (size_t i = 0; i < c.items.size(); ++i)
            cw.radios.push_back(child(kind.windowClass, wide(c.items[i].label), kind.style | (i == 0 ? WS_GROUP : 0),
                                      kind.exStyle));
        break;
    case Kind::Button:
        cw.main = child(kind.windowClass, wide(c.label.empty() ? c.name : c.label), kind.style | WS_GROUP,
                        kind.exStyle);
        break;
    default:
        cw.main = child(kind.windowClass, L"", kind.style | WS_GROUP, kind.exStyle);
        break;
    }
    if (c.kind == Kind::Ring)
        for (const Item &item : c.items) SendMessageW(cw.main, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(item.label).c_str()));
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
        case Kind::Numeric: cw.width = numberWidth + w.px(kSpinWidth); break;
        case Kind::Indicator: cw.width = numberWidth; break;
        case Kind::Text:
            cw.width = std::max(measure(std::wstring(std::min<size_t>(c.maxLength, 24), L'x'), false),
                                measure(wide(host_.shown(w.handle, static_cast<int>(i))), false)) + w.px(4);
            break;
        case Kind::Switch:
            cw.width = 0;
            for (const Item &item : c.items) cw.width += measure(wide(item.label), false) + w.px(28);
            break;
        case Kind::Ring:
            cw.width = w.px(60);
            for (const Item &item : c.items) cw.width = std::max(cw.width, measure(wide(item.label), false) + w.px(40));
            break;
        case Kind::Button: cw.width = std::max(w.px(88), measure(wide(c.label.empty() ? c.name : c.label), true) + w.px(24)); break;
        case Kind::Timer: cw.width = 0; break;
        }
    }
    SelectObject(dc, old);
    ReleaseDC(w.hwnd, dc);
    place(w);
    // The window fits the grid and a few lines of output.
    RECT statusRect{};
    SendMessageW(w.statusBar, WM_SIZE, 0, 0);
    GetWindowRect(w.statusBar, &statusRect);
    TEXTMETRICW tm{};
    dc = GetDC(w.hwnd);
    old = SelectObject(dc, w.font);
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(w.hwnd, dc);
    int lineHeight = tm.tmHeight + tm.tmExternalLeading;
    RECT frame{0, 0, w.gridWidth + 2 * w.px(kMargin),
               w.gridHeight + w.px(kMargin) + lineHeight + w.px(4) + lineHeight * 6 + w.px(8) + w.px(kMargin) +
                   (statusRect.bottom - statusRect.top)};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
    SetWindowPos(w.hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Puts the controls in their cells: in each column the labels line up, and
// so do the controls after them.
void Win32View::place(PanelWindow &w) {
    const Panel *p = host_.panel(w.handle);
    if (!p) return;
    int columns = 0, rows = 0;
    for (const ControlDef &c : p->def.controls) columns = std::max(columns, c.column + 1), rows = std::max(rows, c.row + 1);
    std::vector<int> labelWidth(static_cast<size_t>(columns)), width(static_cast<size_t>(columns));
    for (size_t i = 0; i < w.controls.size(); ++i) {
        auto col = static_cast<size_t>(p->def.controls[i].column);
        labelWidth[col] = std::max(labelWidth[col], w.controls[i].labelWidth);
        width[col] = std::max(width[col], w.controls[i].width);
    }
    std::vector<int> x(static_cast<size_t>(columns) + 1, w.px(kMargin));
    for (size_t col = 0; col < static_cast<size_t>(columns); ++col)
        x[col + 1] = x[col] + labelWidth[col] + (labelWidth[col] ? w.px(kLabelGap) : 0) + width[col] + w.px(kColumnGap);
    int rowHeight = w.px(kRowHeight), rowStep = rowHeight + w.px(kRowGap);
    // A control alone in its row (a line of the status group) may use the
    // whole width of the grid, as in the other window view.
    std::vector<int> inRow(static_cast<size_t>(rows));
    for (const ControlDef &c : p->def.controls)
        if (c.kind != Kind::Timer) ++inRow[static_cast<size_t>(c.row)];
    const int gridRight = x[static_cast<size_t>(columns)] - w.px(kColumnGap);
    for (size_t i = 0; i < w.controls.size(); ++i) {
        const ControlDef &c = p->def.controls[i];
        ControlWindows &cw = w.controls[i];
        if (c.kind == Kind::Timer) continue;
        auto col = static_cast<size_t>(c.column);
        int left = x[col], top = w.px(kMargin) + c.row * rowStep;
        if (cw.label) MoveWindow(cw.label, left, top, labelWidth[col], rowHeight, FALSE);
        int at = left + labelWidth[col] + (labelWidth[col] ? w.px(kLabelGap) : 0);
        switch (c.kind) {
        case Kind::Numeric:
            MoveWindow(cw.main, at, top, cw.width - w.px(kSpinWidth), rowHeight, FALSE);
            MoveWindow(cw.spin, at + cw.width - w.px(kSpinWidth), top, w.px(kSpinWidth), rowHeight, FALSE);
            break;
        case Kind::Switch: {
            HDC dc = GetDC(w.hwnd);
            HGDIOBJ old = SelectObject(dc, w.font);
            for (size_t r = 0; r < cw.radios.size(); ++r) {
                SIZE size{};
                std::wstring text = wide(c.items[r].label);
                GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
                int radioWidth = size.cx + w.px(28);
                MoveWindow(cw.radios[r], at, top, radioWidth, rowHeight, FALSE);
                at += radioWidth;
            }
            SelectObject(dc, old);
            ReleaseDC(w.hwnd, dc);
            break;
        }
        case Kind::Ring:
            MoveWindow(cw.main, at, top, cw.width, rowHeight + w.px(18) * static_cast<int>(c.items.size() + 1), FALSE);
            break;
        case Kind::Button: MoveWindow(cw.main, at, top, width[col], rowHeight, FALSE); break;
        default:
            MoveWindow(cw.main, at, top, inRow[static_cast<size_t>(c.row)] == 1 ? gridRight - at : width[col],
                       rowHeight, FALSE);
            break;
        }
    }
    w.gridWidth = x[static_cast<size_t>(columns)] - w.px(kColumnGap) - w.px(kMargin);
    w.gridHeight = w.px(kMargin) + rows * rowStep - w.px(kRowGap);
    InvalidateRect(w.hwnd, nullptr, TRUE);
}

void Win32View::refresh(PanelWindow &w, int index) {
    const Panel *p = host_.panel(w.handle);
    if (!p || index < 0 || static_cast<size_t>(index) >= w.controls.size()) return;
    const ControlDef &c = p->def.controls[static_cast<size_t>(index)];
    ControlWindows &cw = w.controls[static_cast<size_t>(index)];
    std::wstring text = wide(host_.shown(w.handle, index));
    switch (c.kind) {
    case Kind::Numeric:
    case Kind::Indicator:
    case Kind::Text:
        if (windowText(cw.main) != text) SetWindowTextW(cw.main, text.c_str());
        break;
    case Kind::Switch:
        // Tab lands on the chosen item; the arrow keys move among them.
        for (size_t i = 0; i < cw.radios.size(); ++i) {
            bool on = c.items[i].value == p->values[static_cast<size_t>(index)].number;
            SendMessageW(cw.radios[i], BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
            LONG style = GetWindowLongW(cw.radios[i], GWL_STYLE);
            SetWindowLongW(cw.radios[i], GWL_STYLE, on ? style | WS_TABSTOP : style & ~WS_TABSTOP);
        }
        if (std::none_of(c.items.begin(), c.items.end(),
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
    case Kind::Button:
    case Kind::Timer: break;
    }
}

// The operator's entry into control `index`; refused with a status line,
// and the shown value back, when it does not fit.
bool Win32View::enter(PanelWindow &w, int index, const std::string &text, const std::string &after) {
    std::string error;
    if (host_.enter(w.handle, index, text, error)) return true;
    refused(w, index, def(w, index).name + ": " + error + after);
    return false;
}

// Typing in a number entry sends nothing by itself; before any other event
// of the panel the entries whose text differs from their value are taken,
// and when one is refused the event is not sent.
bool Win32View::takePendingEdits(PanelWindow &w, int except, const std::string &what) {
    for (size_t i = 0; i < w.controls.size(); ++i) {
        if (static_cast<int>(i) == except || def(w, static_cast<int>(i)).kind != Kind::Numeric) continue;
        std::string typed = utf8(windowText(w.controls[i].main).c_str());
        if (typed == host_.shown(w.handle, static_cast<int>(i))) continue;
        if (!enter(w, static_cast<int>(i), typed, " (" + what + " was not sent)")) return false;
    }
    return true;
}

void Win32View::commitNumber(PanelWindow &w, int index) {
    if (!live(w)) return;
    std::string typed = utf8(windowText(w.controls[static_cast<size_t>(index)].main).c_str());
    if (!enter(w, index, typed) || !takePendingEdits(w, index, def(w, index).name + "'s commit")) return;
    SendMessageW(w.controls[static_cast<size_t>(index)].main, EM_SETSEL, 0, -1);
    host_.controlEvent(w.handle, index, EVENT_COMMIT);
    afterEvent();
}

void Win32View::stepNumber(PanelWindow &w, int index, int delta) {
    if (!live(w)) return;
    const ControlDef &c = def(w, index);
    std::string typed = utf8(windowText(w.controls[static_cast<size_t>(index)].main).c_str());
    int64_t v = 0;
    auto [end, ec] = std::from_chars(typed.data(), typed.data() + typed.size(), v);
    if (ec != std::errc() || end != typed.data() + typed.size()) v = host_.panel(w.handle)->values[static_cast<size_t>(index)].number;
    v = std::clamp<int64_t>(v + delta, c.min, c.max);
    if (!enter(w, index, std::to_string(v)) || !takePendingEdits(w, index, c.name + "'s commit")) return;
    host_.controlEvent(w.handle, index, EVENT_COMMIT);
    afterEvent();
}

// The operator picks item `item` of a selector: a change commits, the same
// item again does nothing.
void Win32View::choose(PanelWindow &w, int index, int item) {
    if (!live(w) || item < 0) return;
    const ControlDef &c = def(w, index);
    if (static_cast<size_t>(item) >= c.items.size()) return;
    int64_t value = c.items[static_cast<size_t>(item)].value;
    if (host_.panel(w.handle)->values[static_cast<size_t>(index)].number == value) return;
    if (!takePendingEdits(w, index, c.name + "'s change")) {
        refresh(w, index);
        return;
    }
    if (!enter(w, index, std::to_string(value))) return;
    host_.controlEvent(w.handle, index, EVENT_COMMIT);
    afterEvent();
}

void Win32View::press(PanelWindow &w, int index) {
    if (!live(w)) return;
    const ControlDef &c = def(w, index);
    std::string what = "the press of " + (c.label.empty() ? c.name : c.label);
    what.erase(std::remove(what.begin(), what.end(), '&'), what.end());
    if (!takePendingEdits(w, index, what)) return;
    host_.controlEvent(w.handle, index, EVENT_COMMIT);
    afterEvent();
}

// Esc first forgets an edit in progress in the focused number entry; with
// none, it is the close event.
void Win32View::escape(PanelWindow &w) {
    int index = controlAt(w, GetFocus());
    if (index >= 0 && def(w, index).kind == Kind::Numeric &&
        utf8(windowText(w.controls[static_cast<size_t>(index)].main).c_str()) != host_.shown(w.handle, index)) {
        refresh(w, index);
        SendMessageW(w.controls[static_cast<size_t>(index)].main, EM_SETSEL, 0, -1);
        return;
    }
    close(w);
}

void Win32View::pullOutput() {
    std::vector<std::wstring> lines;
    for (std::string &s : pipe_.take()) {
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
    if (SendMessageW(w.output, EM_GETLINECOUNT, 0, 0) + static_cast<LRESULT>(lines.size()) > static_cast<LRESULT>(kMaxKeptLines)) {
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
            if (kind == Kind::Button) press(w, index);
            else if (kind == Kind::Numeric) commitNumber(w, index);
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
        if (c.kind == Kind::Button && code == BN_CLICKED) press(w, index);
        if (c.kind == Kind::Switch && code == BN_CLICKED)
            choose(w, index, static_cast<int>(std::find(cw.radios.begin(), cw.radios.end(), child) - cw.radios.begin()));
        if (c.kind == Kind::Ring && code == CBN_SELCHANGE)
            choose(w, index, static_cast<int>(SendMessageW(cw.main, CB_GETCURSEL, 0, 0)));
        return 0;
    }
    case WM_NOTIFY: {
        auto *header = reinterpret_cast<NMHDR *>(lParam);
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
    case WM_SIZE: {
        SendMessageW(w.statusBar, WM_SIZE, 0, 0);
        RECT client{}, statusRect{};
        GetClientRect(w.hwnd, &client);
        GetWindowRect(w.statusBar, &statusRect);
        int bottom = client.bottom - (statusRect.bottom - statusRect.top) - w.px(kMargin);
        int top = w.gridHeight + w.px(kMargin);
        int labelHeight = w.px(kRowHeight) - w.px(4);
        MoveWindow(w.outputLabel, w.px(kMargin), top, client.right - 2 * w.px(kMargin), labelHeight, TRUE);
        MoveWindow(w.output, w.px(kMargin), top + labelHeight,
                   std::max(0, static_cast<int>(client.right) - 2 * w.px(kMargin)),
                   std::max(w.px(20), bottom - top - labelHeight), TRUE);
        return 0;
    }
    case WM_GETMINMAXINFO: {
        RECT frame{0, 0, w.gridWidth + 2 * w.px(kMargin), w.gridHeight + 6 * w.px(kRowHeight)};
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
        auto *info = reinterpret_cast<MINMAXINFO *>(lParam);
        info->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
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
    if (view && message >= kOutputMessage && message <= kReleaseMessage) return view->relayMessage(message);
    return DefWindowProcW(hwnd, message, wParam, lParam);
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

std::unique_ptr<View> makeWin32View(ViewHost &host, std::string &error) {
    if (!win32WindowsAvailable(error)) return nullptr;
    becomeDpiAware();
    HMODULE module = thisModule();
    auto view = std::make_unique<Win32View>(host, module, manifestContext(module));
    if (!view->start(error)) return nullptr;
    return view;
}

}  // namespace quornrte
