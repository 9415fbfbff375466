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

// Splits one line; false with `error` when it is not a command.
bool parseScriptLine(std::string_view line, ScriptCommand &command, std::string &error);

class ScriptView final : public View {
public:
    ScriptView(ViewHost &host, std::istream &in, std::unique_ptr<std::istream> owned, std::string source,
               Diagnostics diagnostics);
    const char *name() const override { return "script"; }
    int run() override;

private:
    bool execute(const ScriptCommand &command, std::string_view text, std::string &error);
    int currentPanel() const;

    ViewHost &host_;
    std::unique_ptr<std::istream> owned_;
    std::istream &in_;
    std::string source_;
    Diagnostics diagnostics_;
    int line_ = 0;
    int selected_ = 0;
};

// Opens QUORN_SCRIPT's value: a file, or "-" for standard input.
std::unique_ptr<ScriptView> openScript(ViewHost &host, const std::string &spec, Diagnostics diagnostics,
                                       std::string &error);

}  // namespace quornrte
