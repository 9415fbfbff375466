// velsyscfg: reads and sets the fan settings of the system's PXI chassis
// from a shell, for test stations, scripts and lab logs.  The command line
// is parsed by CLI11; the service is reached through the binding layer
// without the GUI run-time, so a failure is one line of the tool's own, and
// the tool works with whichever libvelsyscfg.so.1 the system's search finds.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "configuration.h"
#include "os.h"
#include "output.h"
#include "readings.h"
#include "remote.h"
#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include "vantelo/win32_text.hpp"
#endif

#include "service.h"
#include "vantelo/terminal_text.hpp"
#include "velsyscfg_library.h"
#include "watch.h"

namespace {

using cli::ExitStatus;
using cli::printable;
using cli::Service;
using cli::Setting;
using cli::ToolError;
using nlohmann::json;

constexpr char program[] = "velsyscfg";

std::string version_text() {
    std::string text = std::string(program) + " " VELSYSCFG_TOOL_VERSION "\n";
    int status = velsyscfgLoadLibrary();
    char path[4096];
    std::string simulator = velsyscfgLibraryIsSimulator() == 1 ? VANTELO_SIMULATOR_NOTE : "";
    if (status >= 0 && velsyscfgLibraryPath(path, sizeof path) == 1)
        return text + "service library: " + path + simulator;
    if (status >= 0) return text + "service library: loaded, from a place the system cannot name" + simulator;
    return text + "service library: none: " + cli::describe(nullptr, status);
}

// What the commands that read chassis are given: which chassis, and how to
// print.
struct Options {
    std::string chassis;
    bool all = false;
    bool asJson = false;
    std::string format = "text";
};

// The services the tool speaks to: the local one.  `--all` covers every
// chassis of each; a command for several systems adds its sessions here.
std::vector<std::unique_ptr<Service>> open_services(const Options &o) {
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(std::make_unique<Service>(o.all ? std::string() : o.chassis));
    return services;
}

// The chassis a command acts on: every one with --all, else the one named
// or the only one.
std::vector<int> chosen(const Service &service, const Options &o) {
    if (!o.all) return {service.choose(o.chassis)};
    if (service.chassis().empty()) throw ToolError{cli::ExitNoChassis, "no PXI chassis in the system"};
    std::vector<int> all;
    for (size_t i = 0; i < service.chassis().size(); ++i) all.push_back(static_cast<int>(i));
    return all;
}

// ---- The commands ----------------------------------------------------------

// Chassis whose settings cannot be read are named on standard error, one
// line each, after the others are listed; the exit status then says so.
int report_unreadable(const Service &service) {
    for (const ToolError &e : service.unreadable()) std::cerr << program << ": " << printable(e.message) << '\n';
    return service.unreadable().empty() ? cli::ExitOk : service.unreadable().front().exitStatus;
}

int list_command(const Options &o, bool print0) {
    int status = cli::ExitOk;
    for (auto &service : open_services(o)) {
        if (print0) {
            // Names only, each ended by a NUL byte: a name may hold any other byte.
            for (const cli::ChassisInfo &c : service->chassis()) std::cout << c.name << '\0';
        } else if (o.asJson) {
            json all = json::array();
            for (const cli::ChassisInfo &c : service->chassis())
                all.push_back({{"name", c.name}, {"model", c.model}, {"serial", c.serial}, {"simulated", c.simulated}});
            std::cout << cli::json_text(all, 2) << '\n';
        } else {
            // One write a chassis: a large system has thousands.
            std::string line;
            for (const cli::ChassisInfo &c : service->chassis()) {
                line.clear();
                cli::append_printable(line, c.name);
                line += '\t';
                cli::append_printable(line, c.model);
                line += '\t';
                cli::append_printable(line, c.serial);
                line.append(c.simulated ? "\tsimulated\n" : "\treal\n");
                std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
            }
        }
        if (int unreadable = report_unreadable(*service); unreadable != cli::ExitOk) status = unreadable;
    }
    return status;
}

void print_text(const cli::ChassisView &v) {
    if (v.hasFanMode) std::cout << "fan-mode=" << cli::fan_mode_name(v.fanMode) << '\n';
    if (v.hasFanRpm) std::cout << "fan-rpm=" << v.fanRpm << '\n';
    if (!v.hasStatus) return;
    const cli::ChassisStatus &s = v.status;
    std::cout << "full-speed-active=" << (s.fullSpeedActive ? "yes" : "no") << '\n';
    std::cout << "fan-rpm-minimum=" << s.rpmMinimum << '\n';
    std::cout << "fan-rpm-maximum=" << s.rpmMaximum << '\n';
    for (const cli::FanReading &f : s.fans) {
        cli::FanHealth h = cli::judge_fan(f, s);
        std::cout << "fan[" << printable(f.name) << "]=" << f.rpm << " RPM health=" << h.health
                  << " limit=" << h.stallBelow << '\n';
    }
    char line[200];
    for (const cli::TemperatureReading &t : s.temperatures) {
        cli::TemperatureState judged = cli::judge_temperature(t);
        std::snprintf(line, sizeof line, "=%.1f °C (limits %.1f to %.1f °C) state=%s limit=%.1f\n", t.celsius,
                      t.lowerLimit, t.upperLimit, judged.state, judged.limit);
        std::cout << "temperature[" << printable(t.name) << "]" << line;
    }
}

// get and status: each chassis chosen, in the format asked for.  Without
// --all the JSON is one object and the text names no chassis, as scripts
// written for one chassis expect.
int show_command(const Options &o, std::vector<std::string> items) {
    if (items.empty()) items = {"fan-mode", "fan-rpm"};
    std::string format = o.asJson ? "json" : o.format;
    std::vector<cli::ChassisView> views;
    for (auto &service : open_services(o))
        for (int chassis : chosen(*service, o)) {
            cli::ChassisView v;
            v.chassis = service->chassis()[static_cast<size_t>(chassis)].name;
            for (const std::string &item : items) {
                if (item == "fan-mode") {
                    v.hasFanMode = true;
                    v.fanMode = service->fan_mode(chassis);
                } else if (item == "fan-rpm") {
                    v.hasFanRpm = true;
                    v.fanRpm = service->fan_rpm(chassis);
                } else {
                    v.hasStatus = true;
                    v.status = service->status(chassis);
                }
            }
            views.push_back(std::move(v));
        }
    if (format == "json") {
        json all = json::array();
        for (const cli::ChassisView &v : views) all.push_back(cli::json_of(v));
        std::cout << cli::json_text(o.all ? all : all.at(0), 2) << '\n';
    } else if (format == "csv") {
        cli::write_csv_header(std::cout, false);
        for (const cli::ChassisView &v : views) cli::write_csv(std::cout, cli::rows_of(v));
    } else {
        for (size_t i = 0; i < views.size(); ++i) {
            if (o.all) std::cout << (i ? "\n" : "") << "chassis=" << printable(views[i].chassis) << '\n';
            print_text(views[i]);
        }
    }
    return cli::ExitOk;
}

// One NAME=VALUE of the set command.  A name the tool does not know is a
// usage error; a value it cannot take is a refused value, as is one that
// the service refuses later.
Setting parse_setting(const std::string &text) {
    std::string::size_type equals = text.find('=');
    std::string name = text.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    if (equals == std::string::npos || (name != "fan-mode" && name != "fan-rpm"))
        throw ToolError{cli::ExitUsage,
                        "\"" + printable(text) + "\" is not a setting: give fan-mode=auto|safe-manual or fan-rpm=N"};
    Setting setting{};
    if (name == "fan-mode") {
        setting.property = VelSysCfgPxiPropertyFanMode;
        if (cli::fan_mode_from_name(value, setting.fanMode)) return setting;
        throw ToolError{cli::ExitRefused,
                        "fan-mode: \"" + printable(value) + "\" is not a fan mode: give auto or safe-manual"};
    }
    setting.property = VelSysCfgPxiPropertyFanUserRpm;
    const char *end = value.data() + value.size();
    auto [stop, error] = std::from_chars(value.data(), end, setting.fanRpm);
    if (value.empty() || error != std::errc() || stop != end)
        throw ToolError{cli::ExitRefused, "fan-rpm: \"" + printable(value) + "\" is not a whole number of RPM"};
    return setting;
}

int set_command(const Options &o, const std::vector<std::string> &texts) {
    // Everything is checked before the service is asked for anything.
    std::vector<Setting> settings;
    for (const std::string &text : texts) {
        Setting setting = parse_setting(text);
        for (const Setting &earlier : settings)
            if (earlier.property == setting.property)
                throw ToolError{cli::ExitUsage, "\"" + printable(text) + "\": that setting is given twice"};
        settings.push_back(setting);
    }
    auto services = open_services(o);
    services.front()->apply(services.front()->choose(o.chassis), settings);
    return cli::ExitOk;
}

const char exitStatusText[] = "Exit status: 0 success (watch: also when stopped by Ctrl-C or SIGTERM); 1 the\n"
                              "service failed; 2 usage error (also: several chassis and no --chassis);\n"
                              "3 no chassis, or none of that name; 4 a value was refused; 5 the service\n"
                              "library cannot be loaded.";

// Output that cannot be written (a full disk, a closed descriptor) fails
// the run: a caller must not take a short or empty file for the answer.
int with_output_written(int status) {
    errno = 0;
    std::cout.flush();
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
    if (!failed) return status;
    int error = errno;
    std::cerr << program << ": cannot write the output: " << (error ? std::strerror(error) : "write error") << '\n';
    return status == cli::ExitOk ? cli::ExitServiceFailed : status;
}

int run(int argc, char **argv);

}  // namespace

// The run-time's resource report, when asked for, needs the run-time: then
// it is loaded for its tracking, and its reports stay unused.
static int run_tool(int argc, char **argv) {
    cli::os::keep_freed_memory();
    const char *resources = std::getenv("QUORN_RESOURCES");
    bool withRuntime = resources != nullptr && *resources != '\0';
    if (withRuntime)
        cli::os::load_runtime_beside_program();
    else
        velsyscfgWithoutRuntime();
    int status = with_output_written(run(argc, argv));
    // A remote station's login is ended when the service is taken apart:
    // it must not be left open on the station.
    if (withRuntime || cli::using_a_station()) return status;
    // Every handle is closed and the output written: what the service built
    // for this process (all of a large system's chassis) need not be taken
    // apart piece by piece at exit.
    std::fflush(nullptr);
    std::_Exit(status);
}

#if defined(_WIN32)
// Windows hands main its arguments in the ANSI code page, which has no room
// for most letters: a file named in them would be another file.  The wide
// command line, in UTF-8, is what the service takes file names in.
int main() {
    int argc = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wide) return cli::ExitUsage;
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i) texts.push_back(vantelo::win32::utf8(wide[i]));
    LocalFree(wide);
    std::vector<char *> argv;
    for (std::string &t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    return run_tool(argc, argv.data());
}
#else
int main(int argc, char **argv) { return run_tool(argc, argv); }
#endif

namespace {

int run(int argc, char **argv) {
    CLI::App app{"Reads and sets the fan settings of the system's PXI chassis.", program};
    // At most one command; none is reported after parsing, so that an
    // unknown option is named instead of hidden behind "no command".
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", version_text, "Print the version and which service library was loaded");
    app.footer(exitStatusText);

    Options o;
    std::vector<std::string> items;
    std::vector<std::string> settings;
    std::string file;
    bool overwrite = false;
    cli::ImportRequest import;
    cli::WatchOptions watch;

    // An empty name would quietly mean "the only chassis".
    const CLI::Validator chassisNameGiven(
        [](std::string &name) { return name.empty() ? std::string("a chassis name is needed") : std::string(); },
        "NAME");
    // Which chassis, in a group of its own in --help; options that choose
    // what to reach go into such groups.
    auto chassis_option = [&](CLI::App *command, bool withAll) {
        CLI::Option_group *which = command->add_option_group("Chassis");
        CLI::Option *name =
            which->add_option("--chassis", o.chassis, "The chassis by name (needed when there are several)")
                ->check(chassisNameGiven);
        if (withAll) which->add_flag("--all", o.all, "Every chassis")->excludes(name);
    };

    // --target, --user and the password reach every command.
    cli::add_station_options(app);
    const char *formats = "text, csv or json";
    bool print0 = false;
    // The commands, one row each: the name, what it does, its options, and
    // what runs it.  Only the command named on the line gets its options:
    // building every option of every command costs more than the rest of a
    // quick `get`.  --help of a command builds that command's too.
    struct Command {
        const char *name;
        const char *description;
        std::function<void(CLI::App *)> options;
        std::function<int()> run;
    };
    const Command commands[] = {
        {"list", "List the chassis: name, model, serial number, simulated or real",
         [&](CLI::App *c) {
             CLI::Option *asJson = c->add_flag("--json", o.asJson, "Print a JSON array");
             c->add_flag("--print0", print0, "Print the names only, each ended by a NUL byte")->excludes(asJson);
         },
         [&] { return list_command(o, print0); }},
        {"get", "Print settings and readings of chassis (default: fan-mode fan-rpm)",
         [&](CLI::App *c) {
             chassis_option(c, true);
             c->add_option("item", items, "fan-mode, fan-rpm or status")
                 ->check(CLI::IsMember({"fan-mode", "fan-rpm", "status"}));
             c->add_flag("--json", o.asJson, "Print JSON: an object, an array of them with --all");
             c->add_option("--format", o.format, formats)->check(CLI::IsMember({"text", "csv", "json"}));
         },
         [&] { return show_command(o, items); }},
        {"status", "Print the readings of chassis, each judged: the same as get status",
         [&](CLI::App *c) {
             chassis_option(c, true);
             c->add_flag("--json", o.asJson, "Print JSON: an object, an array of them with --all");
             c->add_option("--format", o.format, formats)->check(CLI::IsMember({"text", "csv", "json"}));
         },
         [&] { return show_command(o, {"status"}); }},
        {"set", "Write settings of a chassis and save them at once: all or none",
         [&](CLI::App *c) {
             chassis_option(c, false);
             c->add_option("setting", settings, "fan-mode=auto|safe-manual, fan-rpm=N")->required();
         },
         [&] { return set_command(o, settings); }},
        {"watch", "Print the readings of every chassis again and again, with the time",
         [&](CLI::App *c) {
             c->add_option("--chassis", watch.chassis, "Only this chassis")->check(chassisNameGiven);
             c->add_option("--interval", watch.interval, "Seconds between readings (default 2)")
                 ->check(CLI::Range(0.01, 86400.0));
             c->add_option("--count", watch.count, "Stop after this many readings (default: until Ctrl-C)")
                 ->check(CLI::Range(1L, 1000000000L));
             c->add_option("--format", watch.format, "table, csv or jsonl (default table)")
                 ->check(CLI::IsMember({"table", "csv", "jsonl"}));
         },
         [&] { return cli::watch_command(watch); }},
        {"export", "Write the saved settings of every chassis to a file, or - for standard output",
         [&](CLI::App *c) {
             c->add_option("file", file, "The file to write, - for standard output")->required();
             c->add_flag("--force", overwrite, "Replace the file if it exists");
         },
         [&] {
             Service service;
             cli::export_configuration(service, file, overwrite);
             return int{cli::ExitOk};
         }},
        {"import", "Apply a file written by export: all entries or none",
         [&](CLI::App *c) {
             c->add_option("file", import.file, "The file to read, - for standard input")->required();
             c->add_flag("--replace", import.replace, "Also reset the settings the file leaves out");
             CLI::Option *to = c->add_option("--to", import.to, "Apply the file's one chassis to this chassis")
                                   ->check(chassisNameGiven);
             c->add_flag("--by-model", import.byModel, "Apply the file's one chassis to every chassis of its model")
                 ->excludes(to);
             c->add_option("--from", import.from,
                           "With --to or --by-model: the entry, by name or serial, of a file of several")
                 ->check(chassisNameGiven);
         },
         [&] {
             Service service;
             cli::import_configuration(service, import);
             return int{cli::ExitOk};
         }},
    };
    const char *named = argc > 1 ? argv[1] : "";
    bool known = std::any_of(std::begin(commands), std::end(commands),
                             [&](const Command &c) { return std::strcmp(c.name, named) == 0; });
    std::vector<std::pair<CLI::App *, const Command *>> made;
    for (const Command &c : commands) {
        CLI::App *command = app.add_subcommand(c.name, c.description);
        // An option that every command takes is added here, beside its own.
        if (!known || std::strcmp(c.name, named) == 0) c.options(command);
        made.emplace_back(command, &c);
    }

    cli::add_station_commands(app);

    try {
        app.parse(argc, argv);
        if (!import.from.empty() && import.to.empty() && !import.byModel)
            throw CLI::ValidationError("--from", "needs --to or --by-model");
        // A value printed twice would read as two readings.
        for (size_t i = 0; i < items.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (items[i] == items[j]) throw CLI::ValidationError("item", items[i] + " is named twice");
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        // The parser's message quotes the user's own arguments.
        std::cerr << program << ": " << vantelo::escapeControls(e.what()) << "\nRun '" << program
                  << " --help' for usage.\n";
        return cli::ExitUsage;
    }

    try {
        cli::resolve_station();
        if (int status = cli::run_station_command(); status >= 0) return status;
        for (const auto &[command, c] : made)
            if (command->parsed()) return c->run();
    } catch (const ToolError &error) {
        std::cout.flush();
        std::cerr << program << ": " << printable(error.message) << '\n';
        return error.exitStatus;
    } catch (const std::exception &error) {
        std::cerr << program << ": " << printable(error.what()) << '\n';
        return cli::ExitServiceFailed;
    }
    std::cerr << program << ": no command given: list, get, status, set, watch, export or import\nRun '" << program
              << " --help' for usage.\n";
    return cli::ExitUsage;
}

}  // namespace
