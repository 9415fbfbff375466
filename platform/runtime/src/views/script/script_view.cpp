/*
 * Drives a program's panels from a text of commands, read line by line from standard input or from
 * a file already held in memory. run() pulls a line with nextLine(), parseScriptLine() turns it
 * into a ScriptCommand, and execute() applies that to the host, with the panel chosen by
 * currentPanel(). After a command that is not blank, the host is asked whether its loop should
 * end, and its result becomes the result of run(). A line that cannot be read, parsed or carried
 * out, or a script that ends first, goes through stop(), which marks the view as failed and
 * reports the source.
 */
#include "script_view.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <sstream>

#include "vantelo/bounded_input.hpp"

namespace quornrte {
namespace {

bool space(char c) { return c == ' ' || c == '\t'; }

// Line ends are stripped at the back alone, so a script with CRLF line ends parses the same as one
// with LF. The result is a view into the caller's text.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && (space(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// The next word of `rest`, which then holds what follows it, trimmed.
std::string_view word(std::string_view &rest) {
    size_t end = 0;
    while (end < rest.size() && !space(rest[end])) ++end;
    std::string_view w = rest.substr(0, end);
    rest = trimmed(rest.substr(end));
    return w;
}

// Succeeds when the whole text is one number that fits an int: "12x", "+" and "99999999999" fail.
// The plus sign is removed first because from_chars does not accept one.
bool integer(std::string_view s, int &out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// A line's numbers and names are short; whatever the line held is shown
// through echoed(), so that a huge or hostile line stays one short line.
std::string quoted(std::string_view text) { return "\"" + echoed(text) + "\""; }

// One table entry per command word. A new command also needs a case in parseScriptLine() and, if
// it acts on a control, in execute().
struct Syntax {
    const char *name;
    ScriptCommand::Op op;
    const char *usage;
};

const Syntax kCommands[] = {
    {"set", ScriptCommand::Op::Set, "set CONTROL VALUE"},
    {"commit", ScriptCommand::Op::Commit, "commit CONTROL"},
    {"tick", ScriptCommand::Op::Tick, "tick CONTROL"},
    {"close", ScriptCommand::Op::Close, "close"},
    {"event", ScriptCommand::Op::Event, "event CONTROL CODE or event panel CODE"},
    {"expect", ScriptCommand::Op::Expect, "expect CONTROL VALUE"},
    {"panel", ScriptCommand::Op::SelectPanel, "panel NAME"},
};

}  // namespace

// The limit is tested before a character is added, so an escape begun just below it can overrun it
// by up to three bytes.
std::string echoed(std::string_view text, size_t limit) {
    std::string out;
    size_t i = 0;
    for (; i < text.size() && out.size() < limit; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative, count as control characters
        // and index `hex` out of range.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else
            out += static_cast<char>(c);
    }
    // Reaching the end of the text means nothing was dropped, even when `out` is exactly at the
    // limit.
    if (i == text.size()) return out;
    // Never cut inside a UTF-8 sequence: those bytes were copied as they are.
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && !out.empty()) --i, out.pop_back();
    return out + "... (cut: " + std::to_string(text.size()) + " bytes in all)";
}

bool parseScriptLine(std::string_view line, ScriptCommand &command, std::string &error) {
    // Clears what an earlier line left, and makes Blank the answer for empty and comment lines.
    command = ScriptCommand{};
    std::string_view rest = trimmed(line);
    if (rest.empty() || rest.front() == '#') return true;
    std::string_view name = word(rest);
    const Syntax *syntax = nullptr;
    for (const auto &s : kCommands)
        if (name == s.name) syntax = &s;
    if (!syntax) {
        error = "unknown command " + quoted(name) + " (set, commit, tick, close, event, expect or panel)";
        return false;
    }
    command.op = syntax->op;
    auto usage = [&] {
        error = std::string("usage: ") + syntax->usage;
        return false;
    };
    switch (command.op) {
    case ScriptCommand::Op::Close:
        if (!rest.empty()) return usage();
        break;
    case ScriptCommand::Op::Commit:
    case ScriptCommand::Op::Tick:
    case ScriptCommand::Op::SelectPanel:
        command.target = word(rest);
        if (command.target.empty() || !rest.empty()) return usage();
        break;
    case ScriptCommand::Op::Set:
    case ScriptCommand::Op::Expect:
        command.target = word(rest);
        if (command.target.empty()) return usage();
        // The value may be empty or contain spaces and '#', since a comment is recognised at the
        // start of a line alone.
        command.value = rest;
        break;
    case ScriptCommand::Op::Event: {
        command.target = word(rest);
        std::string_view code = word(rest);
        if (command.target.empty() || code.empty() || !rest.empty()) return usage();
        if (!integer(code, command.code)) {
            error = "event code " + quoted(code) + " is not a whole number";
            return false;
        }
        // The word "panel" is taken here before controls are looked up, so a control of that name
        // has to be addressed by its id.
        if (command.target == "panel") command.op = ScriptCommand::Op::PanelEvent;
        break;
    }
    case ScriptCommand::Op::Blank:
    case ScriptCommand::Op::PanelEvent:
        break;
    }
    return true;
}

// `in` must refer to the stream in `owned`, or to one that outlives the view when `owned` is null.
ScriptView::ScriptView(ViewHost &host, std::istream &in, std::unique_ptr<std::istream> owned, std::string source,
                       Diagnostics diagnostics)
    : host_(host), owned_(std::move(owned)), in_(in), source_(std::move(source)), diagnostics_(std::move(diagnostics)) {
}

// The panel picked by the script wins while it is displayed; otherwise the last one in the host's
// list is used. The choice is not cleared, so it applies again if that handle reappears.
int ScriptView::currentPanel() const {
    std::vector<int> shown = host_.displayedPanels();
    for (int h : shown)
        if (h == selected_) return h;
    return shown.empty() ? 0 : shown.back();
}

bool ScriptView::execute(const ScriptCommand &command, std::string_view text, std::string &error) {
    using Op = ScriptCommand::Op;
    if (command.op == Op::Blank) return true;
    if (command.op == Op::SelectPanel) {
        int id = 0;
        // A name or an id matches, and the first displayed panel that fits is taken. On failure
        // the earlier selection stays.
        bool byId = integer(command.target, id);
        for (int h : host_.displayedPanels()) {
            const Panel *p = host_.panel(h);
            if (p && (p->def.name == command.target || (byId && p->def.id == id))) {
                selected_ = h;
                return true;
            }
        }
        error = "no displayed panel is called " + echoed(command.target);
        return false;
    }
    // Looked up anew for every command, since the one before may have changed which panels are
    // displayed.
    int handle = currentPanel();
    const Panel *p = host_.panel(handle);
    if (!p) {
        error = "no panel is displayed";
        return false;
    }
    if (command.op == Op::Close) return host_.panelEvent(handle, EVENT_CLOSE), true;
    if (command.op == Op::PanelEvent) return host_.panelEvent(handle, command.code), true;

    int index = p->indexOfName(command.target);
    int id = 0;
    // Names come first: a control named "12" hides one whose id is 12.
    if (index < 0 && integer(command.target, id)) index = p->indexOfId(id);
    if (index < 0) {
        error = "panel " + p->def.name + " has no control " + echoed(command.target);
        return false;
    }
    const ControlDef &c = p->def.controls[index];
    switch (command.op) {
    case Op::Set:
        // Enters the value without sending EVENT_COMMIT; a script does that with a separate commit
        // line.
        if (!host_.enter(handle, index, command.value, error)) {
            error = "set " + c.name + ": " + error;
            return false;
        }
        return true;
    case Op::Commit:
        host_.controlEvent(handle, index, EVENT_COMMIT);
        return true;
    // Timers tick only when the script says so, so that a run does the
    // same every time.
    case Op::Tick:
        if (c.kind != Kind::Timer) {
            error = "tick " + c.name + ": not a timer";
            return false;
        }
        host_.tick(handle, index);
        return true;
    case Op::Event:
        host_.controlEvent(handle, index, command.code);
        return true;
    case Op::Expect:
        // A table is expected one row at a time, a plot by its series.
        if (c.type == ValueType::None && c.kind != Kind::Table && c.kind != Kind::Plot) {
            error = "expect " + c.name + ": a " + kindName(c.kind) + " holds no value";
            return false;
        }
        if (!shownMatches(c, p->values[index], command.value)) {
            error = "expect failed: " + quoted(trimmed(text)) + ": expected " + quoted(command.value) + ", shown " +
                    quoted(host_.shown(handle, index));
            return false;
        }
        return true;
    default:
        return true;
    }
}

// Reads the stream buffer directly and drops the newline. Text before the end of input counts as a
// last line even without a newline; false means nothing was left.
bool ScriptView::nextLine(std::string &text, bool &tooLong) {
    text.clear();
    tooLong = false;
    std::streambuf *in = in_.rdbuf();
    for (;;) {
        int c = in ? in->sbumpc() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::eof()) return !text.empty();
        if (c == '\n') return true;
        // Endless input without a newline (a device, a stuck producer)
        // must not grow without bound.
        if (text.size() >= kMaxScriptLineBytes) return tooLong = true;
        text += static_cast<char>(c);
    }
}

int ScriptView::stop(const std::string &what) {
    failed_ = true;
    // What came from the script was cut and escaped where it was quoted;
    // this keeps the whole line short and free of control characters.
    if (diagnostics_) diagnostics_(echoed(what, 8 * kMaxEchoBytes));
    return QUORN_ERR_SCRIPT;
}

int ScriptView::run() {
    started_ = true;
    std::string text;
    bool tooLong = false;
    while (nextLine(text, tooLong)) {
        ++line_;
        if (tooLong)
            return stop(source_ + ":" + std::to_string(line_) + ": the line is longer than " +
                        std::to_string(kMaxScriptLineBytes >> 20) + " MiB");
        ScriptCommand command;
        std::string error;
        if (!parseScriptLine(text, command, error) || !execute(command, text, error))
            return stop(source_ + ":" + std::to_string(line_) + ": " + error);
        int result = 0;
        // Blank lines and comments skip this check, so they never end the run.
        if (command.op != ScriptCommand::Op::Blank && host_.loopShouldEnd(result)) return result;
    }
    return stop(source_ + ": the script ended after line " + std::to_string(line_) + " but the program has not quit");
}

std::unique_ptr<ScriptView> openScript(ViewHost &host, const std::string &spec, Diagnostics diagnostics,
                                       std::string &error) {
    if (spec == "-")
        return std::make_unique<ScriptView>(host, std::cin, nullptr, "standard input", std::move(diagnostics));
    // A regular file only, read whole: a FIFO or a device could block or
    // never end (standard input is the way to stream a script).
    std::string text;
    vantelo::ReadStatus status = vantelo::readBoundedFile(spec, kMaxScriptFileBytes, text, error);
    if (status != vantelo::ReadStatus::Ok) {
        // For a missing file the reader's message is replaced by one with the system's wording;
        // other failures keep the reader's own text.
        if (status == vantelo::ReadStatus::NotFound) error = spec + ": cannot be opened: " + std::strerror(ENOENT);
        error = "the script " + error;
        return nullptr;
    }
    auto file = std::make_unique<std::istringstream>(std::move(text));
    // Taken before the call because argument order is unspecified: `file` could already be moved
    // from when `*file` is evaluated. Moving the pointer leaves the stream where it is, so the
    // reference stays valid.
    std::istream &in = *file;
    return std::make_unique<ScriptView>(host, in, std::move(file), spec, std::move(diagnostics));
}

}  // namespace quornrte
