#include "terminal_view.hpp"

#include <curses.h>
#include <term.h>
// term.h names terminal capabilities as macros; these two clash with
// ordinary words.
#undef columns
#undef lines
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cwchar>
#include <langinfo.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <map>
#include <optional>
#include <set>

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

// Text at a column of a screen row, with its attributes.
struct Piece {
    int x;
    std::string text;
    int attributes = 0;
    bool operator==(const Piece &) const = default;
};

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

    void status(const std::string &line, int state) {
        // Each message says when it came, so an old one never looks current.
        std::time_t now = std::time(nullptr);
        std::tm local{};
        char stamp[16] = "";
        if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%H:%M:%S  ", &local);
        {
            std::lock_guard lock(statusMutex_);
            status_ = stamp + plainText(line);
            statusState_ = state;
        }
        dirty_ = true;
        char byte = 'u';
        if (wakeWrite_ >= 0) (void)!::write(wakeWrite_, &byte, 1);
    }
    void status(const std::string &line) override { status(line, QUORN_STATE_NORMAL); }
    void statusResolved() override {
        {
            std::lock_guard lock(statusMutex_);
            statusState_ = QUORN_STATE_MUTED;
        }
        dirty_ = true;
    }
    void alert(bool started, const std::string &text) override {
        status(started ? text : "ended: " + text, started ? QUORN_STATE_ALARM : QUORN_STATE_NORMAL);
    }
    // Only a change is drawn again: an idle panel costs one comparison a
    // tick, not a new screen.
    void valueChanged(int, int) override { dirty_ = true; }
    void panelShown(int) override { dirty_ = true; }
    void panelDiscarded(int handle) override {
        if (handle == panel_) panel_ = 0;
    }

    int run() override;
    // Puts the terminal back and prints the captured messages.
    void leaveCurses();

  private:
    bool enterCurses(std::string &error);
    void draw();
    void drawTooSmall();
    // A text as this terminal can show it: ASCII stand-ins where the
    // locale has no UTF-8 ("°C" as "C").
    std::string local(const std::string &text) const;
    int stateAttributes(int state) const;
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
    int statusState_ = QUORN_STATE_NORMAL;
    std::atomic<bool> dirty_{true};
    bool utf8_ = false;  // the locale can show more than ASCII
    bool colours_ = false;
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
    int focus_ = 0;                          // index into focusable()
    std::vector<std::vector<Piece>> frame_;  // what the screen shows, by row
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
        error =
            std::string("the terminal type \"") + (std::getenv("TERM") ? std::getenv("TERM") : "") + "\" is not known";
        std::setlocale(LC_CTYPE, savedLocale_.c_str());
        std::fclose(ttyOut_);
        ttyOut_ = nullptr;
        tee_.stop();
        teeErr_.stop();
        return false;
    }
    set_term(screen_);
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    colours_ = has_colors();
    if (colours_) {
        start_color();
        use_default_colors();
        init_pair(1, COLOR_RED, -1);
        init_pair(2, COLOR_YELLOW, -1);
        init_pair(3, COLOR_CYAN, -1);
    }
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

// "quornrte: <function> returned <status>: <description>"
bool isLibraryErrorReport(const std::string &line) {
    const std::string prefix = "quornrte: ";
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    size_t at = line.find(" returned ", prefix.size());
    if (at == std::string::npos || line.find(' ', prefix.size()) != at) return false;
    size_t digits = at + 10;
    if (digits < line.size() && line[digits] == '-') ++digits;
    size_t end = digits;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    return end > digits && end < line.size() && line[end] == ':';
}

void TerminalView::pullOutput() {
    for (std::string &line : tee_.take()) {
        dirty_ = true;
        std::string shown = host_.shownLine(line);
        messages_.push_back({std::move(line), std::move(shown), false});
    }
    for (std::string &line : teeErr_.take()) {
        dirty_ = true;
        // The run-time's own report of a failed service call is on the
        // status line already, in the operator's words, and the program's
        // line carries its reason: one failure, one message.
        if (isLibraryErrorReport(line)) continue;
        messages_.push_back({line, line, true});
    }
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

namespace {

// Display width of a UTF-8 text in the current locale, and the longest
// prefix that fits `width`.
int displayWidth(const std::string &text) {
    std::mbstate_t state{};
    int width = 0;
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {  // most of it: one column a byte
            ++i, ++width;
            continue;
        }
        wchar_t wc = 0;
        size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            state = {};
            ++i, ++width;
            continue;
        }
        int w = ::wcwidth(wc);
        width += w < 0 ? 1 : w;
        i += n;
    }
    return width;
}

std::string fitWidth(const std::string &text, int width) {
    if (width <= 0) return {};
    std::mbstate_t state{};
    int used = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            if (used + 1 > width) break;
            ++used, ++i;
            continue;
        }
        wchar_t wc = 0;
        size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        int w = 1;
        if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2))
            state = {}, n = 1;
        else
            w = std::max(0, ::wcwidth(wc));
        if (used + w > width) break;
        used += w, i += n;
    }
    return text.substr(0, i);
}

std::string padTo(const std::string &text, int width) {
    std::string cut = fitWidth(text, width);
    return cut + std::string(static_cast<size_t>(std::max(0, width - displayWidth(cut))), ' ');
}

// A text broken at spaces into lines of at most `width` columns (a word
// longer than a line is broken where it must).
std::vector<std::string> wrapWords(const std::string &text, int width) {
    std::vector<std::string> out;
    std::string rest = text;
    while (!rest.empty() && width > 0) {
        std::string part = fitWidth(rest, width);
        if (part.size() < rest.size()) {
            size_t space = part.rfind(' ');
            if (space != std::string::npos && space > 0) part = part.substr(0, space + 1);
        }
        if (part.empty()) part = rest.substr(0, 1);
        out.push_back(part);
        rest = rest.substr(part.size());
    }
    return out;
}

struct ScreenLine {
    std::vector<Piece> pieces;
    bool focused = false;  // holds the focused control: kept in view
};

constexpr int kMinColumns = 60, kMinLines = 20;

}  // namespace

std::string TerminalView::local(const std::string &text) const {
    if (utf8_) return text;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        std::string seq = text.substr(i, n);
        i += n - 1;
        if (seq == "\xC2\xB0") continue;  // "°C" reads as "C"
        out += '?';
    }
    return out;
}

int TerminalView::stateAttributes(int state) const {
    switch (state) {
    case QUORN_STATE_MUTED:
        return A_DIM;
    case QUORN_STATE_NOTICE:
        return colours_ ? COLOR_PAIR(3) : 0;
    case QUORN_STATE_WARNING:
        return (colours_ ? COLOR_PAIR(2) : 0) | A_BOLD;
    case QUORN_STATE_ALARM:
        return (colours_ ? COLOR_PAIR(1) : A_REVERSE) | A_BOLD;
    default:
        return 0;
    }
}

void TerminalView::drawTooSmall() {
    erase();
    const std::string words[] = {"Enlarge the terminal",
                                 "to at least " + std::to_string(kMinColumns) + "x" + std::to_string(kMinLines),
                                 "(now " + std::to_string(COLS) + "x" + std::to_string(LINES) + ").", "q closes."};
    int y = 0;
    for (const std::string &line : words)
        if (y < LINES) mvaddstr(y++, 0, fitWidth(line, COLS).c_str());
    refresh();
}

void TerminalView::draw() {
    const Panel *p = host_.panel(panel_);
    if (COLS < kMinColumns || LINES < kMinLines) {
        frame_.clear();
        return drawTooSmall();
    }
    if (!p) return;
    // The screen as rows of pieces; only the rows that differ from the last
    // frame are written, so a tick that changes a reading costs that row.
    std::vector<std::vector<Piece>> frame(static_cast<size_t>(LINES));
    auto put = [&](int y, int x, std::string text, int attributes) {
        if (y >= 0 && y < LINES && x < COLS) frame[static_cast<size_t>(y)].push_back({x, std::move(text), attributes});
    };
    auto order = focusable(*p);
    if (!order.empty()) focus_ = std::clamp(focus_, 0, static_cast<int>(order.size()) - 1);
    int focused = order.empty() ? -1 : order[focus_];
    const char *blocks = utf8_ ? nullptr : " .:-=+*#";
    static const char *const kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                          "\u2585", "\u2586", "\u2587", "\u2588"};

    std::string title = local(plainText(p->def.title));
    int titleAt = std::max(0, (COLS - displayWidth(title)) / 2);
    put(0, 0, std::string(static_cast<size_t>(titleAt), ' ') + padTo(title, COLS - titleAt),
        static_cast<int>(A_REVERSE | A_BOLD));

    // Cell text per control, then column widths.
    const size_t count = p->def.controls.size();
    std::vector<std::string> label(count), value(count);
    int maxRow = -1, maxColumn = 0;
    for (size_t i = 0; i < count; ++i) {
        const ControlDef &c = p->def.controls[i];
        if (c.kind == Kind::Timer || c.wide()) continue;
        // Typing not yet taken is shown in place of the value; one that
        // could not be taken is marked until it is changed.
        std::string v = local(host_.shown(panel_, static_cast<int>(i)));
        if (const PendingEdit *e = host_.pendingEdit(panel_, static_cast<int>(i)))
            v = e->text + (e->refused ? "!" : static_cast<int>(i) == focused ? "_" : "");
        const char *symbol = stateSymbol(p->values[i].state, utf8_);
        if (*symbol && !v.empty()) v = std::string(symbol) + " " + v;
        switch (c.kind) {
        case Kind::Numeric:
            value[i] = "[" + v + "]";
            break;
        case Kind::Switch:
        case Kind::Ring:
            value[i] = "< " + v + " >";
            break;
        case Kind::Button:
            value[i] = "[ " + displayName(c) + " ]";
            break;
        default:
            value[i] = v;
        }
        if (c.kind != Kind::Button && !c.label.empty()) label[i] = displayName(c) + ": ";
        maxRow = std::max(maxRow, c.row);
        maxColumn = std::max(maxColumn, c.column);
    }
    for (const ControlDef &c : p->def.controls)
        if (c.kind != Kind::Timer) maxRow = std::max(maxRow, c.row);
    std::vector<int> inRow(maxRow + 1, 0);
    for (const ControlDef &c : p->def.controls)
        if (c.kind != Kind::Timer) ++inRow[c.row];
    std::vector<int> width(maxColumn + 1, 0), x(maxColumn + 2, 1);
    for (size_t i = 0; i < count; ++i) {
        const ControlDef &c = p->def.controls[i];
        if (c.kind == Kind::Timer || c.wide() || inRow[c.row] == 1) continue;
        width[c.column] = std::max(width[c.column], displayWidth(label[i]) + displayWidth(value[i]));
    }
    for (int col = 0; col <= maxColumn; ++col) x[col + 1] = x[col] + width[col] + 3;
    // Too narrow for the width side by side: one control a line.
    const bool stacked = x[maxColumn] + width[maxColumn] > COLS;

    // A plot's screen go beside the table rows of the same name; the rest
    // get a line of their own under the plot's label.
    std::map<std::string, const PlotSeries *> traces;
    for (size_t i = 0; i < count; ++i)
        if (p->def.controls[i].kind == Kind::Plot)
            for (const PlotSeries &series : p->values[i].series)
                if (series.style == QUORN_PLOT_TRACE && !series.ring.empty()) traces[series.name] = &series;
    std::set<const PlotSeries *> placed;
    const int sparkWidth = COLS >= 76 ? 16 : 0;
    auto spark = [&](const PlotSeries &series) {
        std::string out;
        if (series.size() == 0 || sparkWidth == 0) return out;
        // The newest points, one a column, scaled to what they span.
        size_t n = std::min<size_t>(series.size(), static_cast<size_t>(sparkWidth));
        size_t from = series.size() - n;
        double lo = series.at(from).value, hi = lo;
        for (size_t k = from; k < series.size(); ++k)
            lo = std::min(lo, series.at(k).value), hi = std::max(hi, series.at(k).value);
        for (size_t k = from; k < series.size(); ++k) {
            int level = hi - lo < 1e-9 ? 3 : static_cast<int>((series.at(k).value - lo) / (hi - lo) * 7.0 + 0.5);
            level = std::clamp(level, 0, 7);
            out += blocks ? std::string(1, blocks[level]) : std::string(kBlocks[level]);
        }
        return out;
    };

    std::vector<ScreenLine> screen;
    std::vector<int> sorted;
    for (size_t i = 0; i < count; ++i) sorted.push_back(static_cast<int>(i));
    std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
        const ControlDef &l = p->def.controls[a], &r = p->def.controls[b];
        return std::pair(l.row, l.column) < std::pair(r.row, r.column);
    });
    int currentRow = -1;
    for (int i : sorted) {
        const ControlDef &c = p->def.controls[i];
        const Value &v = p->values[i];
        if (c.kind == Kind::Timer) continue;
        if (c.kind == Kind::Table) {
            // Column widths from the headings and cells, the first column
            // giving way when the terminal is narrow.
            // Each cell as shown, once; the state's symbol before the last.
            std::vector<std::vector<std::string>> cells(v.rows.size());
            std::vector<int> w(c.columns.size(), 0);
            for (size_t k = 0; k < c.columns.size(); ++k) w[k] = displayWidth(local(plainText(c.columns[k])));
            if (!w.empty() && !c.label.empty()) w[0] = std::max(w[0], displayWidth(displayName(c)) - 1);
            for (size_t r = 0; r < v.rows.size(); ++r) {
                const TableRow &row = v.rows[r];
                cells[r].resize(w.size());
                for (size_t k = 0; k < w.size() && k < row.cells.size(); ++k)
                    cells[r][k] = local(plainText(row.cells[k]));
                if (!w.empty() && *stateSymbol(row.state, utf8_))
                    cells[r].back() = std::string(stateSymbol(row.state, utf8_)) + " " + cells[r].back();
                for (size_t k = 0; k < w.size(); ++k) w[k] = std::max(w[k], displayWidth(cells[r][k]));
            }
            int indent = 2, total = indent;
            for (int k : w) total += k + 2;
            int room = COLS - 1 - (sparkWidth ? sparkWidth + 1 : 0);
            if (total > room && !w.empty()) w[0] = std::max(8, w[0] - (total - room));
            // One heading line: the table's own label stands over its
            // first column, whose heading says the same.
            ScreenLine headings;
            std::string heading = " ";
            for (size_t k = 0; k < w.size(); ++k) {
                std::string words = k == 0 && !c.label.empty() ? displayName(c) : local(plainText(c.columns[k]));
                heading += padTo(words, w[k] + (k == 0 ? 1 : 0)) + (k + 1 < w.size() ? "  " : "");
            }
            headings.pieces.push_back({0, heading, static_cast<int>(A_BOLD | A_UNDERLINE)});
            screen.push_back(headings);
            // A row is one piece of text, its sparkline another.
            for (size_t r = 0; r < v.rows.size(); ++r) {
                const TableRow &row = v.rows[r];
                ScreenLine line;
                std::string text;
                for (size_t k = 0; k < w.size(); ++k) text += padTo(cells[r][k], w[k]) + "  ";
                line.pieces.push_back({indent, std::move(text), stateAttributes(row.state)});
                auto t = row.cells.empty() ? traces.end() : traces.find(row.cells[0]);
                if (t != traces.end() && sparkWidth) {
                    line.pieces.push_back({total > room ? room + 1 : total, spark(*t->second), 0});
                    placed.insert(t->second);
                }
                screen.push_back(line);
            }
            currentRow = -1;
            continue;
        }
        if (c.kind == Kind::Plot) {
            std::vector<const PlotSeries *> rest;
            for (const auto &[name, series] : traces)
                if (!placed.count(series)) rest.push_back(series);
            if (rest.empty()) continue;
            ScreenLine heading;
            heading.pieces.push_back({1, displayName(c) + ":", A_BOLD});
            screen.push_back(heading);
            for (const PlotSeries *series : rest) {
                ScreenLine line;
                char last[48] = "";
                if (const PlotPoint *pt = series->last()) std::snprintf(last, sizeof last, "%.1f", pt->value);
                line.pieces.push_back({2, padTo(local(plainText(series->name)), 18), 0});
                line.pieces.push_back({21, spark(*series), 0});
                line.pieces.push_back({22 + sparkWidth, local(std::string(last) + " " + plainText(series->unit)), 0});
                screen.push_back(line);
            }
            currentRow = -1;
            continue;
        }
        // A labelled text with nothing to say takes no line.
        if ((c.kind == Kind::Text) && value[i].empty() && inRow[c.row] == 1) continue;
        if (stacked || c.row != currentRow) {
            screen.emplace_back();
            currentRow = c.row;
        }
        int at = stacked ? 1 : x[c.column];
        int attributes = i == focused ? static_cast<int>(A_REVERSE) : stateAttributes(v.state);
        if (!label[i].empty()) screen.back().pieces.push_back({at, label[i], 0});
        if (i == focused) screen.back().focused = true;
        // A text too long for the line goes on below, broken at spaces, so
        // that a reason is read whole, never cut.
        int vx = at + displayWidth(label[i]);
        std::string rest = value[i];
        while (!rest.empty()) {
            std::string part = fitWidth(rest, COLS - 1 - vx);
            if (part.size() < rest.size()) {
                size_t space = part.rfind(' ');
                if (space != std::string::npos && space > 0) part = part.substr(0, space + 1);
                if (part.empty()) part = rest.substr(0, 1);
            }
            screen.back().pieces.push_back({vx, part, attributes});
            rest = rest.substr(part.size());
            if (!rest.empty() && (c.kind == Kind::Text || c.kind == Kind::Indicator)) {
                screen.emplace_back();
                vx = at + 2;
            } else {
                break;
            }
        }
    }

    // The status line, then the messages, keep their room at the bottom;
    // the help line comes when there is room for it.  The controls above
    // scroll to keep the focused one in view.
    std::string status;
    int statusState = QUORN_STATE_NORMAL;
    {
        std::lock_guard lock(statusMutex_);
        status = local(status_);
        statusState = statusState_;
    }
    std::vector<std::string> statusLines = wrapWords(status, COLS);
    if (statusLines.size() > 4) statusLines.resize(4);
    // The newest messages that fit whole; the newest alone from its start
    // when even it does not.
    std::vector<std::vector<std::string>> wrapped;
    for (auto m = messages_.rbegin(); m != messages_.rend() && wrapped.size() < 8; ++m)
        wrapped.push_back(wrapWords(local(plainText(m->shown)), COLS - 2));
    const int total = static_cast<int>(screen.size());
    int free = LINES - 1 - static_cast<int>(statusLines.size());
    int messages = wrapped.empty() ? 0 : 1;
    const int room = std::max(1, std::min(total, free - messages));
    free -= room;
    const bool help = free - messages >= 1;
    if (help) --free;
    std::vector<std::string> messageLines;
    if (!wrapped.empty()) {
        const int most = std::max(messages, std::min(free, 4));
        size_t take = 0, used = 0;
        while (take < wrapped.size() && used + wrapped[take].size() <= static_cast<size_t>(most))
            used += wrapped[take++].size();
        if (take == 0) {
            wrapped[0].resize(static_cast<size_t>(most));
            take = 1;
        }
        for (size_t k = take; k-- > 0;) messageLines.insert(messageLines.end(), wrapped[k].begin(), wrapped[k].end());
    }
    messages = static_cast<int>(messageLines.size());
    const bool messageHeading = messages > 0 && free - messages >= 1;
    int first = 0;
    if (total > room) {
        int focusLine = 0;
        for (size_t k = 0; k < screen.size(); ++k)
            if (screen[k].focused) focusLine = static_cast<int>(k);
        first = std::clamp(focusLine - room / 2, 0, total - room);
    }
    for (int k = 0; k < room && first + k < total; ++k) {
        for (const Piece &piece : screen[first + k].pieces) {
            if (piece.x >= COLS) continue;
            // Most pieces fit as they are: a byte is at least a column.
            if (piece.x + static_cast<int>(piece.text.size()) <= COLS)
                put(1 + k, piece.x, piece.text, piece.attributes);
            else
                put(1 + k, piece.x, fitWidth(piece.text, COLS - piece.x), piece.attributes);
        }
    }
    if (first + room < total) {
        put(room, COLS - 12, "(more: Tab)", static_cast<int>(A_DIM));
    }

    // The program's messages, the latest last, whole.
    int y = 1 + room;
    if (messageHeading) {
        const std::string rule = utf8_ ? "\u2500" : "-";
        std::string line = rule + rule + " messages ";
        for (int k = 12; k < COLS; ++k) line += rule;
        put(y++, 0, line, 0);
    }
    for (const std::string &line : messageLines) put(y++, 1, line, 0);
    y = LINES - static_cast<int>(statusLines.size()) - (help ? 1 : 0);
    if (help) {
        const char *words = COLS >= 80
                                ? "Tab/arrows: move  Enter: commit  digits: edit  Left/Right: choose  Esc/q: close"
                                : "Tab: move  Enter: commit  Left/Right: choose  q: close";
        put(y++, 0, fitWidth(words, COLS), static_cast<int>(A_DIM));
    }
    int look = statusState == QUORN_STATE_NORMAL ? static_cast<int>(A_REVERSE)
                                                 : stateAttributes(statusState) | static_cast<int>(A_REVERSE);
    if (statusState == QUORN_STATE_MUTED) look = A_DIM;
    for (const std::string &line : statusLines) put(y++, 0, padTo(line, COLS), look);

    if (static_cast<int>(frame_.size()) != LINES) {
        clear();
        frame_.assign(static_cast<size_t>(LINES), {});
        for (auto &row : frame_) row.push_back({-1, {}, 0});  // differs from any row
    }
    for (int row = 0; row < LINES; ++row) {
        auto &was = frame_[static_cast<size_t>(row)];
        auto &now = frame[static_cast<size_t>(row)];
        if (was == now) continue;
        move(row, 0);
        clrtoeol();
        for (const Piece &piece : now) {
            attron(piece.attributes);
            mvaddstr(row, piece.x, piece.text.c_str());
            attroff(piece.attributes);
        }
        was = std::move(now);
    }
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
    case KEY_DOWN:
        return moveFocus(1);
    case KEY_BTAB:
    case KEY_UP:
        return moveFocus(-1);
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
    case 'Q':
        host_.panelEvent(panel_, EVENT_CLOSE);
        return true;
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
        if (dirty_.exchange(false)) draw();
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
            dirty_ = true;
            if (key == KEY_RESIZE) {
                frame_.clear();  // all drawn again, at the new size
                continue;
            }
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
