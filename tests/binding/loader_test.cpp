// Loading the service library: which variant loads, what every entry point
// answers when it does not, and what a load costs once it has succeeded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "driver_run.h"
#include "velsyscfg.h"

using namespace binding_test;
using ::testing::Contains;
using ::testing::Each;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr int notImplemented = status_of(0x80004001);
constexpr int notInstalled = status_of(0x80040378);

struct ExportName {
    const char *name;
    int position;  // in the resolution order, from 1
    bool mandatory;
};
void PrintTo(const ExportName &c, std::ostream *out) { *out << c.name; }
#define LIST_EXPORT_MANDATORY                       true
#define LIST_EXPORT_OPTIONAL                        false
#define LIST_EXPORT(name, need, form, params, args) {#name, __COUNTER__ - counterBase, LIST_EXPORT_##need},
constexpr int counterBase = __COUNTER__;
const ExportName exportList[] = {VELSYSCFG_EXPORTS(LIST_EXPORT)};

std::vector<ExportName> exports_where(bool mandatory) {
    std::vector<ExportName> kept;
    for (const ExportName &e : exportList)
        if (e.mandatory == mandatory) kept.push_back(e);
    return kept;
}

std::string counts_line(const DriverRun &run, int which) {
    int seen = 0;
    for (const std::string &line : run.lines)
        if (line.rfind("counts ", 0) == 0 && seen++ == which) return line;
    return "";
}

std::vector<std::string> statuses(const DriverRun &run) { return lines_starting(run.lines, {"status "}); }

// Every entry point called once, per entry; an incomplete run fails.
std::map<std::string, EntryResult> run_entries(const char *driver, const std::vector<std::string> &dirs) {
    DriverRun run = run_driver(driver, dirs, {"entries"});
    EXPECT_EQ(run.exitCode, 0);
    auto results = by_entry(run);
    // One forwarding entry per export, and one variadic setter per va_list export.
    EXPECT_EQ(results.size(), size_t{VELSYSCFG_EXPORT_COUNT + VELSYSCFG_VALIST_EXPORT_COUNT});
    return results;
}

class MissingMandatoryExport : public ::testing::TestWithParam<ExportName> {};

// The resolution stops at the missing export: the lookups made are the
// exports before it and itself, and the library is not left loaded.  Each
// call tries again, loading the library afresh.
TEST_P(MissingMandatoryExport, FailsTheLoadAndLeavesNothingLoaded) {
    const ExportName &missing = GetParam();
    DriverRun run = run_driver(BINDING_FORWARD_DRIVER, {service_dir(std::string("without_") + missing.name)}, {"load"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_THAT(statuses(run), Each("status " + std::to_string(notImplemented)));
    EXPECT_EQ(statuses(run).size(), 2u);
    EXPECT_THAT(run.lines, Not(Contains(StartsWith("call "))));
    std::string lookups = "lookups=" + std::to_string(missing.position);
    EXPECT_THAT(counts_line(run, 0), HasSubstr("service-opens=1 other-opens=0 " + lookups + " loads=1 loaded=no"));
    std::string again = "lookups=" + std::to_string(2 * missing.position);
    EXPECT_THAT(counts_line(run, 1), HasSubstr("service-opens=2 other-opens=0 " + again + " loads=2 loaded=no"));
}
INSTANTIATE_TEST_SUITE_P(EveryMandatoryExport, MissingMandatoryExport, ::testing::ValuesIn(exports_where(true)),
                         [](const auto &generated) { return std::string(generated.param.name); });

TEST(MissingMandatoryExport, EveryEntryPointAnswersNotImplemented) {
    auto results = run_entries(BINDING_FORWARD_DRIVER, {service_dir("without_VelSysCfgInstallStartup")});
    for (const auto &[entry, result] : results) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(result.status, notImplemented);
        EXPECT_THAT(result.log, Not(Contains(StartsWith("call "))));
    }
}

class MissingOptionalExport : public ::testing::TestWithParam<ExportName> {};

TEST_P(MissingOptionalExport, OnlyItsOwnEntryPointAnswersNotImplemented) {
    const std::string missing = GetParam().name;
    auto results = run_entries(BINDING_FORWARD_DRIVER, {service_dir("without_" + missing)});
    for (const auto &[entry, result] : results) {
        SCOPED_TRACE(entry);
        if (entry == missing) {
            EXPECT_EQ(result.status, notImplemented);
            EXPECT_THAT(result.log, Not(Contains(StartsWith("call "))));
        } else {
            EXPECT_EQ(result.status, 0);
            EXPECT_THAT(result.log, Contains(StartsWith("call ")));
        }
    }
}
INSTANTIATE_TEST_SUITE_P(EveryOptionalExport, MissingOptionalExport, ::testing::ValuesIn(exports_where(false)),
                         [](const auto &generated) { return std::string(generated.param.name); });

TEST(NoServiceLibrary, EveryEntryPointAnswersNotInstalledAndReportsNothing) {
    ScratchDirectory empty;
    auto results = run_entries(BINDING_DRIVER, {empty.path(), runtime_dir("full")});
    for (const auto &[entry, result] : results) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(result.status, notInstalled);
        EXPECT_EQ(lines_starting(result.log, {"call ", "acquire", "release"}), std::vector<std::string>{});
    }
}

TEST(NoServiceLibrary, ALibraryInstalledLaterLoadsOnTheNextCall) {
    ScratchDirectory searched;
    std::string library = service_dir("full") + "/" + BINDING_SERVICE_FILE;
    DriverRun run = run_driver(BINDING_FORWARD_DRIVER, {searched.path()}, {"late-install", library, searched.path()});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(statuses(run), (std::vector<std::string>{"status " + std::to_string(notInstalled), "status 0"}));
    EXPECT_THAT(counts_line(run, 0), HasSubstr("service-opens=2"));
    EXPECT_THAT(counts_line(run, 0), HasSubstr("loads=1 loaded=yes"));
}

// After the first success a call is one test of the published handle: no
// dlopen and no dlsym.  The first load looks up all 59 exports and the two
// hooks in the run-time module.
TEST(LoadedLibrary, ASecondCallMakesNoSystemCall) {
    DriverRun run = run_driver(BINDING_DRIVER, {service_dir("full"), runtime_dir("full")}, {"load"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(statuses(run), (std::vector<std::string>{"status 0", "status 0"}));
    const std::string afterFirst = "service-opens=1 other-opens=1 lookups=61 loads=1 loaded=yes";
    EXPECT_THAT(counts_line(run, 0), HasSubstr(afterFirst));
    EXPECT_THAT(counts_line(run, 1), HasSubstr(afterFirst));
}

// The library path names the file the search found, as an absolute path
// whose directory is canonical, even when the search path was relative;
// before the load and after a failed one it is empty, and a buffer too
// small for it is refused rather than given a cut name.
struct LibraryPathCase {
    const char *name;
    bool relative;
};
void PrintTo(const LibraryPathCase &c, std::ostream *out) { *out << c.name; }
class LibraryPath : public ::testing::TestWithParam<LibraryPathCase> {};

TEST_P(LibraryPath, NamesTheLoadedFileOnlyOnceLoaded) {
    std::string dir = service_dir("full");
    if (GetParam().relative)
        dir = (std::filesystem::relative(dir) / "." / ".." / std::filesystem::path(dir).filename()).string();
    DriverRun run = run_driver(BINDING_FORWARD_DRIVER, {dir}, {"library-path"});
    ASSERT_EQ(run.exitCode, 0);
    std::string expected = (std::filesystem::canonical(service_dir("full")) / BINDING_SERVICE_FILE).string();
    EXPECT_EQ(run.lines, (std::vector<std::string>{"library 0 []", "load 0", "library 1 [" + expected + "]",
                                                   "small -1 []", "none -1"}));
}
INSTANTIATE_TEST_SUITE_P(SearchPaths, LibraryPath,
                         ::testing::Values(LibraryPathCase{"Absolute", false}, LibraryPathCase{"Relative", true}),
                         [](const auto &generated) { return std::string(generated.param.name); });

TEST(LibraryPath, StaysEmptyWhenNoServiceLoads) {
    ScratchDirectory empty;
    DriverRun run = run_driver(BINDING_FORWARD_DRIVER, {empty.path()}, {"library-path"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"library 0 []", "load " + std::to_string(notInstalled),
                                                   "library 0 []", "small 0 []", "none -1"}));
}

// Where the tracking hooks come from: both from the first run-time module
// that loads, else both defaults; statuses are the same either way.
struct HookCase {
    const char *name;
    bool withProtectedDriver;
    std::vector<std::string> runtimeVariants;
    const char *hookPrefix;  // of the hook lines, or null for the defaults
    int runtimeOpens;
};
void PrintTo(const HookCase &c, std::ostream *out) { *out << c.name; }

class TrackingHooks : public ::testing::TestWithParam<HookCase> {};

TEST_P(TrackingHooks, ComeFromOneModuleOrAreBothDefaults) {
    const HookCase &c = GetParam();
    std::vector<std::string> dirs{service_dir("full")};
    for (const std::string &variant : c.runtimeVariants) dirs.push_back(runtime_dir(variant));
    const char *driver = c.withProtectedDriver ? BINDING_DRIVER : BINDING_FORWARD_DRIVER;
    auto results = run_entries(driver, dirs);
    for (const auto &[entry, result] : results) EXPECT_EQ(result.status, 0) << entry;

    auto hooks = lines_starting(results["VelSysCfgInitializeSession"].log, {"acquire", "harbrt-acquire"});
    auto releases = lines_starting(results["VelSysCfgCloseHandle"].log, {"release", "harbrt-release"});
    if (c.hookPrefix == nullptr) {
        EXPECT_TRUE(hooks.empty());
        EXPECT_TRUE(releases.empty());
    } else {
        EXPECT_EQ(hooks.size(), 2u);
        EXPECT_THAT(hooks, Each(StartsWith(std::string(c.hookPrefix) + "acquire ")));
        EXPECT_THAT(releases, ::testing::ElementsAre(StartsWith(std::string(c.hookPrefix) + "release ")));
    }
    DriverRun counted = run_driver(driver, dirs, {"load"});
    EXPECT_THAT(counts_line(counted, 0), HasSubstr("other-opens=" + std::to_string(c.runtimeOpens)));
}

INSTANTIATE_TEST_SUITE_P(
    RunTimeVariants, TrackingHooks,
    ::testing::Values(HookCase{"BothHooks", true, {"full"}, "", 1},
                      HookCase{"AcquireOnlyGivesTheDefaults", true, {"acquire_only"}, nullptr, 1},
                      HookCase{"NoHooksGivesTheDefaults", true, {"no_hooks"}, nullptr, 1},
                      HookCase{"FallbackNotTriedWhenTheFirstLoads", true, {"no_hooks", "harbrt"}, nullptr, 1},
                      HookCase{"FallbackModuleWhenTheFirstIsAbsent", false, {"harbrt"}, "harbrt-", 2},
                      HookCase{"NoRunTimeGivesTheDefaults", false, {}, nullptr, 2}),
    [](const auto &generated) { return std::string(generated.param.name); });

}  // namespace
