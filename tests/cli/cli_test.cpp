// bin/velsyscfg as a test station's script runs it: real service, state in
// a scratch directory, exit statuses and standard error checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "environment.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Result = test_support::Outcome;
using test_support::ScratchDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the velsyscfg program as a child process and checks what it prints, its exit status and
// what it leaves saved. A test hands arguments, and if need be the text of a system description,
// to Tool::tool, which points the child at a state directory inside the fixture's scratch
// directory and returns its output. Successive runs within one test share that directory, so a
// test sets in one process and reads back in another, often through settings(). Tables of cases
// drive the parameterised suites, some through a shell so that pipes, signals and stack limits can
// be tried. The last suites check which service library is loaded and how bash completes a line,
// at the end inside a real terminal session.
constexpr int ok = 0, serviceFailed = 1, usage = 2, noChassis = 3, refused = 4, noService = 5;

// Bench A leaves `simulated` out and is listed as simulated, while Bench B sets it to false and is
// listed as real. Having two chassis also makes a command that needs one chassis fail unless it is
// named.
const char twoChassis[] = R"([[chassis]]
name = "Bench A"
serial = "A-1"

[[chassis]]
name = "Bench B"
serial = "B-2"
simulated = false
)";

// GoogleTest builds a new fixture object for each test, so saved settings carry over between the
// runs of one test but not from one test to the next.
class Tool : public ::testing::Test {
  protected:
    // Runs the tool on this test's state directory; `system` is the text of
    // a system description, or empty for the built-in system.
    Result tool(const std::vector<std::string> &args, const std::string &system = "",
                const std::string &exe = VELSYSCFG_TOOL, std::vector<std::string> env = {}) {
        // No error if the directory is already there, which matters because a test calls this
        // several times on the same state.
        fs::create_directories(scratch.path() + "/state");
        // `env` is a copy, so the additions made here don't reach the caller's list. Programs
        // started by a shell inherit these variables too, which is how every tool in a piped
        // command sees the same state and system.
        env.push_back("VELSYSCFG_STATE_DIR=" + scratch.path() + "/state");
        // The file is rewritten on each call that brings a description. A later call without one
        // leaves the variable unset and gets the built-in system, even though system.toml is still
        // on disk.
        if (!system.empty()) env.push_back("VELSYSCFG_SYSTEM=" + scratch.write("system.toml", system));
        test_support::addProgramLibraryDir(env, exe);
        return test_support::runIsolated(exe, args, env, scratch.path());
    }

    // What `get` prints for the chassis's two settings.
    std::string settings(const std::vector<std::string> &extra = {}, const std::string &system = "") {
        // `extra` goes straight after `get`, so it can narrow the output to one item, as
        // {"fan-rpm"} does, or choose a chassis with {"--chassis", "Bench B"}.
        std::vector<std::string> args{"get"};
        args.insert(args.end(), extra.begin(), extra.end());
        Result r = tool(args, system);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used
        // in a function that returns a string. On failure the caller's comparison still runs on
        // whatever was printed.
        EXPECT_EQ(r.exitCode, ok) << r.err;
        return r.out;
    }

    // A copy of the program in bin/ of a tree whose lib/ has the run-time
    // but no service.
    std::string treeWithoutService(const std::string &program) {
        // Copies the program rather than linking to it, so that what it looks for beside itself is
        // looked for in this tree.
        fs::path root = fs::path(scratch.path()) / "tree";
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib");
        fs::path exe = root / "bin" / fs::path(program).filename();
        // copy_file throws when the target exists, so this can be called once per test for a given
        // program.
        fs::copy_file(program, exe);
        fs::copy_file(QUORNRTE_LIB, root / "lib" / QUORNRTE_SONAME);
        return exe.string();
    }

    // Holds the state, the system description and the files a test writes, and is the working
    // directory handed to the child.
    ScratchDir scratch;
};

TEST_F(Tool, ASecondProcessSeesWhatSetSaved) {
    // These two defaults, auto and 2200, are what later tests compare with to show that nothing
    // was saved.
    EXPECT_EQ(settings(), "fan-mode=auto\nfan-rpm=2200\n");
    Result set = tool({"set", "fan-mode=safe-manual", "fan-rpm=3100"});
    ASSERT_EQ(set.exitCode, ok) << set.err;
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(settings(), "fan-mode=safe-manual\nfan-rpm=3100\n");
    // Naming one item prints that line alone, without the mode line before it.
    EXPECT_EQ(settings({"fan-rpm"}), "fan-rpm=3100\n");
}

// A value the chassis refuses saves nothing, not even the valid one beside
// it, and the refusal is told in the service's own words.
TEST_F(Tool, ARefusedValueSavesNothing) {
    // The range belongs to the chassis, 1200 to 4800, so 9000 is well formed but refused, with
    // status 4 rather than the usage status 2. Had the two settings been saved one after the
    // other, the mode would have changed before the speed failed, and the last check would read
    // safe-manual.
    Result r = tool({"set", "fan-mode=safe-manual", "fan-rpm=9000"});
    EXPECT_EQ(r.exitCode, refused);
    EXPECT_THAT(r.err, HasSubstr("velsyscfg: cannot save the settings of PXIChassis1: "));
    EXPECT_THAT(r.err, HasSubstr("9000 is outside 1200 to 4800 RPM"));
    EXPECT_EQ(settings(), "fan-mode=auto\nfan-rpm=2200\n");
}

struct BadCommand {
    // Becomes the end of the test's name through the lambda given to the instantiation, so it must
    // be unique in the suite and hold no spaces or punctuation.
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    const char *message;  // part of the one line on standard error
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadCommand. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadCommand &c, std::ostream *out) { *out << c.name; }

class BadCommandLine : public Tool, public ::testing::WithParamInterface<BadCommand> {};

// Refused before the service is asked: one line on standard error, nothing
// on standard output, nothing saved.
TEST_P(BadCommandLine, ExitsWithItsStatusAndChangesNothing) {
    const BadCommand &c = GetParam();
    Result r = tool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Scripts can tell the tool's own messages by this prefix. The case's message may stand
    // anywhere after it.
    EXPECT_THAT(r.err, StartsWith("velsyscfg: "));
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
    // Read back by a further process, so it is the saved state that is checked and not what the
    // failed run held in memory.
    EXPECT_EQ(settings(), "fan-mode=auto\nfan-rpm=2200\n");
}

// The statuses split by where the mistake lies: a command line that makes no sense gives usage, a
// known setting with an unreadable value gives refused. So `fan-rpm` without "=" is a usage error,
// while `fan-rpm=` is a setting with an empty value and is refused. 4294967296 is 2^32, one more
// than an unsigned 32-bit number can hold, so a parser that wrapped around would read it as 0.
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
        BadCommand{
            "EmptyChassisName", {"set", "--chassis", "", "fan-rpm=3000"}, usage, "--chassis: a chassis name is needed"},
        BadCommand{"RpmNotANumber", {"set", "fan-rpm=fast"}, refused, "\"fast\" is not a whole number"},
        BadCommand{
            "RpmNegative", {"set", "fan-mode=safe-manual", "fan-rpm=-1"}, refused, "\"-1\" is not a whole number"},
        BadCommand{"RpmTooLarge", {"set", "fan-rpm=4294967296"}, refused, "not a whole number"},
        BadCommand{"RpmTrailingText", {"set", "fan-rpm=3000rpm"}, refused, "not a whole number"},
        BadCommand{"RpmEmpty", {"set", "fan-rpm="}, refused, "not a whole number"},
        BadCommand{"UnknownFanMode", {"set", "fan-mode=turbo"}, refused, "\"turbo\" is not a fan mode"}),
    [](const auto &generated) { return std::string(generated.param.name); });

// What a lab asks of the tool, each as a user first tried it: the command
// (through the shell when it needs a pipe; @TOOL@ stands for the tool and
// @DIR@ for the scratch directory), the system, the exit status, a pattern
// its standard output holds, and how many lines standard error holds.
struct LabCase {
    const char *name;
    // A first argument of "-c" sends the whole case to /bin/sh, and the second is then the script.
    // Otherwise these are the tool's own arguments.
    std::vector<std::string> args;
    const char *system;
    int exitCode;
    // Searched for anywhere in the output, so a pattern meant to cover the whole of it carries ^
    // and $. "^$" asks for no output.
    const char *outPattern;
    // Counts newline characters, so a message without a final newline would not be counted.
    // Scripts that send standard error into a pipe or to standard output with 2>&1 expect 0 here.
    int errLines;
};
void PrintTo(const LabCase &c, std::ostream *out) { *out << c.name; }

// The serial OTHER-9 belongs neither to the built-in chassis, SIM8C-0001, nor to the two benches.
// A case must therefore rewrite it with sed, name a target with --to, or match by model.
const char goldenSafeManual[] = "format = 1\n\n[[resource]]\nexpert = \"vel-pxi\"\nfan_mode = \"safe-manual\"\n"
                                "fan_user_rpm = 3300\nserial = \"OTHER-9\"\n";

class Lab : public Tool, public ::testing::WithParamInterface<LabCase> {
  protected:
    Result lab(const LabCase &c) {
        // Written for every case, used or not, so that a script can count on @DIR@/golden.toml.
        scratch.write("golden.toml", goldenSafeManual);
        std::vector<std::string> args;
        // Taken by value because the placeholders are replaced in place, while the case itself
        // stays constant.
        for (std::string arg : c.args) {
            // Searches again from the start after each replacement until the token is gone, so a
            // token may occur several times in a script. This ends only because neither value
            // contains its own token. With a scratch directory /tmp/x, "@DIR@/golden.toml" becomes
            // "/tmp/x/golden.toml".
            for (auto [token, value] :
                 {std::pair<std::string, std::string>{"@TOOL@", VELSYSCFG_TOOL}, {"@DIR@", scratch.path()}})
                for (size_t at = arg.find(token); at != std::string::npos; at = arg.find(token))
                    arg.replace(at, token.size(), value);
            args.push_back(arg);
        }
        bool shell = !args.empty() && args[0] == "-c";
        // A file a command names without a directory lands in the scratch
        // directory, never in the directory the suite runs in.
        if (shell && args.size() > 1) args[1] = "cd '" + scratch.path() + "' && " + args[1];
        // The system description is passed on in either case, since it travels in the environment
        // and not on the command line.
        return tool(args, c.system, shell ? "/bin/sh" : VELSYSCFG_TOOL);
    }
};

TEST_P(Lab, DoesWhatALabNeeds) {
    const LabCase &c = GetParam();
    Result r = lab(c);
    // For a script this is the status of its last command. Cases that go on after a failing tool
    // print `rc=$?` themselves and match it in the output, which is why some expect ok here
    // although the tool was refused with 4.
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.out, ::testing::ContainsRegex(c.outPattern));
    // For a script this includes the standard error of every program in it that was not
    // redirected, so a stray complaint from sed or awk fails the case as well.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.errLines) << r.err;
    // The run-time library's name has no place in what a user reads, whether the command succeeded
    // or not.
    EXPECT_THAT(r.err, Not(HasSubstr("quornrte")));
}

// A leading "\n" in a CSV pattern requires the row to start a line and not be the first, since the
// header comes before it. In the export case `test ! -e -` proves that "-" was taken as standard
// output and not as a file name. The import case sends an export through sed, 2200 becoming 3000,
// and reads the new speed back with a separate `get`.
INSTANTIATE_TEST_SUITE_P(
    Reproductions, Lab,
    ::testing::Values(
        // Something to watch and log: timestamped rows, one per chassis and reading.
        LabCase{"WatchWritesTimestampedCsvRows",
                {"watch", "--count", "2", "--interval", "0.05", "--format", "csv"},
                "",
                ok,
                "\n[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z,PXIChassis1,fan,Fan 1 "
                "\\(left\\),[0-9]+,RPM,ok,",
                0},
        LabCase{"WatchWritesJsonLines",
                {"watch", "--count", "1", "--format", "jsonl"},
                "",
                ok,
                "\\{\"chassis\":\"PXIChassis1\",\"limit\":50\\.0,\"name\":\"Intake\",\"reading\":\"temperature\","
                "\"state\":\"ok\",\"time\":\"[0-9-]+T",
                0},
        // Every chassis at once.
        LabCase{"GetAllShowsEveryChassis",
                {"get", "--all"},
                twoChassis,
                ok,
                "chassis=Bench A\nfan-mode=auto\nfan-rpm=2200\n\nchassis=Bench B\nfan-mode=auto\nfan-rpm=2200\n",
                0},
        LabCase{"StatusAllShowsEveryChassis",
                {"status", "--all", "--format", "csv"},
                twoChassis,
                ok,
                "\nBench A,temperature,Exhaust,.*\nBench B,full-speed-active,,no,",
                0},
        // Per-sensor state and fan health.
        LabCase{"SensorsHaveAStateAndTheirLimit",
                {"get", "status"},
                "",
                ok,
                "temperature\\[Exhaust\\]=[0-9.]+ °C \\(limits 0\\.0 to 60\\.0 °C\\) state=ok limit=60\\.0\n",
                0},
        LabCase{"AFanFarBelowItsSpeedIsStalled",
                {"get", "status", "--json"},
                "[[chassis]]\nname = \"S\"\n[[faults]]\noperation = \"VelSysCfgGetResourceIndexedProperty\"\n"
                "property = \"FanReading\"\nstatus = 0\n",
                ok,
                "\"health\": \"stalled\"",
                0},
        // Files and pipes.
        LabCase{"ExportDashWritesStandardOutput",
                {"-c", "cd @DIR@ && '@TOOL@' export - && test ! -e -"},
                "",
                ok,
                "\\[\\[resource\\]\\]\n(.*\n)*fan_mode = \"auto\"\n",
                0},
        LabCase{"ImportDashReadsStandardInput",
                {"-c", "'@TOOL@' export - | sed 's/fan_user_rpm = 2200/fan_user_rpm = 3000/' | '@TOOL@' import - && "
                       "'@TOOL@' get fan-rpm"},
                "",
                ok,
                "^fan-rpm=3000\n$",
                0},
        LabCase{"ImportTakesFanModeNames",
                {"-c", "sed 's/OTHER-9/SIM8C-0001/' @DIR@/golden.toml | '@TOOL@' import - && '@TOOL@' get"},
                "",
                ok,
                "^fan-mode=safe-manual\nfan-rpm=3300\n$",
                0},
        LabCase{"ImportToAnotherChassis",
                {"-c", "'@TOOL@' import --to 'Bench B' @DIR@/golden.toml && '@TOOL@' get --all"},
                twoChassis,
                ok,
                "chassis=Bench A\nfan-mode=auto\nfan-rpm=2200\n\nchassis=Bench B\nfan-mode=safe-manual\nfan-rpm=3300\n",
                0},
        LabCase{"SetTakesTheModeInAnyCase",
                {"-c", "'@TOOL@' set fan-mode=Auto && '@TOOL@' set fan-mode=SAFE-MANUAL && '@TOOL@' get fan-mode"},
                "",
                ok,
                "^fan-mode=safe-manual\n$",
                0},
        // One line per failure.
        LabCase{"ARefusedSpeedIsOneLine", {"set", "fan-rpm=9000"}, "", refused, "^$", 1},
        LabCase{"ASettingNamedTwiceIsAUsageError", {"get", "fan-mode", "fan-mode"}, "", usage, "^$", 2}),
    [](const auto &generated) { return std::string(generated.param.name); });

// Three sensors that separate the states. Warm at 47 is 3 below its upper limit of 50, so it is a
// warning against 50. Frozen at -5 is below the lower limit of 0, so it is critical against 0.
// Cool at 20 has no upper limit of its own and is shown with 70. It is 20 from the lower limit and
// 50 from the upper, so the nearer one, 0, is reported.
const char sensors[] = "[[chassis]]\nname = \"T\"\n[[chassis.temperature_sensors]]\nname = \"Warm\"\ncelsius = 47.0\n"
                       "upper_critical = 50.0\n[[chassis.temperature_sensors]]\nname = \"Frozen\"\ncelsius = -5.0\n"
                       "upper_critical = 50.0\n[[chassis.temperature_sensors]]\nname = \"Cool\"\ncelsius = 20.0\n";

// The same shape, for what the new commands must also get right.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lab,
    ::testing::Values(
        LabCase{"TemperaturesAreJudgedAgainstTheNearerLimit",
                {"status"},
                sensors,
                ok,
                "temperature\\[Warm\\]=47.0 °C \\(limits 0.0 to 50.0 °C\\) state=warning limit=50.0\n"
                "temperature\\[Frozen\\]=-5.0 °C \\(limits 0.0 to 50.0 °C\\) state=critical limit=0.0\n"
                "temperature\\[Cool\\]=20.0 °C \\(limits 0.0 to 70.0 °C\\) state=ok limit=0.0\n",
                0},
        LabCase{"ManualFansAreJudgedByTheUserSpeed",
                {"-c", "'@TOOL@' set fan-mode=safe-manual fan-rpm=4000 && '@TOOL@' status --format csv"},
                "",
                ok,
                "\nPXIChassis1,fan,Fan 1 \\(left\\),4000,RPM,ok,2000\n",
                0},
        LabCase{"WatchStopsOnSigtermWithWholeRows",
                {"-c",
                 "'@TOOL@' watch --interval 0.02 --format csv >@DIR@/w.csv & p=$!; "
                 "for i in $(seq 400); do [ $(wc -l <@DIR@/w.csv) -gt 12 ] && break; sleep 0.05; done; kill -TERM $p; "
                 "wait $p; echo rc=$?; awk -F, 'NF != 8 {cut = 1} END {print (NR > 12 && !cut) ? \"whole\" : \"cut\"}' "
                 "@DIR@/w.csv"},
                "",
                ok,
                "^rc=0\nwhole\n$",
                0},
        LabCase{
            "WatchOneChassisAsATableIntoAPipe",
            {"-c",
             "'@TOOL@' watch --count 2 --interval 0.01 --chassis 'Bench B' | cut -f2-4 | sort | uniq -c | sort -rn"},
            twoChassis,
            ok,
            "^ +2 Bench B\t(.*\n)+ +1 chassis\treading\tname\n$",
            0},
        LabCase{"WatchNamesAFailureAndGoesOn",
                {"watch", "--count", "3", "--interval", "0.01", "--format", "csv"},
                "[[chassis]]\nname = \"F\"\n[[faults]]\noperation = \"VelSysCfgGetResourceProperty\"\n"
                "property = \"FanMode\"\ntimes = 1\n",
                serviceFailed,
                "^time,chassis,reading,name,value,unit,state,limit\n([^\n]*\n){2}",
                1},
        LabCase{"ImportByModelReachesEveryChassisOfTheModel",
                {"-c",
                 "'@TOOL@' import --by-model @DIR@/golden.toml 2>&1 | grep -c model; "
                 "sed 's/^serial/model = \"SIM-PXC8 8-Slot PXI Chassis (simulated)\"\\nserial/' @DIR@/golden.toml | "
                 "'@TOOL@' import --by-model - && '@TOOL@' get --all"},
                twoChassis,
                ok,
                "^1\nchassis=Bench A\nfan-mode=safe-manual\nfan-rpm=3300\n\nchassis=Bench B\nfan-mode=safe-manual\n",
                0},
        LabCase{"ImportToRefusesAMistypedKey",
                {"-c", "sed 's/fan_user_rpm/fan_rpm/' @DIR@/golden.toml | '@TOOL@' import --to 'Bench B' - 2>&1; "
                       "echo rc=$?; '@TOOL@' get --chassis 'Bench B'"},
                twoChassis,
                ok,
                "unknown key fan_rpm.*\nrc=4\nfan-mode=auto\nfan-rpm=2200\n$",
                0},
        LabCase{"ImportToAChassisThatIsNotThere",
                {"import", "--to", "Bench C", "@DIR@/golden.toml"},
                twoChassis,
                noChassis,
                "^$",
                1},
        LabCase{"ImportOfSeveralNeedsFrom",
                {"-c", "'@TOOL@' export @DIR@/all.toml && '@TOOL@' import --to 'Bench A' @DIR@/all.toml"},
                twoChassis,
                usage,
                "^$",
                1},
        LabCase{"ImportFromTakesTheEntryNamed",
                {"-c", "'@TOOL@' set --chassis 'Bench B' fan-rpm=4100 && '@TOOL@' export @DIR@/all.toml && "
                       "'@TOOL@' import --to 'Bench A' --from B-2 @DIR@/all.toml && '@TOOL@' get --all"},
                twoChassis,
                ok,
                "^chassis=Bench A\nfan-mode=auto\nfan-rpm=4100\n\nchassis=Bench B\n",
                0},
        LabCase{"ImportRefusesAModeWithoutAName",
                {"-c", "sed 's/safe-manual/turbo/; s/OTHER-9/SIM8C-0001/' @DIR@/golden.toml | '@TOOL@' import -; "
                       "echo rc=$?; '@TOOL@' get"},
                "",
                ok,
                "^rc=4\nfan-mode=auto\nfan-rpm=2200\n$",
                1},
        LabCase{"ImportFromStandardInputNamesIt",
                {"-c", "echo 'format = [' | '@TOOL@' import - 2>&1; true"},
                "",
                ok,
                "^velsyscfg: cannot import the configuration from standard input: .*standard input, line 1",
                0},
        LabCase{"CsvQuotesANameWithACommaAndQuotes",
                {"get", "--all", "--format", "csv"},
                "[[chassis]]\nname = \"A, \\\"B\\\"\"\n",
                ok,
                "\n\"A, \"\"B\"\"\",fan-mode,,auto,,,\n",
                0},
        LabCase{"AllAndChassisTogetherAreAUsageError",
                {"get", "--all", "--chassis", "Bench A"},
                twoChassis,
                usage,
                "^$",
                2}),
    [](const auto &generated) { return std::string(generated.param.name); });

TEST_F(Tool, NoChassisIsItsOwnStatus) {
    // `chassis = []` is a system with no chassis, unlike an empty text, which would give the
    // built-in one. Listing nothing is a success with empty output, while commands that need a
    // chassis fail with status 3.
    Result list = tool({"list"}, "chassis = []\n");
    EXPECT_EQ(list.exitCode, ok) << list.err;
    EXPECT_EQ(list.out, "");
    // The first element spells out its type so that the element type can be deduced. The second
    // can then be a plain brace list.
    for (std::vector<std::string> args : {std::vector<std::string>{"get"}, {"set", "fan-rpm=3000"}}) {
        Result r = tool(args, "chassis = []\n");
        EXPECT_EQ(r.exitCode, noChassis);
        EXPECT_EQ(r.err, "velsyscfg: no PXI chassis in the system\n");
    }
}

TEST_F(Tool, SeveralChassisNeedAName) {
    Result list = tool({"list"}, twoChassis);
    EXPECT_EQ(list.exitCode, ok) << list.err;
    // Tab-separated columns: name, model, serial, and simulated or real. The whole text is
    // compared, so the order of the chassis counts too.
    EXPECT_EQ(list.out, "Bench A\tSIM-PXC8 8-Slot PXI Chassis (simulated)\tA-1\tsimulated\n"
                        "Bench B\tSIM-PXC8 8-Slot PXI Chassis (simulated)\tB-2\treal\n");

    // A missing name is a usage error, since the command line is incomplete, whereas the unknown
    // name below gives the no-chassis status. Both messages list the names to choose from.
    Result unnamed = tool({"set", "fan-rpm=3000"}, twoChassis);
    EXPECT_EQ(unnamed.exitCode, usage);
    EXPECT_THAT(unnamed.err, HasSubstr("choose one with --chassis: Bench A, Bench B"));

    Result unknown = tool({"get", "--chassis", "Bench C"}, twoChassis);
    EXPECT_EQ(unknown.exitCode, noChassis);
    EXPECT_THAT(unknown.err, HasSubstr("no chassis named \"Bench C\"; the system has: Bench A, Bench B"));

    Result named = tool({"set", "--chassis", "Bench B", "fan-rpm=3000"}, twoChassis);
    EXPECT_EQ(named.exitCode, ok) << named.err;
    // Both chassis are read back, to show that the speed reached the one named and left the other
    // at 2200. The speed is saved although the mode is still auto.
    EXPECT_EQ(settings({"--chassis", "Bench B"}, twoChassis), "fan-mode=auto\nfan-rpm=3000\n");
    EXPECT_EQ(settings({"--chassis", "Bench A"}, twoChassis), "fan-mode=auto\nfan-rpm=2200\n");
}

TEST_F(Tool, JsonForMachines) {
    Result list = tool({"list", "--json"}, twoChassis);
    ASSERT_EQ(list.exitCode, ok) << list.err;
    // parse throws on anything but one complete JSON text, which GoogleTest reports as a failure,
    // so stray output around the JSON is caught here.
    nlohmann::json chassis = nlohmann::json::parse(list.out);
    // ASSERT, because the next check indexes the second element.
    ASSERT_EQ(chassis.size(), 2u);
    // Compares the whole object, so an additional key fails the test as surely as a missing one.
    // `simulated` must be a boolean, not the word "real" that the plain listing prints.
    EXPECT_EQ(chassis[1], (nlohmann::json{{"name", "Bench B"},
                                          {"model", "SIM-PXC8 8-Slot PXI Chassis (simulated)"},
                                          {"serial", "B-2"},
                                          {"simulated", false}}));

    Result get = tool({"get", "--json", "fan-mode", "fan-rpm", "status"});
    ASSERT_EQ(get.exitCode, ok) << get.err;
    nlohmann::json values = nlohmann::json::parse(get.out);
    EXPECT_EQ(values["chassis"], "PXIChassis1");
    EXPECT_EQ(values["fan-mode"], "auto");
    // The number must be a JSON number: the string "2200" would not compare equal to it.
    EXPECT_EQ(values["fan-rpm"], 2200);
    const nlohmann::json &status = values["status"];
    EXPECT_EQ(status["fan-rpm-minimum"], 1200);
    EXPECT_EQ(status["fan-rpm-maximum"], 4800);
    EXPECT_EQ(status["full-speed-active"], false);
    ASSERT_EQ(status["fans"].size(), 3u);
    EXPECT_EQ(status["fans"][0]["name"], "Fan 1 (left)");
    // Just a lower bound is asked of the fan's reading. get<int>() throws if the value is not a
    // number.
    EXPECT_GE(status["fans"][0]["rpm"].get<int>(), 1000);
    ASSERT_EQ(status["temperatures"].size(), 3u);
    EXPECT_EQ(status["temperatures"][2]["name"], "Exhaust");
    EXPECT_EQ(status["temperatures"][2]["upper-limit"], 60.0);
}

// A sensor past its limit shows as full speed in the status.
TEST_F(Tool, StatusShowsFullSpeed) {
    // 80 is above the limit of 50, which makes the sensor critical and drives the fans to full
    // speed without any fan setting being changed.
    const std::string hot = "[[chassis]]\nname = \"Hot\"\n\n[[chassis.temperature_sensors]]\n"
                            "name = \"Intake\"\ncelsius = 80.0\nupper_critical = 50.0\n";
    Result r = tool({"get", "status"}, hot);
    ASSERT_EQ(r.exitCode, ok) << r.err;
    EXPECT_THAT(r.out, StartsWith("full-speed-active=yes\nfan-rpm-minimum=1200\nfan-rpm-maximum=4800\n"));
    // At full speed the reading, 5200, lies above the 4800 that can be set. The fan's limit here
    // is 2400, half of 4800; in the manual case of the lab table it is 2000, half of the 4000 set.
    EXPECT_THAT(r.out, HasSubstr("fan[Fan 1 (left)]=5200 RPM health=ok limit=2400\n"));
    EXPECT_THAT(r.out, HasSubstr("temperature[Intake]=80.0 °C (limits 0.0 to 50.0 °C) state=critical limit=50.0\n"));
}

TEST_F(Tool, ExportAndImportCarryTheSettings) {
    const std::string saved = scratch.path() + "/saved.toml";
    ASSERT_EQ(tool({"set", "fan-mode=safe-manual", "fan-rpm=3100"}).exitCode, ok);
    Result exported = tool({"export", saved});
    ASSERT_EQ(exported.exitCode, ok) << exported.err;
    EXPECT_THAT(test_support::readFile(saved), HasSubstr("fan_user_rpm = 3100"));

    // The file exists from the first export, so a second one is refused unless --force is given.
    // It counts as a service failure, status 1, not as a refused value.
    Result again = tool({"export", saved});
    EXPECT_EQ(again.exitCode, serviceFailed);
    EXPECT_THAT(again.err, HasSubstr("overwriting was not requested"));
    EXPECT_EQ(tool({"export", "--force", saved}).exitCode, ok);

    // Moves the settings away from the exported ones. Without this step an import that did nothing
    // would pass the check after it.
    ASSERT_EQ(tool({"set", "fan-mode=auto", "fan-rpm=2000"}).exitCode, ok);
    Result imported = tool({"import", saved});
    ASSERT_EQ(imported.exitCode, ok) << imported.err;
    EXPECT_EQ(settings(), "fan-mode=safe-manual\nfan-rpm=3100\n");

    // The serial is that of the built-in chassis, so the entry finds its target and it is the
    // speed of 99999 that gets the import refused.
    std::string bad =
        scratch.write("bad.toml", "format = 1\n\n[[resource]]\nserial = \"SIM8C-0001\"\nfan_user_rpm = 99999\n");
    Result refusedImport = tool({"import", bad});
    EXPECT_EQ(refusedImport.exitCode, refused);
    EXPECT_THAT(refusedImport.err, HasSubstr("cannot import the configuration from " + bad + ": "));
    // Still the values of the good import: the refused file changed nothing.
    EXPECT_EQ(settings(), "fan-mode=safe-manual\nfan-rpm=3100\n");
}

// A file nested 63 levels deep is inside the limit of 64, so it is parsed;
// on a 64 KiB stack that must not crash the program.
struct SmallStackCase {
    // Used as the end of the test's name, so letters and digits only.
    const char *what;
    // The tool's command word. The path of the deep file is added after it, unless the file serves
    // as the system description.
    std::string command;
    bool asSystem;  // the deep file is the system description, not the import
    int exitCode;
};

class SmallStack : public Tool, public testing::WithParamInterface<SmallStackCase> {};

TEST_P(SmallStack, ADeepButAcceptedFileDoesNotCrash) {
#ifdef VANTELO_SANITIZED
    // Ends the test here, so the checks below don't run in a sanitizer build.
    GTEST_SKIP() << "the sanitizers' own frames do not fit a 64 KiB stack";
#endif
    const auto &c = GetParam();
    // One value nested 62 arrays deep under the key x, which neither kind of file knows. The
    // "unknown key" message checked at the end therefore shows that parsing got through the
    // nesting, instead of stopping at the depth limit or crashing.
    std::string deep = "x = " + std::string(62, '[') + std::string(62, ']') + "\n";
    std::string file = scratch.write("deep.toml", c.asSystem ? deep : "format = 1\n" + deep);
    // `ulimit -s` counts in KiB and holds for whatever the shell starts afterwards. `exec` puts
    // the tool in the shell's place, so the status seen is the tool's own.
    Result r = tool({"-c", "ulimit -s 64 && exec '" VELSYSCFG_TOOL "' " + c.command + " " + (c.asSystem ? "" : file)},
                    c.asSystem ? deep : "", "/bin/sh");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.err, HasSubstr("unknown key "));
}

// The same bad key gives two statuses. In an imported file it is refused, 4. In the system
// description it keeps the session from opening, so even `list` fails with 1.
INSTANTIATE_TEST_SUITE_P(Cases, SmallStack,
                         testing::Values(SmallStackCase{"Import", "import", false, refused},
                                         SmallStackCase{"SystemDescription", "list", true, serviceFailed}),
                         [](const auto &i) { return std::string(i.param.what); });

// C1 controls reach a terminal as surely as C0 ones: neither comes through,
// in the service's texts or in the command-line parser's echo of arguments.
TEST_F(Tool, ControlCharactersNeverReachTheTerminal) {
    // The doubled backslashes leave the escapes for the TOML parser, which turns them into U+009B
    // and U+001B. Each comes out as one space, so "Model ", U+009B, "2J" is printed with two
    // spaces before 2J.
    Result r = tool({"list"}, "[[chassis]]\nname = \"A\"\nserial = \"A-1\"\n"
                              "properties = { ProductName = \"Model \\u009b2J\\u001b[5m X\" }\n");
    EXPECT_EQ(r.exitCode, ok) << r.err;
    EXPECT_THAT(r.out, HasSubstr("A\tModel  2J [5m X\tA-1"));
    // C2 9B is U+009B in UTF-8. The literal is split because a hex escape takes in all the hex
    // digits that follow, so "\x9b5m" in one piece would read the 5 as part of the escape.
    Result bad = tool({"get", "\x1b[2J\xc2\x9b"
                              "5m"});
    EXPECT_EQ(bad.exitCode, usage);
    EXPECT_EQ(bad.err.find('\x1b'), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("\xc2\x9b"), std::string::npos) << bad.err;
    // The argument is echoed with its control bytes spelled out, so the user can still see what
    // was typed.
    EXPECT_THAT(bad.err, HasSubstr("\\x1b[2J\\xc2\\x9b5m"));
}

TEST_F(Tool, ABrokenSystemDescriptionIsAServiceFailure) {
    // `colour` is not a key the description knows. The failure comes while opening the session,
    // before `list` has anything to print, hence status 1.
    Result r = tool({"list"}, "[[chassis]]\ncolour = \"red\"\n");
    EXPECT_EQ(r.exitCode, serviceFailed);
    EXPECT_THAT(
        r.err,
        HasSubstr("velsyscfg: cannot open a session with the service: The system description could not be read"));
}

// Output that cannot be written (a full disk) is a failure, never a success
// with a short or empty file.
TEST_F(Tool, OutputThatCannotBeWrittenFails) {
    // Plain, JSON and version output are tried separately, so a path that ignored a failed write
    // would show up under its own trace.
    for (const char *command : {"list", "list --json", "get", "get --json status", "--version"}) {
        SCOPED_TRACE(command);
        // Writing to /dev/full fails with "no space left on device". With buffered output the
        // error may appear only when the buffer is flushed, so a program that checks just its
        // print calls could miss it.
        Result r = tool({"-c", std::string("exec '" VELSYSCFG_TOOL "' ") + command + " >/dev/full"}, "", "/bin/sh");
        EXPECT_EQ(r.exitCode, serviceFailed);
        EXPECT_THAT(r.err, StartsWith("velsyscfg: cannot write the output: "));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// The tool loads the service and what it needs, never the GUI run-time:
// unless the run-time's resource report is asked for.
TEST_F(Tool, LoadsTheRunTimeOnlyForItsResourceReport) {
    // LD_DEBUG=libs makes the glibc loader report on standard error each library it looks for, so
    // `err` holds that trace along with the tool's message. The speed of 9000 is refused, which
    // takes the run through the service and its error path as well.
    Result plain = tool({"set", "fan-rpm=9000"}, "", VELSYSCFG_TOOL, {"LD_DEBUG=libs"});
    EXPECT_THAT(plain.err, HasSubstr("libvelsyscfg.so.1"));
    EXPECT_THAT(plain.err, Not(HasSubstr("libquornrte")));
    // The same trace with QUORN_RESOURCES set, which is what brings the run-time in.
    Result traced =
        tool({"get"}, "", VELSYSCFG_TOOL, {"LD_DEBUG=libs", "QUORN_RESOURCES=" + scratch.path() + "/r.txt"});
    EXPECT_THAT(traced.err, HasSubstr("libquornrte.so.1"));
}

// Every handle the tool opened is given back, on success and on failure.
TEST_F(Tool, LeavesNoHandleOpen) {
    // `get status` succeeds, while a speed of 1 is below the minimum of 1200 and fails, so both
    // ways out of the program are covered.
    for (std::vector<std::string> args : {std::vector<std::string>{"get", "status"}, {"set", "fan-rpm=1"}}) {
        std::string report = scratch.path() + "/resources.txt";
        tool(args, "", VELSYSCFG_TOOL, {"QUORN_RESOURCES=" + report});
        // Compared as a whole: a single handle left over would change the count or add a line.
        EXPECT_EQ(test_support::readFile(report), "# 0 resources still recorded\n");
    }
}

// --version of both programs says which service library answers: the one
// beside the program, or none in a tree without one, where the tool's
// commands fail with the no-service status.
struct VersionCase {
    const char *name;
    // Path of the program to run, first in place and then as a copy in a tree without the service.
    const char *exe;
    const char *firstLine;
};
void PrintTo(const VersionCase &c, std::ostream *out) { *out << c.name; }
class Version : public Tool, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(Version, NamesTheServiceLibrary) {
    // Run where it was built, so it finds the library there. The expected directory goes through
    // fs::canonical because paths are compared as text and a symbolic link on the way would make
    // them differ.
    Result here = tool({"--version"}, "", GetParam().exe);
    EXPECT_EQ(here.exitCode, ok);
    EXPECT_THAT(here.out, HasSubstr(std::string(GetParam().firstLine) +
                                    "\nservice library: " + fs::canonical(VELSYSCFG_LIB).parent_path().string() +
                                    "/libvelsyscfg.so.1 (the simulator: the system has no service library of its "
                                    "own)\n"));
    EXPECT_EQ(here.err, "");

    Result none = tool({"--version"}, "", treeWithoutService(GetParam().exe));
    // Having no service library is a fact that --version reports, not a failure of --version, so
    // the status remains ok.
    EXPECT_EQ(none.exitCode, ok);
    EXPECT_THAT(none.out, HasSubstr(std::string(GetParam().firstLine) + "\nservice library: none"));
}
// The tool and the panel share one test body, so their wording for the library can't drift apart
// unnoticed.
INSTANTIATE_TEST_SUITE_P(Programs, Version,
                         ::testing::Values(VersionCase{"Tool", VELSYSCFG_TOOL, "velsyscfg " VANTELO_VERSION_TEXT},
                                           VersionCase{"Panel", VANTELO_EXE, "Vantelo " VANTELO_VERSION_TEXT}),
                         [](const auto &generated) { return std::string(generated.param.name); });

// A station's own service library, wherever the system's loader finds it
// (here through LD_LIBRARY_PATH), answers before the simulator that comes
// with the programs; the simulator answers only where there is no other.
// A station library that is broken is reported, not replaced.
TEST_F(Tool, TheSystemsServiceAnswersBeforeTheSimulator) {
    // What lies in the directory that LD_LIBRARY_PATH names: nothing, a library that answers as a
    // station's own, or a file with the right name that isn't the service.
    enum class System { None, StandIn, Broken };
    struct Case {
        const char *name;
        System system;
        // Whether the simulator's library is put in its place relative to bin/.
        bool simulator;
        int exitCode;
        std::string list;     // standard output of `list`
        std::string listErr;  // part of its standard error
        // Starts with @system or @simulator where a path is expected. The paths differ from run to
        // run, so they are filled in below once the tree exists. The "\n" right after @system
        // requires that no remark follows the path.
        std::string library;  // what --version says after "service library: "
    } cases[] = {
        {"station's library and the simulator", System::StandIn, true, ok,
         "StationChassis\tSIM-PXC8 8-Slot PXI Chassis (simulated)\tSTATION-0001\treal\n", "", "@system\n"},
        {"station's library alone", System::StandIn, false, ok,
         "StationChassis\tSIM-PXC8 8-Slot PXI Chassis (simulated)\tSTATION-0001\treal\n", "", "@system\n"},
        {"simulator alone", System::None, true, ok,
         "PXIChassis1\tSIM-PXC8 8-Slot PXI Chassis (simulated)\tSIM8C-0001\tsimulated\n", "",
         "@simulator (the simulator: the system has no service library of its own)\n"},
        {"neither", System::None, false, noService, "",
         "is not installed (for a simulated chassis, install the simulator: apt install vantelo-simulator)", "none: "},
        {"broken station library and the simulator", System::Broken, true, noService, "",
         "lacks an operation this program needs",
         "none: the system-configuration service library libvelsyscfg.so.1 lacks an operation this program needs\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case: a library left from the case before would change which one
        // answers, and copy_file would throw on files already there.
        ScratchDir tree;
        fs::path root = tree.path();
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib");
        fs::create_directories(root / "system");
        fs::path exe = root / "bin" / "velsyscfg";
        fs::copy_file(VELSYSCFG_TOOL, exe);
        fs::copy_file(QUORNRTE_LIB, root / "lib" / QUORNRTE_SONAME);
        // Built from the program's own directory, as the lookup is relative to bin/. The result
        // may hold "..", which is why it is made canonical before it is compared.
        fs::path simulator = root / "bin" / VANTELO_SIMULATOR_FROM_BIN / "libvelsyscfg.so.1";
        if (c.simulator) {
            // Made only for the cases with a simulator, so the others don't have even the
            // directory.
            fs::create_directories(simulator.parent_path());
            fs::copy_file(VELSYSCFG_LIB, simulator);
        }
        fs::path system = root / "system" / "libvelsyscfg.so.1";
        // A library without the service's exports stands for a broken one.
        if (c.system != System::None) fs::copy_file(c.system == System::StandIn ? STANDIN_LIB : QUORNRTE_LIB, system);
        // Set in every case. Where the station has no library it names an empty directory, and the
        // search goes on past it.
        std::vector<std::string> env = {"LD_LIBRARY_PATH=" + (root / "system").string()};

        Result list = tool({"list"}, "", exe.string(), env);
        EXPECT_EQ(list.exitCode, c.exitCode) << list.err;
        // The names tell which library answered: StationChassis comes from the station's,
        // PXIChassis1 from the simulator. The broken case expects an empty list although the
        // simulator is there to be found.
        EXPECT_EQ(list.out, c.list);
        // An empty listErr is contained in any text, so for the cases that succeed this check asks
        // nothing.
        EXPECT_THAT(list.err, HasSubstr(c.listErr));

        std::string library = c.library;
        // 7 and 10 are the lengths of "@system" and "@simulator", so substr keeps what follows the
        // placeholder. canonical throws for a path that doesn't exist, so it is called just in the
        // branch whose library was copied.
        if (library.rfind("@system", 0) == 0)
            library = fs::canonical(system).parent_path().string() + "/libvelsyscfg.so.1" + library.substr(7);
        else if (library.rfind("@simulator", 0) == 0)
            library = fs::canonical(simulator).parent_path().string() + "/libvelsyscfg.so.1" + library.substr(10);
        Result version = tool({"--version"}, "", exe.string(), env);
        // The status is ok in all five cases, even where `list` failed with noService.
        EXPECT_EQ(version.exitCode, ok);
        EXPECT_THAT(version.out, HasSubstr("\nservice library: " + library));
    }
}

TEST_F(Tool, WithoutAServiceLibraryCommandsFailWithTheirStatus) {
    // The tree has the run-time but no service, so the program itself starts and gets as far as
    // opening a session.
    Result get = tool({"get"}, "", treeWithoutService(VELSYSCFG_TOOL));
    EXPECT_EQ(get.exitCode, noService);
    // In the binding layer's words, the same as the panel program's report.
    EXPECT_EQ(get.err, "velsyscfg: cannot open a session with the service: the system-configuration service "
                       "library libvelsyscfg.so.1 is not installed (for a simulated chassis, install the "
                       "simulator: apt install vantelo-simulator) (status -2147220616)\n");
}

TEST_F(Tool, CompletionOffersCommandsSettingsAndChassisNames) {
    // Calls the completion function directly, with the variables bash would set. The line becomes
    // an array literal, so the shell's quoting rules split it: `velsyscfg set fan-mode =` gives
    // four words and COMP_CWORD 3, the last one. The tool's directory goes first in PATH so that
    // the completion asks this build. With nothing to offer, printf still prints one empty line,
    // hence "\n" for no match.
    auto complete = [&](const std::string &line, const std::string &system = twoChassis) {
        // Each line on a fresh state: the limits come from the service.
        std::string script = "source '" VELSYSCFG_COMPLETION "'\nPATH='" +
                             fs::path(VELSYSCFG_TOOL).parent_path().string() + "':$PATH\n" + "COMP_WORDS=(" + line +
                             ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                             "_velsyscfg\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        return tool({"-c", script}, system, "/bin/bash").out;
    };
    EXPECT_EQ(complete("velsyscfg g"), "get\n");
    // Here "fan-mode=" is one word, so the offer repeats the whole of it. The split form in the
    // table below is offered the value alone.
    EXPECT_EQ(complete("velsyscfg set fan-mode="), "fan-mode=auto\nfan-mode=safe-manual\n");
    // bash splits a word at "=": readline then replaces the value alone.
    const std::pair<const char *, const char *> values[] = {
        {"velsyscfg set fan-mode = s", "safe-manual\n"},
        {"velsyscfg set fan-mode =", "auto\nsafe-manual\n"},
        {"velsyscfg set fan-rpm =", "1200\n4800\n"},
        {"velsyscfg set --chassis 'Bench B' fan-rpm =", "1200\n4800\n"},
        {"velsyscfg set fan-rpm=", "fan-rpm=1200\nfan-rpm=4800\n"},
        {"velsyscfg watch --format j", "jsonl\n"},
        {"velsyscfg get --format c", "csv\n"},
        {"velsyscfg st", "status\n"},
        {"velsyscfg import --b", "--by-model\n"},
    };
    // Lines that name a bench get the system with two chassis. The others get the built-in one,
    // where a single chassis needs no name for its speed limits to be found.
    for (const auto &[line, offered] : values)
        EXPECT_EQ(complete(line, std::string(line).find("Bench") == std::string::npos ? "" : twoChassis), offered)
            << line;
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
    // Were the name expanded while the offers are built, as bash's `compgen -W` does with its word
    // list, either form of `touch` would create the file.
    std::string hostile = "[[chassis]]\nname = \"X$(touch " + planted + ")`touch " + planted + "`\"\n";
    EXPECT_EQ(complete("velsyscfg get --chassis X", hostile),
              "X\\$\\(touch\\ " + planted + "\\)\\`touch\\ " + planted + "\\`\n");
    EXPECT_FALSE(fs::exists(planted));
    // A file name with a space is one name.
    std::string file = scratch.write("my settings.toml", "");
    // The offer is the plain path, without the backslashes a chassis name gets, and as one line:
    // splitting at the space would give two.
    EXPECT_EQ(complete("velsyscfg import " + scratch.path() + "/my"), file + "\n");
    EXPECT_EQ(complete("velsyscfg export --force " + scratch.path() + "/my"), file + "\n");
}

// Completion as an operator meets it: bash on a terminal (tmux), a name
// typed in part behind no quote, a double or a single quote, Tab, Enter.
// Whatever the name holds, the line then names that chassis and runs
// nothing of it.
struct CompletionCase {
    // The end of the test's name, so without spaces or punctuation.
    const char *name;
    const char *chassis;  // @P stands for a file that must never be made
    // Typed just before "Be". It decides which characters of the name need protection: a double
    // quote still lets $, backquotes and ! through, a single quote is ended by the next one.
    const char *opening;  // the quote the operator opened, or ""
    // The service refuses a name with a control character: such a name
    // comes from a stand-in for the tool, which then prints its arguments.
    bool standIn = false;
};
void PrintTo(const CompletionCase &c, std::ostream *out) { *out << c.name; }
class CompletionOnATerminal : public Tool, public ::testing::WithParamInterface<CompletionCase> {
  protected:
    // The tmux server runs on in the background after its client returns, so it has to be stopped
    // here, and this runs even when the body ended early. The outcome is ignored, as a test may
    // end before a server exists.
    void TearDown() override { tmux({"kill-server"}); }
    Result tmux(std::vector<std::string> args) {
        // The socket option has to come before the tmux command. A socket in the scratch directory
        // gives each test its own server, apart from any session of the user's.
        args.insert(args.begin(), {"-S", scratch.path() + "/tmux.socket"});
        return test_support::runIsolated("/usr/bin/tmux", args, {}, scratch.path(), 10);
    }
};

// Writes text as a TOML basic string, in which a quote and a backslash need a backslash and a raw
// newline isn't allowed. The text Bench "A" becomes "Bench \"A\"", outer quotes included. Other
// control characters are passed on unchanged.
std::string toml_text(const std::string &text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (c == '\n')
            quoted += "\\n";
        else
            quoted += c;
    }
    return quoted + "\"";
}

TEST_P(CompletionOnATerminal, InsertsTheNameQuotedSafely) {
    if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    const CompletionCase &c = GetParam();
    const std::string dir = scratch.path(), planted = dir + "/pwned";
    std::string name = c.chassis;
    // Replaces every @P. The loop ends because the path put in doesn't itself contain "@P".
    for (size_t at = name.find("@P"); at != std::string::npos; at = name.find("@P")) name.replace(at, 2, planted);
    // "Be" fits the first chassis alone, so Tab has one answer. The second chassis is there so
    // that `get` can't succeed without a name: a correct result proves that the completed name was
    // read properly.
    std::string system =
        scratch.write("system.toml", "[[chassis]]\nname = " + toml_text(name) +
                                         "\nserial = \"S1\"\n\n[[chassis]]\nname = \"Other\"\nserial = \"S2\"\n");
    // tool() isn't used to start this shell, so the state directory has to be made here.
    fs::create_directories(dir + "/state");
    std::string standIn;
    if (c.standIn) {
        // Names end in a null byte, since a newline may be part of a name.
        scratch.write("names", name + '\0' + "Other" + '\0');
        // A shell function is found before a program in PATH, so it takes over both for the
        // completion's query and for the line the operator runs. It prints each argument followed
        // by a null byte, which shows exactly how the shell split the line.
        standIn =
            "velsyscfg() { if [[ $1 == list ]]; then cat '" + dir + "/names'; else printf '%s\\0' \"$@\"; fi; }\n";
    }
    scratch.write("rc", "PS1='$ '\nsource '" VELSYSCFG_COMPLETION "'\nPATH='" +
                            fs::path(VELSYSCFG_TOOL).parent_path().string() +
                            "':$PATH\n"
                            "export VELSYSCFG_SYSTEM='" +
                            system + "' VELSYSCFG_STATE_DIR='" + dir +
                            "/state'\n"
                            "bind 'set bell-style none'\n" +
                            standIn);
    // Detached, so no terminal is needed to run the suite. -i makes bash read the startup file and
    // edit lines with readline, and the `cd` puts out.txt and done.txt in the scratch directory.
    Result started = tmux({"new-session", "-d", "-x", "200", "-y", "40", "-s", "t",
                           "cd '" + dir + "' && env -i TERM=xterm HOME='" + dir +
                               "' PATH=/usr/bin:/bin bash --noprofile --rcfile '" + dir + "/rc' -i"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    // -l sends the text as it is. Tab and Enter go without it, so that tmux takes them as names of
    // keys.
    tmux({"send-keys", "-t", "t", "-l", std::string("velsyscfg get --chassis ") + c.opening + "Be"});
    tmux({"send-keys", "-t", "t", "Tab"});
    // Once the completion is in, the rest of the line: where the output goes.
    std::string screen;
    // Only "Be" was typed, so "Bench" on the screen means the completion has arrived. Waits up to
    // 300 times 20 ms, about 6 seconds plus the time tmux takes. Running out is not a failure in
    // itself: the line is finished anyway and the output decides.
    for (int i = 0; i < 300; ++i) {
        screen = tmux({"capture-pane", "-p", "-t", "t"}).out;
        if (screen.find("Bench") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If the completion left a quote open, this text would become part of the name and done.txt
    // would not be made. The ";" makes the marker follow whether or not the command succeeded.
    tmux({"send-keys", "-t", "t", "-l", ">out.txt 2>&1; echo done >done.txt"});
    tmux({"send-keys", "-t", "t", "Enter"});
    // done.txt is made after the command has ended, so out.txt is complete once it exists. The
    // wait is at least 10 seconds before the test gives up and shows the screen.
    for (int i = 0; i < 500 && !fs::exists(dir + "/done.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(dir + "/done.txt")) << tmux({"capture-pane", "-p", "-t", "t"}).out;
    // 14 counts "get" and its null byte, 4, plus "--chassis" and its null byte, 10. The length is
    // given because a string built from the literal alone would stop at the first null byte.
    std::string expected =
        c.standIn ? std::string("get\0--chassis\0", 14) + name + '\0' : "fan-mode=auto\nfan-rpm=2200\n";
    EXPECT_EQ(test_support::readFile(dir + "/out.txt"), expected) << tmux({"capture-pane", "-p", "-t", "t"}).out;
    // The output alone can't show this: a command inside the name could have run during completion
    // and the name still be right.
    EXPECT_FALSE(fs::exists(planted));
}

// The names are chosen against the opening quote. "Bench \"A\" 'B'; touch @P; '" behind a single
// quote would close it at the first ' if inserted as it stands, leaving the `touch` to run as a
// command. "!!" is history expansion, which bash performs even inside double quotes. The runs of
// spaces check that a name isn't split and joined again.
INSTANTIATE_TEST_SUITE_P(
    Names, CompletionOnATerminal,
    ::testing::Values(CompletionCase{"CommandSubstitution", "Bench $(touch @P)", ""},
                      CompletionCase{"CommandSubstitutionInDoubleQuotes", "Bench $(touch @P)", "\""},
                      CompletionCase{"CommandSubstitutionInSingleQuotes", "Bench $(touch @P)", "'"},
                      CompletionCase{"Backquotes", "Bench `touch @P`", ""},
                      CompletionCase{"BackquotesInDoubleQuotes", "Bench `touch @P`", "\""},
                      CompletionCase{"BothQuotes", "Bench \"A\" 'B' $(touch @P)", ""},
                      CompletionCase{"BothQuotesInDoubleQuotes", "Bench \"A\" 'B' $(touch @P)", "\""},
                      CompletionCase{"BothQuotesInSingleQuotes", "Bench \"A\" 'B'; touch @P; '", "'"},
                      CompletionCase{"HistoryMarkInDoubleQuotes", "Bench !! \\ $HOME", "\""},
                      CompletionCase{"Spaces", "Bench  with   spaces", ""},
                      CompletionCase{"NewlineInDoubleQuotes", "Bench\ntouch @P\"", "\"", true},
                      CompletionCase{"NewlineInSingleQuotes", "Bench\ntouch @P'", "'", true},
                      CompletionCase{"Newline", "Bench\n$(touch @P)", "", true}),
    [](const auto &generated) { return std::string(generated.param.name); });

}  // namespace
