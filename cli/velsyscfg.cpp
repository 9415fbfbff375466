// velsyscfg: reads and sets the fan settings of the system's PXI chassis
// from a shell, for test stations and scripts.  The command line is parsed
// by CLI11; the service is reached through the binding layer, so the tool
// works with whichever libvelsyscfg.so.1 the system's search finds.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "remote.h"
#include "service.h"
#include "vantelo/terminal_text.hpp"
#include "velsyscfg_library.h"

namespace {

using cli::ExitStatus;
using cli::Service;
using cli::Setting;
using cli::ToolError;
using nlohmann::json;

constexpr char program[] = "velsyscfg";

// Texts from the service are shown one per line: a control character in a
// chassis name (C1 ones included) would otherwise break a line or a
// tab-separated field, or drive the terminal.
std::string printable(const std::string &text) { return vantelo::replaceControls(text, ' '); }

// Names may hold any bytes; a JSON text must be UTF-8, so bad bytes are
// replaced instead of ending the program.
void print_json(const json &value) {
    std::cout << value.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

// The fan modes by their command-line names, in both directions.
struct FanModeName {
    int32_t mode;
    const char *name;
};
constexpr FanModeName fanModeNames[] = {
    {VelSysCfgPxiFanModesAuto, "auto"},
    {VelSysCfgPxiFanModesSafeManual, "safe-manual"},
};

// A mode the tool has no name for (another service library's) is shown as
// its number, never as a guess.
std::string fan_mode_name(int32_t mode) {
    for (const FanModeName &known : fanModeNames)
        if (known.mode == mode) return known.name;
    return std::to_string(mode);
}

json fan_mode_json(int32_t mode) {
    for (const FanModeName &known : fanModeNames)
        if (known.mode == mode) return known.name;
    return mode;
}

std::string version_text() {
    std::string text = std::string(program) + " " VELSYSCFG_TOOL_VERSION "\n";
    int status = velsyscfgLoadLibrary();
    char path[4096];
    if (status >= 0 && velsyscfgLibraryPath(path, sizeof path) == 1)
        return text + "service library: " + path;
    if (status >= 0) return text + "service library: loaded, from a place the system cannot name";
    return text + "service library: none: " + cli::describe(nullptr, status);
}

// ---- The commands ----------------------------------------------------------

// Chassis whose settings cannot be read are named on standard error, one
// line each, after the others are listed; the exit status then says so.
int report_unreadable(const Service &service) {
    for (const ToolError &e : service.unreadable()) std::cerr << program << ": " << printable(e.message) << '\n';
    return service.unreadable().empty() ? cli::ExitOk : service.unreadable().front().exitStatus;
}

int list_command(bool asJson) {
    Service service;
    if (asJson) {
        json all = json::array();
        for (const cli::ChassisInfo &c : service.chassis())
            all.push_back({{"name", c.name}, {"model", c.model}, {"serial", c.serial}, {"simulated", c.simulated}});
        print_json(all);
        return report_unreadable(service);
    }
    for (const cli::ChassisInfo &c : service.chassis())
        std::cout << printable(c.name) << '\t' << printable(c.model) << '\t' << printable(c.serial) << '\t'
                  << (c.simulated ? "simulated" : "real") << '\n';
    return report_unreadable(service);
}

void print_status_text(const cli::ChassisStatus &s) {
    std::cout << "full-speed-active=" << (s.fullSpeedActive ? "yes" : "no") << '\n';
    std::cout << "fan-rpm-minimum=" << s.rpmMinimum << '\n';
    std::cout << "fan-rpm-maximum=" << s.rpmMaximum << '\n';
    for (const cli::FanReading &f : s.fans) std::cout << "fan[" << printable(f.name) << "]=" << f.rpm << " RPM\n";
    char line[160];
    for (const cli::TemperatureReading &t : s.temperatures) {
        std::snprintf(line, sizeof line, "=%.1f °C (limits %.1f to %.1f °C)\n", t.celsius, t.lowerLimit, t.upperLimit);
        std::cout << "temperature[" << printable(t.name) << "]" << line;
    }
}

json status_json(const cli::ChassisStatus &s) {
    json fans = json::array();
    for (const cli::FanReading &f : s.fans) fans.push_back({{"name", f.name}, {"rpm", f.rpm}});
    json temperatures = json::array();
    for (const cli::TemperatureReading &t : s.temperatures)
        temperatures.push_back({{"name", t.name}, {"celsius", t.celsius}, {"lower-limit", t.lowerLimit},
                                {"upper-limit", t.upperLimit}});
    return {{"full-speed-active", s.fullSpeedActive}, {"fan-rpm-minimum", s.rpmMinimum},
            {"fan-rpm-maximum", s.rpmMaximum}, {"fans", fans}, {"temperatures", temperatures}};
}

int get_command(const std::string &chassisName, std::vector<std::string> items, bool asJson) {
    if (items.empty()) items = {"fan-mode", "fan-rpm"};
    Service service;
    int chassis = service.choose(chassisName);
    json result = {{"chassis", service.chassis()[static_cast<size_t>(chassis)].name}};
    for (const std::string &item : items) {
        if (item == "fan-mode") {
            int32_t mode = service.fan_mode(chassis);
            if (asJson) result["fan-mode"] = fan_mode_json(mode);
            else std::cout << "fan-mode=" << fan_mode_name(mode) << '\n';
        } else if (item == "fan-rpm") {
            uint32_t rpm = service.fan_rpm(chassis);
            if (asJson) result["fan-rpm"] = rpm;
            else std::cout << "fan-rpm=" << rpm << '\n';
        } else {
            cli::ChassisStatus s = service.status(chassis);
            if (asJson) result["status"] = status_json(s);
            else print_status_text(s);
        }
    }
    if (asJson) print_json(result);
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
        throw ToolError{cli::ExitUsage, "\"" + printable(text) + "\" is not a setting: give fan-mode=auto|safe-manual or fan-rpm=N"};
    Setting setting{};
    if (name == "fan-mode") {
        setting.property = VelSysCfgPxiPropertyFanMode;
        for (const FanModeName &known : fanModeNames)
            if (value == known.name) {
                setting.fanMode = known.mode;
                return setting;
            }
        throw ToolError{cli::ExitRefused, "fan-mode: \"" + printable(value) + "\" is not a fan mode: give auto or safe-manual"};
    }
    setting.property = VelSysCfgPxiPropertyFanUserRpm;
    const char *end = value.data() + value.size();
    auto [stop, error] = std::from_chars(value.data(), end, setting.fanRpm);
    if (value.empty() || error != std::errc() || stop != end)
        throw ToolError{cli::ExitRefused, "fan-rpm: \"" + printable(value) + "\" is not a whole number of RPM"};
    return setting;
}

int set_command(const std::string &chassisName, const std::vector<std::string> &texts) {
    // Everything is checked before the service is asked for anything.
    std::vector<Setting> settings;
    for (const std::string &text : texts) {
        Setting setting = parse_setting(text);
        for (const Setting &earlier : settings)
            if (earlier.property == setting.property)
                throw ToolError{cli::ExitUsage, "\"" + printable(text) + "\": that setting is given twice"};
        settings.push_back(setting);
    }
    Service service;
    service.apply(service.choose(chassisName), settings);
    return cli::ExitOk;
}

int export_command(const std::string &file, bool overwrite) {
    Service service;
    service.export_configuration(file, overwrite);
    return cli::ExitOk;
}

int import_command(const std::string &file, bool replace) {
    Service service;
    service.import_configuration(file, replace);
    return cli::ExitOk;
}

const char exitStatusText[] =
    "Exit status: 0 success; 1 the service failed; 2 usage error (also: several\n"
    "chassis and no --chassis); 3 no chassis, or none of that name; 4 a value was\n"
    "refused; 5 the service library cannot be loaded.";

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

int main(int argc, char **argv) { return with_output_written(run(argc, argv)); }

namespace {

int run(int argc, char **argv) {
    CLI::App app{"Reads and sets the fan settings of the system's PXI chassis.", program};
    // At most one command; none is reported after parsing, so that an
    // unknown option is named instead of hidden behind "no command".
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", version_text, "Print the version and which service library was loaded");
    app.footer(exitStatusText);

    bool asJson = false;
    std::string chassisName;
    std::vector<std::string> items;
    std::vector<std::string> settings;
    std::string file;
    bool overwrite = false;
    bool replace = false;

    // An empty name would quietly mean "the only chassis".
    const CLI::Validator chassisNameGiven(
        [](std::string &name) { return name.empty() ? std::string("a chassis name is needed") : std::string(); },
        "NAME");

    cli::add_station_options(app);
    CLI::App *list = app.add_subcommand("list", "List the chassis: name, model, serial number, simulated or real");
    list->add_flag("--json", asJson, "Print a JSON array");

    CLI::App *get = app.add_subcommand("get", "Print settings and readings of a chassis (default: fan-mode fan-rpm)");
    get->add_option("--chassis", chassisName, "The chassis by name (needed when there are several)")
        ->check(chassisNameGiven);
    get->add_option("item", items, "fan-mode, fan-rpm or status")->check(CLI::IsMember({"fan-mode", "fan-rpm", "status"}));
    get->add_flag("--json", asJson, "Print a JSON object");

    CLI::App *set = app.add_subcommand("set", "Write settings of a chassis and save them at once: all or none");
    set->add_option("--chassis", chassisName, "The chassis by name (needed when there are several)")
        ->check(chassisNameGiven);
    set->add_option("setting", settings, "fan-mode=auto|safe-manual, fan-rpm=N")->required();

    CLI::App *exportCommand = app.add_subcommand("export", "Write the saved settings of every chassis to a file");
    exportCommand->add_option("file", file, "The file to write")->required();
    exportCommand->add_flag("--force", overwrite, "Replace the file if it exists");

    CLI::App *importCommand = app.add_subcommand("import", "Apply a file written by export: all entries or none");
    importCommand->add_option("file", file, "The file to read")->required();
    importCommand->add_flag("--replace", replace, "Also reset the settings the file leaves out");

    cli::add_station_commands(app);

    try {
        app.parse(argc, argv);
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
        if (list->parsed()) return list_command(asJson);
        if (get->parsed()) return get_command(chassisName, items, asJson);
        if (set->parsed()) return set_command(chassisName, settings);
        if (exportCommand->parsed()) return export_command(file, overwrite);
        if (importCommand->parsed()) return import_command(file, replace);
    } catch (const ToolError &error) {
        std::cout.flush();
        std::cerr << program << ": " << printable(error.message) << '\n';
        return error.exitStatus;
    } catch (const std::exception &error) {
        std::cerr << program << ": " << printable(error.what()) << '\n';
        return cli::ExitServiceFailed;
    }
    std::cerr << program << ": no command given: list, get, set, export or import\nRun '" << program
              << " --help' for usage.\n";
    return cli::ExitUsage;
}

}  // namespace
