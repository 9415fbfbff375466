// The script driver: a view with no window whose "operator" is a text of
// commands, one a line (docs/runtime.md).
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "engine.hpp"
#include "view.hpp"

namespace quornrte {

struct ScriptCommand {
    enum class Op { Blank, Set, Commit, Tick, Close, Event, PanelEvent, Expect, SelectPanel };
    Op op = Op::Blank;
    std::string target;  // a control (name or id), or a panel for SelectPanel
    std::string value;   // the rest of the line for set and expect
    int code = 0;        // event code
};

// The process's exit status after a script run that stopped: a failed
// expect, a bad line, or an end before the program quit; and after a run
// whose script never ran, since none of its checks were made.
inline constexpr int kScriptFailedExitStatus = 1;
// The longest script line: room for the longest string a control can hold.
inline constexpr size_t kMaxScriptLineBytes = 2u << 20;
// The largest script file, read whole when the run starts.
inline constexpr size_t kMaxScriptFileBytes = 16u << 20;
// How much of the script's own text an error line shows.
inline constexpr size_t kMaxEchoBytes = 200;

// `text` as an error line may show it: control characters escaped (\t,
// \x1b), and cut after `limit` bytes, which the end of it then says.
std::string echoed(std::string_view text, size_t limit = kMaxEchoBytes);

// Splits one line; false with `error` when it is not a command.
bool parseScriptLine(std::string_view line, ScriptCommand &command, std::string &error);

class ScriptView final : public View {
  public:
    ScriptView(ViewHost &host, std::istream &in, std::unique_ptr<std::istream> owned, std::string source,
               Diagnostics diagnostics);
    const char *name() const override { return "script"; }
    int run() override;
    // No desktop to notify: an alert is a line on standard error.
    void alert(bool started, const std::string &text) override {
        if (diagnostics_) diagnostics_((started ? "alert: " : "alert ended: ") + text);
    }
    // The script stopped: a failed expect, a bad line, or it ended first.
    bool failed() const { return failed_; }
    // The event loop ran the script (or began to).
    bool started() const { return started_; }

  private:
    bool execute(const ScriptCommand &command, std::string_view text, std::string &error);
    bool nextLine(std::string &text, bool &tooLong);
    int stop(const std::string &what);
    int currentPanel() const;

    ViewHost &host_;
    std::unique_ptr<std::istream> owned_;
    std::istream &in_;
    std::string source_;
    Diagnostics diagnostics_;
    int line_ = 0;
    int selected_ = 0;
    bool failed_ = false;
    bool started_ = false;
};

// Opens QUORN_SCRIPT's value: a file, or "-" for standard input.
std::unique_ptr<ScriptView> openScript(ViewHost &host, const std::string &spec, Diagnostics diagnostics,
                                       std::string &error);

}  // namespace quornrte
