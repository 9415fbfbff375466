/*
 * Turns the environment and the command line into a Settings, and writes the help, all from one
 * table of rows. parseOptions applies the variables first and the arguments second, so a later
 * source simply overwrites an earlier one, and both passes hand each stored value to valueAllowed.
 * asksForScript reads the same inputs on its own, without the table and without errors, so it has
 * an answer even where parseOptions gave up.
 */
#include "options.hpp"

#include <cstring>
#include <string_view>

#include "vantelo/terminal_text.hpp"
#include "view_table.hpp"

namespace quornrte {
namespace {

// One row per option; the help text and the parser both read it.
struct OptionRow {
    const char *name;
    const char *variable;        // the environment variable it stands for, if any
    Setting Settings::*setting;  // options that take a value
    bool Settings::*flag;        // options that take none
    const char *argument;        // null for a view's name: the view table's keys
    bool namesAView;             // the value must be a key of the view table
    const char *help;
};

// Each row has either a setting or a flag, not both and not neither. The parser relies on it: once
// a row turns out to have no flag, its setting is used unchecked.
const OptionRow kOptions[] = {
    {"view", "QUORN_VIEW", &Settings::view, nullptr, nullptr, true,
     "the view; by default a window where there is a display, else the terminal"},
    {"script", "QUORN_SCRIPT", &Settings::script, nullptr, "FILE", false,
     "drive the panel from a script file, or - for standard input"},
    {"resources", "QUORN_RESOURCES", &Settings::resources, nullptr, "FILE", false,
     "at exit, list the handles and strings still tracked (- for standard error)"},
    {"help", nullptr, nullptr, &Settings::help, nullptr, false, "show this help and exit"},
    {"version", nullptr, nullptr, &Settings::version, nullptr, false,
     "show the program's and the run-time's versions and exit"},
};

// For a view the argument is joined from the table's keys: entries "a" and "b" give "a|b".
std::string argumentOf(const OptionRow &row) {
    if (row.argument) return row.argument;
    std::string names;
    for (const ViewEntry &entry : viewTable()) names += (names.empty() ? "" : "|") + std::string(entry.name);
    return names;
}

// Writes `error` only when it returns false. The origin comes from outside and may be headed for a
// terminal, so its control characters are escaped before it is quoted.
bool valueAllowed(const OptionRow &row, const Setting &s, std::string &error) {
    if (!row.namesAView || s.value.empty() || findView(s.value)) return true;
    error = vantelo::escapeControls(s.origin) + " is not a " + row.name + ": use " + viewNames();
    return false;
}

}  // namespace

bool parseOptions(char **argv, const Environment &environment, Settings &settings, std::string &error) {
    for (const OptionRow &row : kOptions) {
        const char *value = row.variable && environment ? environment(row.variable) : nullptr;
        // A variable set to nothing counts as one that is not set, and the setting keeps what it
        // had.
        if (!row.setting || !value || !*value) continue;
        Setting &s = settings.*row.setting;
        s.value = value;
        s.origin = std::string(row.variable) + "=" + value;
        if (!valueAllowed(row, s, error)) return false;
    }
    // A null argv skips the loop, and argv[0] is tested before argv[1] is read, because an empty
    // argv ends right there.
    for (int i = argv ? 1 : 0; argv && argv[0] && argv[i]; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") break;
        // A lone "-" is too short to be an option, so it is left to the program like any word
        // without a dash.
        if (arg.size() < 2 || arg[0] != '-') continue;  // the program's own argument
        if (arg[1] != '-') {
            error = "unknown option " + vantelo::escapeControls(arg) + " (see --help)";
            return false;
        }
        std::string_view name = arg.substr(2);
        std::string_view value;
        bool hasValue = false;
        // The first '=' splits, so "--script=a=b" has the value "a=b". "--script=" has a value
        // that is empty: it is refused below and does not take the next argument instead.
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const OptionRow *row = nullptr;
        for (const OptionRow &r : kOptions)
            if (name == r.name) row = &r;
        if (!row) {
            error = "unknown option --" + vantelo::escapeControls(name) + " (see --help)";
            return false;
        }
        if (row->flag) {
            if (hasValue) {
                error = "option --" + vantelo::escapeControls(name) + " takes no value";
                return false;
            }
            settings.*row->flag = true;
            continue;
        }
        // The next argument is taken even if it begins with a dash, which lets "--script -" mean
        // standard input. The extra step keeps the loop from reading it again as an option.
        if (!hasValue && argv[i + 1]) value = argv[++i], hasValue = true;
        if (!hasValue || value.empty()) {
            error = "option --" + std::string(name) + " needs a value: --" + std::string(name) + "=" + argumentOf(*row);
            return false;
        }
        Setting &s = settings.*row->setting;
        s.value = value;
        s.origin = "--" + std::string(name) + "=" + std::string(value);
        if (!valueAllowed(*row, s, error)) return false;
    }
    return true;
}

bool asksForScript(char **argv, const Environment &environment) {
    const char *script = environment ? environment("QUORN_SCRIPT") : nullptr;
    const char *view = environment ? environment("QUORN_VIEW") : nullptr;
    if ((script && *script) || (view && std::strcmp(view, "script") == 0)) return true;
    for (int i = argv ? 1 : 0; argv && argv[0] && argv[i]; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--script" || arg.starts_with("--script=") || arg == "--view=script") return true;
        // Here the value is only looked at, not skipped; the null test covers a "--view" that
        // comes last.
        if (arg == "--view" && argv[i + 1] && std::string_view(argv[i + 1]) == "script") return true;
    }
    return false;
}

std::string usageText(const std::string &program) {
    std::string out = "Usage: " + program + " [OPTION]...\n\nOptions:\n";
    for (const OptionRow &row : kOptions) {
        std::string left = "  --" + std::string(row.name) + (row.setting ? "=" + argumentOf(row) : "");
        // Help starts at column 30, with at least one space before it: "  --script=FILE" is 15
        // characters and gets 15 spaces, while 30 or more push the help to the next line.
        if (left.size() < 30)
            left.resize(30, ' ');
        else
            left += "\n" + std::string(30, ' ');
        out += left + row.help + "\n";
        if (row.variable) out += std::string(30, ' ') + "(variable " + row.variable + ")\n";
    }
    out += "\nEach option wins over the environment variable named beside it.\n"
           "A script run exits with status 1 when an expect failed, a line was bad,\n"
           "the script ended before the program quit, or it never ran (the script\n"
           "could not be read, an option was bad, or the program ended first).\n";
    return out;
}

}  // namespace quornrte
