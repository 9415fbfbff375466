// bin/velsyscfg as a test station's script runs it: real service, state in
// a scratch directory, exit statuses and standard error checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using apptest::Result;
using apptest::ScratchDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int ok = 0, serviceFailed = 1, usage = 2, noChassis = 3, refused = 4, noService = 5;

const char twoChassis[] = R"([[chassis]]
name = "Bench A"
serial = "A-1"

[[chassis]]
name = "Bench B"
serial = "B-2"
simulated = false
)";

class Tool : public ::testing::Test {
  protected:
    // Runs the tool on this test's state directory; `system` is the text of
    // a system description, or empty for the built-in system.
    Result tool(const std::vector<std::string> &args, const std::string &system = "",
                const std::string &exe = VELSYSCFG_TOOL, std::vector<std::string> env = {}) {
        fs::create_directories(scratch.path() + "/state");
        env.push_back("VELSYSCFG_STATE_DIR=" + scratch.path() + "/state");
        if (!system.empty()) env.push_back("VELSYSCFG_SYSTEM=" + scratch.write("system.toml", system));
#ifdef VANTELO_SANITIZED
        // The sanitizer runtime resolves the binding's dlopen as if made by
        // itself, without the program's RUNPATH.
        env.push_back("LD_LIBRARY_PATH=" + (fs::path(exe).parent_path().parent_path() / "lib").string());
#endif
        return apptest::run(exe, args, env, scratch.path());
    }

    // What `get` prints for the chassis's two settings.
    std::string settings(const std::vector<std::string> &extra = {}, const std::string &system = "") {
        std::vector<std::string> args{"get"};
        args.insert(args.end(), extra.begin(), extra.end());
        Result r = tool(args, system);
        EXPECT_EQ(r.exitCode, ok) << r.err;
        return r.out;
    }

    // A copy of the program in bin/ of a tree whose lib/ has the run-time
    // but no service.
    std::string treeWithoutService(const std::string &program) {
        fs::path root = fs::path(scratch.path()) / "tree";
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib");
        fs::path exe = root / "bin" / fs::path(program).filename();
        fs::copy_file(program, exe);
        fs::copy_file(QUORNRTE_LIB, root / "lib" / QUORNRTE_SONAME);
        return exe.string();
    }

    ScratchDir scratch;
};

TEST_F(Tool, ASecondProcessSeesWhatSetSaved) {
    EXPECT_EQ(settings(), "fan-mode=auto\nfan-rpm=2200\n");
    Result set = tool({"set", "fan-mode=safe-manual", "fan-rpm=3100"});
    ASSERT_EQ(set.exitCode, ok) << set.err;
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(settings(), "fan-mode=safe-manual\nfan-rpm=3100\n");
    EXPECT_EQ(settings({"fan-rpm"}), "fan-rpm=3100\n");
}

// A value the chassis refuses saves nothing, not even the valid one beside
// it, and the refusal is told in the service's own words.
TEST_F(Tool, ARefusedValueSavesNothing) {
    Result r = tool({"set", "fan-mode=safe-manual", "fan-rpm=9000"});
    EXPECT_EQ(r.exitCode, refused);
    EXPECT_THAT(r.err, HasSubstr("velsyscfg: cannot save the settings of PXIChassis1: "));
    EXPECT_THAT(r.err, HasSubstr("9000 is outside 1200 to 4800 RPM"));
    EXPECT_EQ(settings(), "fan-mode=auto\nfan-rpm=2200\n");
}

struct BadCommand {
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    const char *message;  // part of the one line on standard error
};
void PrintTo(const BadCommand &c, std::ostream *out) { *out << c.name; }

class BadCommandLine : public Tool, public ::testing::WithParamInterface<BadCommand> {};

// Refused before the service is asked: one line on standard error, nothing
// on standard output, nothing saved.
TEST_P(BadCommandLine, ExitsWithItsStatusAndChangesNothing) {
    const BadCommand &c = GetParam();
    Result r = tool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.err, StartsWith("velsyscfg: "));
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(settings(), "fan-mode=auto\nfan-rpm=2200\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    ::testing::Values(
        BadCommand{"NoCommand", {}, usage, "no command given"},
        BadCommand{"UnknownOption", {"--bogus"}, usage, "--bogus"},
        BadCommand{"UnknownCommand", {"frobnicate"}, usage, "frobnicate"},
        BadCommand{"UnknownItem", {"get", "fan-speed"}, usage, "fan-speed"},
        BadCommand{"UnknownSetting", {"set", "fan-speed=3000"}, usage, "\"fan-speed=3000\" is not a setting"},
        BadCommand{"SettingWithoutValue", {"set", "fan-rpm"}, usage, "\"fan-rpm\" is not a setting"},
        BadCommand{"NoSetting", {"set"}, usage, "setting"},
        BadCommand{"SettingTwice", {"set", "fan-rpm=3000", "fan-rpm=3100"}, usage, "given twice"},
        BadCommand{"ExportWithoutFile", {"export"}, usage, "file"},
        BadCommand{"EmptyChassisName", {"set", "--chassis", "", "fan-rpm=3000"}, usage, "--chassis: a chassis name is needed"},
        BadCommand{"RpmNotANumber", {"set", "fan-rpm=fast"}, refused, "\"fast\" is not a whole number"},
        BadCommand{"RpmNegative", {"set", "fan-mode=safe-manual", "fan-rpm=-1"}, refused, "\"-1\" is not a whole number"},
        BadCommand{"RpmTooLarge", {"set", "fan-rpm=4294967296"}, refused, "not a whole number"},
        BadCommand{"RpmTrailingText", {"set", "fan-rpm=3000rpm"}, refused, "not a whole number"},
        BadCommand{"RpmEmpty", {"set", "fan-rpm="}, refused, "not a whole number"},
        BadCommand{"UnknownFanMode", {"set", "fan-mode=turbo"}, refused, "\"turbo\" is not a fan mode"}),
    [](const auto &generated) { return std::string(generated.param.name); });

TEST_F(Tool, NoChassisIsItsOwnStatus) {
    Result list = tool({"list"}, "chassis = []\n");
    EXPECT_EQ(list.exitCode, ok) << list.err;
    EXPECT_EQ(list.out, "");
    for (std::vector<std::string> args : {std::vector<std::string>{"get"}, {"set", "fan-rpm=3000"}}) {
        Result r = tool(args, "chassis = []\n");
        EXPECT_EQ(r.exitCode, noChassis);
        EXPECT_EQ(r.err, "velsyscfg: no PXI chassis in the system\n");
    }
}

TEST_F(Tool, SeveralChassisNeedAName) {
    Result list = tool({"list"}, twoChassis);
    EXPECT_EQ(list.exitCode, ok) << list.err;
    EXPECT_EQ(list.out,
              "Bench A\tSIM-PXC8 8-Slot PXI Chassis (simulated)\tA-1\tsimulated\n"
              "Bench B\tSIM-PXC8 8-Slot PXI Chassis (simulated)\tB-2\treal\n");

    Result unnamed = tool({"set", "fan-rpm=3000"}, twoChassis);
    EXPECT_EQ(unnamed.exitCode, usage);
    EXPECT_THAT(unnamed.err, HasSubstr("choose one with --chassis: Bench A, Bench B"));

    Result unknown = tool({"get", "--chassis", "Bench C"}, twoChassis);
    EXPECT_EQ(unknown.exitCode, noChassis);
    EXPECT_THAT(unknown.err, HasSubstr("no chassis named \"Bench C\"; the system has: Bench A, Bench B"));

    Result named = tool({"set", "--chassis", "Bench B", "fan-rpm=3000"}, twoChassis);
    EXPECT_EQ(named.exitCode, ok) << named.err;
    EXPECT_EQ(settings({"--chassis", "Bench B"}, twoChassis), "fan-mode=auto\nfan-rpm=3000\n");
    EXPECT_EQ(settings({"--chassis", "Bench A"}, twoChassis), "fan-mode=auto\nfan-rpm=2200\n");
}

TEST_F(Tool, JsonForMachines) {
    Result list = tool({"list", "--json"}, twoChassis);
    ASSERT_EQ(list.exitCode, ok) << list.err;
    nlohmann::json chassis = nlohmann::json::parse(list.out);
    ASSERT_EQ(chassis.size(), 2u);
    EXPECT_EQ(chassis[1], (nlohmann::json{{"name", "Bench B"},
                                          {"model", "SIM-PXC8 8-Slot PXI Chassis (simulated)"},
                                          {"serial", "B-2"},
                                          {"simulated", false}}));

    Result get = tool({"get", "--json", "fan-mode", "fan-rpm", "status"});
    ASSERT_EQ(get.exitCode, ok) << get.err;
    nlohmann::json values = nlohmann::json::parse(get.out);
    EXPECT_EQ(values["chassis"], "PXIChassis1");
    EXPECT_EQ(values["fan-mode"], "auto");
    EXPECT_EQ(values["fan-rpm"], 2200);
    const nlohmann::json &status = values["status"];
    EXPECT_EQ(status["fan-rpm-minimum"], 1200);
    EXPECT_EQ(status["fan-rpm-maximum"], 4800);
    EXPECT_EQ(status["full-speed-active"], false);
    ASSERT_EQ(status["fans"].size(), 3u);
    EXPECT_EQ(status["fans"][0]["name"], "Fan 1 (left)");
    EXPECT_GE(status["fans"][0]["rpm"].get<int>(), 1000);
    ASSERT_EQ(status["temperatures"].size(), 3u);
    EXPECT_EQ(status["temperatures"][2]["name"], "Exhaust");
    EXPECT_EQ(status["temperatures"][2]["upper-limit"], 60.0);
}

// A sensor past its limit shows as full speed in the status.
TEST_F(Tool, StatusShowsFullSpeed) {
    const std::string hot = "[[chassis]]\nname = \"Hot\"\n\n[[chassis.temperature_sensors]]\n"
                            "name = \"Intake\"\ncelsius = 80.0\nupper_critical = 50.0\n";
    Result r = tool({"get", "status"}, hot);
    ASSERT_EQ(r.exitCode, ok) << r.err;
    EXPECT_THAT(r.out, StartsWith("full-speed-active=yes\nfan-rpm-minimum=1200\nfan-rpm-maximum=4800\n"));
    EXPECT_THAT(r.out, HasSubstr("fan[Fan 1 (left)]=5200 RPM\n"));
    EXPECT_THAT(r.out, HasSubstr("temperature[Intake]=80.0 °C (limits 0.0 to 50.0 °C)\n"));
}

TEST_F(Tool, ExportAndImportCarryTheSettings) {
    const std::string saved = scratch.path() + "/saved.toml";
    ASSERT_EQ(tool({"set", "fan-mode=safe-manual", "fan-rpm=3100"}).exitCode, ok);
    Result exported = tool({"export", saved});
    ASSERT_EQ(exported.exitCode, ok) << exported.err;
    EXPECT_THAT(apptest::readFile(saved), HasSubstr("fan_user_rpm = 3100"));

    Result again = tool({"export", saved});
    EXPECT_EQ(again.exitCode, serviceFailed);
    EXPECT_THAT(again.err, HasSubstr("overwriting was not requested"));
    EXPECT_EQ(tool({"export", "--force", saved}).exitCode, ok);

    ASSERT_EQ(tool({"set", "fan-mode=auto", "fan-rpm=2000"}).exitCode, ok);
    Result imported = tool({"import", saved});
    ASSERT_EQ(imported.exitCode, ok) << imported.err;
    EXPECT_EQ(settings(), "fan-mode=safe-manual\nfan-rpm=3100\n");

    std::string bad =
        scratch.write("bad.toml", "format = 1\n\n[[resource]]\nserial = \"SIM8C-0001\"\nfan_user_rpm = 99999\n");
    Result refusedImport = tool({"import", bad});
    EXPECT_EQ(refusedImport.exitCode, refused);
    EXPECT_THAT(refusedImport.err, HasSubstr("cannot import the configuration from " + bad + ": "));
    EXPECT_EQ(settings(), "fan-mode=safe-manual\nfan-rpm=3100\n");
}

// A file nested 63 levels deep is inside the limit of 64, so it is parsed;
// on a 64 KiB stack that must not crash the program.
struct SmallStackCase {
    const char *what;
    std::string command;
    bool asSystem;  // the deep file is the system description, not the import
    int exitCode;
};

class SmallStack : public Tool, public testing::WithParamInterface<SmallStackCase> {};

TEST_P(SmallStack, ADeepButAcceptedFileDoesNotCrash) {
#ifdef VANTELO_SANITIZED
    GTEST_SKIP() << "the sanitizers' own frames do not fit a 64 KiB stack";
#endif
    const auto &c = GetParam();
    std::string deep = "x = " + std::string(62, '[') + std::string(62, ']') + "\n";
    std::string file = scratch.write("deep.toml", c.asSystem ? deep : "format = 1\n" + deep);
    Result r = tool({"-c", "ulimit -s 64 && exec '" VELSYSCFG_TOOL "' " + c.command + " " + (c.asSystem ? "" : file)},
                    c.asSystem ? deep : "", "/bin/sh");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.err, HasSubstr("unknown key "));
}

INSTANTIATE_TEST_SUITE_P(Cases, SmallStack,
                         testing::Values(SmallStackCase{"Import", "import", false, refused},
                                         SmallStackCase{"SystemDescription", "list", true, serviceFailed}),
                         [](const auto &i) { return std::string(i.param.what); });

// C1 controls reach a terminal as surely as C0 ones: neither comes through,
// in the service's texts or in the command-line parser's echo of arguments.
TEST_F(Tool, ControlCharactersNeverReachTheTerminal) {
    Result r = tool({"list"}, "[[chassis]]\nname = \"A\"\nserial = \"A-1\"\n"
                              "properties = { ProductName = \"Model \\u009b2J\\u001b[5m X\" }\n");
    EXPECT_EQ(r.exitCode, ok) << r.err;
    EXPECT_THAT(r.out, HasSubstr("A\tModel  2J [5m X\tA-1"));
    Result bad = tool({"get", "\x1b[2J\xc2\x9b" "5m"});
    EXPECT_EQ(bad.exitCode, usage);
    EXPECT_EQ(bad.err.find('\x1b'), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("\xc2\x9b"), std::string::npos) << bad.err;
    EXPECT_THAT(bad.err, HasSubstr("\\x1b[2J\\xc2\\x9b5m"));
}

TEST_F(Tool, ABrokenSystemDescriptionIsAServiceFailure) {
    Result r = tool({"list"}, "[[chassis]]\ncolour = \"red\"\n");
    EXPECT_EQ(r.exitCode, serviceFailed);
    EXPECT_THAT(r.err, HasSubstr("velsyscfg: cannot open a session with the service: The system description could not be read"));
}

// Output that cannot be written (a full disk) is a failure, never a success
// with a short or empty file.
TEST_F(Tool, OutputThatCannotBeWrittenFails) {
    for (const char *command : {"list", "list --json", "get", "get --json status", "--version"}) {
        SCOPED_TRACE(command);
        Result r = tool({"-c", std::string("exec '" VELSYSCFG_TOOL "' ") + command + " >/dev/full"}, "", "/bin/sh");
        EXPECT_EQ(r.exitCode, serviceFailed);
        EXPECT_THAT(r.err, StartsWith("velsyscfg: cannot write the output: "));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Every handle the tool opened is given back, on success and on failure.
TEST_F(Tool, LeavesNoHandleOpen) {
    for (std::vector<std::string> args : {std::vector<std::string>{"get", "status"}, {"set", "fan-rpm=1"}}) {
        std::string report = scratch.path() + "/resources.txt";
        tool(args, "", VELSYSCFG_TOOL, {"QUORN_RESOURCES=" + report});
        EXPECT_EQ(apptest::readFile(report), "# 0 resources still recorded\n");
    }
}

// --version of both programs says which service library answers: the one
// beside the program, or none in a tree without one, where the tool's
// commands fail with the no-service status.
struct VersionCase {
    const char *name;
    const char *exe;
    const char *firstLine;
};
void PrintTo(const VersionCase &c, std::ostream *out) { *out << c.name; }
class Version : public Tool, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(Version, NamesTheServiceLibrary) {
    Result here = tool({"--version"}, "", GetParam().exe);
    EXPECT_EQ(here.exitCode, ok);
    EXPECT_THAT(here.out, HasSubstr(std::string(GetParam().firstLine) + "\nservice library: " +
                                    fs::canonical(VELSYSCFG_LIB).parent_path().string() + "/libvelsyscfg.so.1\n"));
    EXPECT_EQ(here.err, "");

    Result none = tool({"--version"}, "", treeWithoutService(GetParam().exe));
    EXPECT_EQ(none.exitCode, ok);
    EXPECT_THAT(none.out, HasSubstr(std::string(GetParam().firstLine) + "\nservice library: none"));
}
INSTANTIATE_TEST_SUITE_P(
    Programs, Version,
    ::testing::Values(VersionCase{"Tool", VELSYSCFG_TOOL, "velsyscfg " VANTELO_VERSION_TEXT},
                      VersionCase{"Panel", VANTELO_EXE, "Vantelo " VANTELO_VERSION_TEXT}),
    [](const auto &generated) { return std::string(generated.param.name); });

TEST_F(Tool, WithoutAServiceLibraryCommandsFailWithTheirStatus) {
    Result get = tool({"get"}, "", treeWithoutService(VELSYSCFG_TOOL));
    EXPECT_EQ(get.exitCode, noService);
    EXPECT_THAT(get.err, HasSubstr("velsyscfg: cannot open a session with the service: The system-configuration "
                                   "library is not installed or cannot be loaded."));
}

TEST_F(Tool, CompletionOffersCommandsSettingsAndChassisNames) {
    auto complete = [&](const std::string &line, const std::string &system = twoChassis) {
        std::string script = "source '" VELSYSCFG_COMPLETION "'\nPATH='" +
                             fs::path(VELSYSCFG_TOOL).parent_path().string() + "':$PATH\n" +
                             "COMP_WORDS=(" + line + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                             "_velsyscfg\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        return tool({"-c", script}, system, "/bin/bash").out;
    };
    EXPECT_EQ(complete("velsyscfg g"), "get\n");
    EXPECT_EQ(complete("velsyscfg set fan-mode="), "fan-mode=auto\nfan-mode=safe-manual\n");
    // A chassis name is one word on the command line, however it is spelled
    // so far: the completion is quoted as the shell needs it.
    struct Case {
        const char *line, *offered;
    } names[] = {
        {"velsyscfg get --chassis ''", "Bench\\ A\nBench\\ B\n"},
        {"velsyscfg get --chassis Be", "Bench\\ A\nBench\\ B\n"},
        {"velsyscfg get --chassis 'Bench\\ B'", "Bench\\ B\n"},
        {"velsyscfg set --chassis '\"Bench A'", "Bench A\n"},  // the shell closes the quote
        {"velsyscfg get --chassis Nope", "\n"},
    };
    for (const Case &c : names) EXPECT_EQ(complete(c.line), c.offered) << c.line;
    // A name is offered as text, never expanded by the shell that completes it.
    std::string planted = scratch.path() + "/planted";
    std::string hostile = "[[chassis]]\nname = \"X$(touch " + planted + ")`touch " + planted + "`\"\n";
    EXPECT_EQ(complete("velsyscfg get --chassis X", hostile),
              "X\\$\\(touch\\ " + planted + "\\)\\`touch\\ " + planted + "\\`\n");
    EXPECT_FALSE(fs::exists(planted));
    // A file name with a space is one name.
    std::string file = scratch.write("my settings.toml", "");
    EXPECT_EQ(complete("velsyscfg import " + scratch.path() + "/my"), file + "\n");
    EXPECT_EQ(complete("velsyscfg export --force " + scratch.path() + "/my"), file + "\n");
}

}  // namespace
