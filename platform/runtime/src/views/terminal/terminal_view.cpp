#include "terminal_view.hpp"

#include <curses.h>
#include <term.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "output_tee.hpp"

namespace quornrte {
namespace {

// What a signal handler may touch: plain data set up before curses starts.
struct Emergency {
    volatile sig_atomic_t active = 0;   // curses owns the terminal
    volatile sig_atomic_t waiting = 0;  // the loop is in poll, not in a callback
    volatile sig_atomic_t signal = 0;
    int ttyFd = -1;
    int wakeFd = -1;
    termios saved{};
    char leave[256] = {};
    size_t leaveSize = 0;
};
Emergency g_emergency;

void restoreTerminalNow() {
    if (g_emergency.leaveSize) (void)!::write(g_emergency.ttyFd, g_emergency.leave, g_emergency.leaveSize);
    ::tcsetattr(g_emergency.ttyFd, TCSANOW, &g_emergency.saved);
}

void onSignal(int sig) {
    g_emergency.signal = sig;
    if (g_emergency.waiting) {
        char byte = 's';
        (void)!::write(g_emergency.wakeFd, &byte, 1);
        return;
    }
    // A callback is running and may never come back: put the terminal back
    // at once and end the way the signal would have ended the process.
    if (g_emergency.active) restoreTerminalNow();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class TerminalView;
TerminalView *g_current = nullptr;  // for the exit handler
bool g_atExitRegistered = false;

class TerminalView final : public View {
public:
    TerminalView(ViewHost &host, Diagnostics diagnostics) : host_(host), diagnostics_(std::move(diagnostics)) {
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) wakeRead_ = wake[0], wakeWrite_ = wake[1];
    }
    ~TerminalView() override {
        if (g_current == this) g_current = nullptr;
        leaveCurses();
        if (wakeRead_ >= 0) ::close(wakeRead_), ::close(wakeWrite_);
    }
    const char *name() const override { return "terminal"; }

    void status(const std::string &line) override {
        // Each message says when it came, so an old one never looks current.
        std::time_t now = std::time(nullptr);
        std::tm local{};
        char stamp[16] = "";
        if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%H:%M:%S  ", &local);
        {
            std::lock_guard lock(statusMutex_);
            status_ = stamp + line;
        }
        char byte = 'u';
        if (wakeWrite_ >= 0) (void)!::write(wakeWrite_, &byte, 1);
    }
    void panelDiscarded(int handle) override {
        if (handle == panel_) panel_ = 0;
    }

    int run() override;
    // Puts the terminal back and prints the captured messages.
    void leaveCurses();

private:
    bool enterCurses(std::string &error);
    void draw();
    std::vector<int> focusable(const Panel &p) const;
    bool moveFocus(int step);
    bool handleKey(int key);
    void commitFocused();
    void cycleSelector(int step);
    void pullOutput();

    ViewHost &host_;
    Diagnostics diagnostics_;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::mutex statusMutex_;
    std::string status_;
    OutputTee tee_, teeErr_;
    struct Message {
        std::string text;   // as the program wrote it
        std::string shown;  // with the description of its library error
        bool error;         // written to standard error
    };
    std::vector<Message> messages_;  // what the program printed during this loop
    SCREEN *screen_ = nullptr;
    FILE *ttyOut_ = nullptr;
    std::string savedLocale_;
    struct sigaction previous_[std::size(kSignals)] = {};
    int panel_ = 0;
    int focus_ = 0;  // index into focusable()
};

bool TerminalView::enterCurses(std::string &error) {
    if (!tee_.start(STDOUT_FILENO, false, error)) return false;
    // Diagnostics on standard error would scribble over the screen: they
    // go to the message area too, and to standard error afterwards.
    std::string ignored;
    teeErr_.start(STDERR_FILENO, false, ignored);
    int ttyFd = ::fcntl(tee_.originalFd(), F_DUPFD_CLOEXEC, 3);
    ttyOut_ = ttyFd >= 0 ? ::fdopen(ttyFd, "w") : nullptr;
    if (!ttyOut_) {
        error = std::string("cannot open the terminal: ") + std::strerror(errno);
        if (ttyFd >= 0) ::close(ttyFd);
        tee_.stop();
        teeErr_.stop();
        return false;
    }
    g_emergency.ttyFd = ttyFd;
    g_emergency.wakeFd = wakeWrite_;
    ::tcgetattr(STDIN_FILENO, &g_emergency.saved);
    const char *locale = std::setlocale(LC_CTYPE, nullptr);
    savedLocale_ = locale ? locale : "C";
    std::setlocale(LC_CTYPE, "");
    screen_ = newterm(nullptr, ttyOut_, stdin);
    if (!screen_) {
        error = std::string("the terminal type \"") + (std::getenv("TERM") ? std::getenv("TERM") : "") +
                "\" is not known";
        std::setlocale(LC_CTYPE, savedLocale_.c_str());
        std::fclose(ttyOut_);
        ttyOut_ = nullptr;
        tee_.stop();
        teeErr_.stop();
        return false;
    }
    set_term(screen_);
    // The sequences that undo full-screen mode, ready for a signal handler.
    g_emergency.leaveSize = 0;
    for (const char *cap : {"rmcup", "cnorm", "sgr0"}) {
        const char *seq = tigetstr(const_cast<char *>(cap));
        if (!seq || seq == reinterpret_cast<const char *>(-1)) continue;
        size_t n = std::strlen(seq);
        if (g_emergency.leaveSize + n >= sizeof g_emergency.leave) continue;
        std::memcpy(g_emergency.leave + g_emergency.leaveSize, seq, n);
        g_emergency.leaveSize += n;
    }
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    g_emergency.signal = 0;
    g_emergency.active = 1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous_[i]);
    return true;
}

void TerminalView::leaveCurses() {
    if (!screen_) return;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    g_emergency.active = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    std::fclose(ttyOut_);
    ttyOut_ = nullptr;
    std::setlocale(LC_CTYPE, savedLocale_.c_str());
    tee_.stop();
    teeErr_.stop();
    pullOutput();
    // What the program printed while curses owned the screen, now on the
    // restored terminal so that none of it is lost.
    for (const Message &m : messages_) {
        std::fprintf(m.error ? stderr : stdout, "%s\n", m.text.c_str());
        std::fflush(m.error ? stderr : stdout);
    }
    messages_.clear();
}

void TerminalView::pullOutput() {
    for (std::string &line : tee_.take()) {
        std::string shown = host_.shownLine(line);
        messages_.push_back({std::move(line), std::move(shown), false});
    }
    for (std::string &line : teeErr_.take()) messages_.push_back({line, line, true});
}

std::vector<int> TerminalView::focusable(const Panel &p) const {
    std::vector<int> out;
    for (size_t i = 0; i < p.def.controls.size(); ++i)
        if (p.def.controls[i].operable()) out.push_back(static_cast<int>(i));
    std::sort(out.begin(), out.end(), [&](int a, int b) {
        const ControlDef &x = p.def.controls[a], &y = p.def.controls[b];
        return std::pair(x.row, x.column) < std::pair(y.row, y.column);
    });
    return out;
}

void TerminalView::draw() {
    const Panel *p = host_.panel(panel_);
    erase();
    if (!p) return;
    auto order = focusable(*p);
    if (!order.empty()) focus_ = std::clamp(focus_, 0, static_cast<int>(order.size()) - 1);
    int focused = order.empty() ? -1 : order[focus_];

    attron(A_REVERSE | A_BOLD);
    mvhline(0, 0, ' ', COLS);
    mvaddnstr(0, std::max(0, (COLS - static_cast<int>(p->def.title.size())) / 2), p->def.title.c_str(), COLS);
    attroff(A_REVERSE | A_BOLD);

    // Cell text per control, then column widths.
    std::vector<std::string> label(p->def.controls.size()), value(p->def.controls.size());
    int maxRow = -1, maxColumn = 0;
    for (size_t i = 0; i < p->def.controls.size(); ++i) {
        const ControlDef &c = p->def.controls[i];
        if (c.kind == Kind::Timer) continue;
        // Typing not yet taken is shown in place of the value; one that
        // could not be taken is marked until it is changed.
        std::string v = host_.shown(panel_, static_cast<int>(i));
        if (const PendingEdit *e = host_.pendingEdit(panel_, static_cast<int>(i)))
            v = e->text + (e->refused ? "!" : static_cast<int>(i) == focused ? "_" : "");
        switch (c.kind) {
        case Kind::Numeric: value[i] = "[" + v + "]"; break;
        case Kind::Switch:
        case Kind::Ring: value[i] = "< " + v + " >"; break;
        case Kind::Button: value[i] = "[ " + displayName(c) + " ]"; break;
        default: value[i] = v;
        }
        if (c.kind != Kind::Button && !c.label.empty()) label[i] = displayName(c) + ": ";
        maxRow = std::max(maxRow, c.row);
        maxColumn = std::max(maxColumn, c.column);
    }
    // As in the window, a control alone in its row does not widen its column.
    std::vector<int> inRow(maxRow + 1, 0);
    for (const ControlDef &c : p->def.controls)
        if (c.kind != Kind::Timer) ++inRow[c.row];
    std::vector<int> width(maxColumn + 1, 0), x(maxColumn + 2, 1);
    for (size_t i = 0; i < p->def.controls.size(); ++i) {
        const ControlDef &c = p->def.controls[i];
        if (c.kind == Kind::Timer || inRow[c.row] == 1) continue;
        width[c.column] = std::max(width[c.column], static_cast<int>(label[i].size() + value[i].size()));
    }
    for (int col = 0; col <= maxColumn; ++col) x[col + 1] = x[col] + width[col] + 4;
    for (size_t i = 0; i < p->def.controls.size(); ++i) {
        const ControlDef &c = p->def.controls[i];
        if (c.kind == Kind::Timer) continue;
        int y = 2 + c.row;
        if (y >= LINES - 3) continue;
        mvaddnstr(y, x[c.column], label[i].c_str(), std::max(0, COLS - x[c.column]));
        if (static_cast<int>(i) == focused) attron(A_REVERSE);
        addnstr(value[i].c_str(), std::max(0, COLS - x[c.column] - static_cast<int>(label[i].size())));
        if (static_cast<int>(i) == focused) attroff(A_REVERSE);
    }

    // The program's messages below the controls, the latest last.
    int top = 2 + maxRow + 2;
    int bottom = LINES - 3;
    if (top < bottom) {
        mvhline(top, 0, ACS_HLINE, COLS);
        mvaddstr(top, 2, " messages ");
        int room = bottom - top;
        int first = std::max(0, static_cast<int>(messages_.size()) - room);
        for (int i = first, y = top + 1; i < static_cast<int>(messages_.size()); ++i, ++y)
            mvaddnstr(y, 1, messages_[i].shown.c_str(), COLS - 1);
    }
    std::string status;
    {
        std::lock_guard lock(statusMutex_);
        status = status_;
    }
    // A message longer than a line takes the help line too: the whole text
    // is on screen.
    const bool twoLines = COLS > 0 && static_cast<int>(status.size()) > COLS;
    if (!twoLines) {
        attron(A_DIM);
        mvaddnstr(LINES - 2, 0, "Tab/arrows: move  Enter: commit  digits: edit  Left/Right: choose  Esc or q: close",
                  COLS);
        attroff(A_DIM);
    }
    attron(A_REVERSE);
    for (int y = twoLines ? LINES - 2 : LINES - 1, at = 0; y < LINES; ++y, at += COLS) {
        mvhline(y, 0, ' ', COLS);
        if (at < static_cast<int>(status.size())) mvaddnstr(y, 0, status.c_str() + at, COLS);
    }
    attroff(A_REVERSE);
    refresh();
}

// True when leaving the field sent an event.
bool TerminalView::moveFocus(int step) {
    const Panel *p = host_.panel(panel_);
    if (!p) return false;
    auto order = focusable(*p);
    int n = static_cast<int>(order.size());
    if (n == 0) return false;
    bool sent = host_.pendingEdit(panel_, order[focus_]) != nullptr;
    host_.leave(panel_, order[focus_]);
    focus_ = ((focus_ + step) % n + n) % n;
    return sent;
}

void TerminalView::commitFocused() {
    const Panel *p = host_.panel(panel_);
    if (!p) return;
    auto order = focusable(*p);
    if (order.empty()) return;
    host_.controlEvent(panel_, order[focus_], EVENT_COMMIT);
}

void TerminalView::cycleSelector(int step) {
    const Panel *p = host_.panel(panel_);
    if (!p) return;
    int index = focusable(*p)[focus_];
    const ControlDef &c = p->def.controls[index];
    int n = static_cast<int>(c.items.size());
    int at = 0;
    for (int i = 0; i < n; ++i)
        if (c.items[i].value == p->values[index].number) at = i;
    int next = ((at + step) % n + n) % n;
    std::string error;
    if (next != at || !c.itemWithValue(p->values[index].number)) {
        if (host_.enter(panel_, index, std::to_string(c.items[next].value), error))
            host_.controlEvent(panel_, index, EVENT_COMMIT);
    }
}

// True when the key led to an event for the program.
bool TerminalView::handleKey(int key) {
    const Panel *p = host_.panel(panel_);
    if (!p) return false;
    auto order = focusable(*p);
    const ControlDef *c = order.empty() ? nullptr : &p->def.controls[order[focus_]];
    bool selector = c && (c->kind == Kind::Switch || c->kind == Kind::Ring);
    const int at = order.empty() ? -1 : order[focus_];
    const PendingEdit *edit = at < 0 ? nullptr : host_.pendingEdit(panel_, at);
    switch (key) {
    case '\t':
    case KEY_DOWN: return moveFocus(1);
    case KEY_BTAB:
    case KEY_UP: return moveFocus(-1);
    case KEY_LEFT:
    case KEY_RIGHT:
        if (selector) return cycleSelector(key == KEY_RIGHT ? 1 : -1), true;
        return moveFocus(key == KEY_RIGHT ? 1 : -1);
    case ' ':
        if (selector) return cycleSelector(1), true;
        if (c && c->kind == Kind::Button) return commitFocused(), true;
        return false;
    case '\n':
    case '\r':
    case KEY_ENTER:
        if (!c) return false;
        commitFocused();
        return true;
    case 27:
        if (edit) return host_.dropEdit(panel_, at), false;
        host_.panelEvent(panel_, EVENT_CLOSE);
        return true;
    case 'q':
    case 'Q': host_.panelEvent(panel_, EVENT_CLOSE); return true;
    case KEY_BACKSPACE:
    case 127:
    case 8:
        if (edit && !edit->text.empty()) host_.edit(panel_, at, edit->text.substr(0, edit->text.size() - 1));
        return false;
    default:
        if (c && c->kind == Kind::Numeric && ((key >= '0' && key <= '9') || key == '-' || key == '+')) {
            // A new entry starts from nothing; a refused one is typed over.
            std::string text = edit && !edit->refused ? edit->text : std::string();
            if (text.size() < 24) host_.edit(panel_, at, text + static_cast<char>(key));
        }
        return false;
    }
}

int TerminalView::run() {
    std::string error;
    if (!enterCurses(error)) {
        if (diagnostics_) diagnostics_("terminal view: " + error);
        return QUORN_ERR_VIEW_FAILED;
    }
    int result = 0;
    bool done = false;
    while (!done) {
        auto shown = host_.displayedPanels();
        if (std::find(shown.begin(), shown.end(), panel_) == shown.end()) {
            panel_ = shown.empty() ? 0 : shown.back();
            focus_ = 0;
        }
        int wait = host_.fireTimers();
        if (host_.loopShouldEnd(result)) break;
        pullOutput();
        draw();
        pollfd fds[4] = {{STDIN_FILENO, POLLIN, 0},
                         {wakeRead_, POLLIN, 0},
                         {tee_.wakeFd(), POLLIN, 0},
                         {teeErr_.wakeFd(), POLLIN, 0}};
        g_emergency.waiting = 1;
        int n = ::poll(fds, 4, wait);
        g_emergency.waiting = 0;
        if (g_emergency.signal) break;
        if (n < 0 && errno != EINTR) {
            if (diagnostics_) diagnostics_(std::string("terminal view: ") + std::strerror(errno));
            result = QUORN_ERR_VIEW_FAILED;
            break;
        }
        char sink[64];
        while (::read(wakeRead_, sink, sizeof sink) > 0) {
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            if (diagnostics_) diagnostics_("terminal view: the terminal went away");
            result = QUORN_ERR_VIEW_FAILED;
            break;
        }
        for (int key; (key = getch()) != ERR;) {
            if (key == KEY_RESIZE) continue;
            if (handleKey(key) && host_.loopShouldEnd(result)) {
                done = true;
                break;
            }
            if (g_emergency.signal) break;
        }
    }
    int sig = g_emergency.signal;
    leaveCurses();
    if (sig) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return result;
}

}  // namespace

std::unique_ptr<View> makeTerminalView(ViewHost &host, Diagnostics diagnostics, std::string &error) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        error = "standard input and output are not a terminal";
        return nullptr;
    }
    const char *term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0) {
        error = "TERM names no terminal that can show a panel";
        return nullptr;
    }
    auto view = std::make_unique<TerminalView>(host, std::move(diagnostics));
    g_current = view.get();
    if (!g_atExitRegistered) {
        // A callback that calls exit() must not leave the terminal raw.
        std::atexit([] {
            if (g_current) g_current->leaveCurses();
        });
        g_atExitRegistered = true;
    }
    return view;
}

}  // namespace quornrte
