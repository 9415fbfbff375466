// The forwarding entry points' reports to the run-time's resource tracking,
// compared row by row with a transcription of the table of entry points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "driver_run.h"

using namespace binding_test;
using ::testing::Contains;
using ::testing::StartsWith;

namespace {

// handle: an acquire report of an out-handle at that position, with its
// type; memory: the string report of an out-text; release: a release
// report of the argument at that position.
struct Report {
    // The kinds differ in which argument they follow. A handle or memory report is about what the
    // service stored through an out-argument, so it depends on that value being non-null. A
    // release report is about an in-argument, so it depends on the call having succeeded.
    enum Kind { handle, memory, release } kind;
    // Counted from 1. Position 7 becomes the cell name out7 for an acquire, and position 1 becomes
    // a1 for a release.
    int position;
    // A handle row must give a type, because expected_reports appends it to a std::string and
    // appending a null pointer is undefined. The memory and release rows leave it null, as their
    // lines do not use it.
    const char *type = nullptr;
};

// The reports stand in the order they must be logged, since the lists are compared as a whole.
// VelSysCfgGetSoftwareSetInfo, for example, must report the text at 8 before the handles at 9 and
// 10. An empty list claims that the entry point reports nothing.
struct ReportRow {
    const char *entry;
    std::vector<Report> reports;
};

constexpr const char *sc = "VelSysCfgEnumSoftwareComponentHandle";
constexpr const char *dep = "VelSysCfgEnumDependencyHandle";

// clang-format off
const ReportRow reportTable[] = {
    {"VelSysCfgInitializeSession", {{Report::handle, 7, "VelSysCfgEnumExpertHandle"}, {Report::handle, 8, "VelSysCfgSessionHandle"}}},
    {"VelSysCfgCloseHandle", {{Report::release, 1}}},
    {"VelSysCfgGetSystemExperts", {{Report::handle, 3, "VelSysCfgEnumExpertHandle"}}},
    {"VelSysCfgSetRemoteTimeout", {}},
    {"VelSysCfgFindHardware", {{Report::handle, 5, "VelSysCfgEnumResourceHandle"}}},
    {"VelSysCfgFindSystems", {{Report::handle, 8, "VelSysCfgEnumSystemHandle"}}},
    {"VelSysCfgSelfTestHardware", {{Report::memory, 3}}},
    {"VelSysCfgSelfCalibrateHardware", {{Report::memory, 2}}},
    {"VelSysCfgResetHardware", {}},
    {"VelSysCfgRenameResource", {{Report::handle, 6, "VelSysCfgResourceHandle"}}},
    {"VelSysCfgDeleteResource", {{Report::memory, 4}}},
    {"VelSysCfgGetResourceProperty", {}},
    {"VelSysCfgSetResourcePropertyV", {}},
    {"VelSysCfgSetResourceProperty", {}},
    {"VelSysCfgGetResourceIndexedProperty", {}},
    {"VelSysCfgSaveResourceChanges", {{Report::memory, 3}}},
    {"VelSysCfgGetSystemProperty", {}},
    {"VelSysCfgSetSystemPropertyV", {}},
    {"VelSysCfgSetSystemProperty", {}},
    {"VelSysCfgSaveSystemChanges", {{Report::memory, 3}}},
    {"VelSysCfgCreateFilter", {{Report::handle, 2, "VelSysCfgFilterHandle"}}},
    {"VelSysCfgSetFilterPropertyV", {}},
    {"VelSysCfgSetFilterProperty", {}},
    {"VelSysCfgFormat", {}},
    {"VelSysCfgRestart", {}},
    {"VelSysCfgGetAvailableSoftwareComponents", {{Report::handle, 3, sc}}},
    {"VelSysCfgGetAvailableSoftwareSets", {{Report::handle, 2, "VelSysCfgEnumSoftwareSetHandle"}}},
    {"VelSysCfgGetFilteredSoftwareComponents", {{Report::handle, 6, sc}}},
    {"VelSysCfgGetFilteredSoftwareSets", {{Report::handle, 5, "VelSysCfgEnumSoftwareSetHandle"}}},
    {"VelSysCfgGetInstalledSoftwareComponents", {{Report::handle, 4, sc}}},
    {"VelSysCfgGetInstalledSoftwareSet", {{Report::handle, 3, "VelSysCfgSoftwareSetHandle"}}},
    {"VelSysCfgGetSystemImageAsFolder", {}},
    {"VelSysCfgGetSystemImageAsFolder2", {}},
    {"VelSysCfgCreateSystemImageAsFolder", {}},
    {"VelSysCfgSetSystemImageFromFolder", {}},
    {"VelSysCfgSetSystemImageFromFolder2", {}},
    {"VelSysCfgInstallAll", {{Report::handle, 4, sc}, {Report::handle, 5, dep}}},
    {"VelSysCfgInstallUninstallComponents", {{Report::handle, 7, dep}}},
    {"VelSysCfgInstallSoftwareSet", {{Report::handle, 6, dep}}},
    {"VelSysCfgUninstallAll", {}},
    {"VelSysCfgExportConfiguration", {}},
    {"VelSysCfgImportConfiguration", {{Report::memory, 5}}},
    {"VelSysCfgGenerateOrbReport", {}},
    {"VelSysCfgCreateComponentsEnum", {{Report::handle, 1, sc}}},
    {"VelSysCfgAddComponentToEnum", {}},
    {"VelSysCfgFreeDetailedString", {{Report::release, 1}}},
    {"VelSysCfgNextResource", {{Report::handle, 3, "VelSysCfgResourceHandle"}}},
    {"VelSysCfgNextSystemInfo", {}},
    {"VelSysCfgNextExpertInfo", {}},
    {"VelSysCfgNextComponentInfo", {{Report::memory, 6}}},
    {"VelSysCfgNextSoftwareSet", {{Report::handle, 2, "VelSysCfgSoftwareSetHandle"}}},
    {"VelSysCfgGetSoftwareSetInfo", {{Report::memory, 8}, {Report::handle, 9, sc}, {Report::handle, 10, sc}}},
    {"VelSysCfgNextDependencyInfo", {{Report::memory, 5}, {Report::memory, 9}}},
    {"VelSysCfgGetStatusDescription", {{Report::memory, 3}}},
    {"VelSysCfgTimestampFromValues", {}},
    {"VelSysCfgValuesFromTimestamp", {}},
    {"VelSysCfgResetEnumeratorGetCount", {}},
    {"VelSysCfgUpgradeFirmwareFromFile", {}},
    {"VelSysCfgUpgradeFirmwareVersion", {}},
    {"VelSysCfgEraseFirmware", {}},
    {"VelSysCfgCheckFirmwareStatus", {}},
    {"VelSysCfgInstallStartup", {{Report::handle, 5, sc}, {Report::handle, 6, sc}, {Report::handle, 7, dep}}},
};
// clang-format on

// The report lines the recording run-time logs for a row.  The recording
// service stores its cell "out<position>" through every out-handle and
// out-text; the driver passes its cell "a<position>" as every pointer.
std::vector<std::string> expected_reports(const ReportRow &row, bool success, bool nullOuts) {
    std::vector<std::string> lines;
    for (const Report &r : row.reports) {
        std::string out = "out" + std::to_string(r.position);
        switch (r.kind) {
        case Report::handle:
            // The status is not looked at here: what the service handed out is expected to be
            // reported even when the call failed, and only a null out-value drops the line.
            if (!nullOuts) lines.push_back("acquire " + out + " \"System Configuration library\" \"" + r.type + "\"");
            break;
        case Report::memory:
            // The cell appears twice, as the tracked resource and as the argument of the format,
            // which is logged unexpanded. Position 3 gives: acquire out3 "Memory" "Detailed result
            // 0x%p" out3.
            if (!nullOuts) lines.push_back("acquire " + out + " \"Memory\" \"Detailed result 0x%p\" " + out);
            break;
        case Report::release:
            // After a failed call the resource is still held, so no release is expected: with
            // status -5 the row of VelSysCfgCloseHandle yields nothing. nullOuts plays no part, as
            // the released argument is not an out-value.
            if (success) lines.push_back("release a" + std::to_string(r.position));
            break;
        }
    }
    return lines;
}

// Returns the argument text from the second space on, that space included, so that a "passed" and
// a "call" line can be compared although their first words differ. A line without a second space
// has no arguments and gives an empty string.
std::string after_name(const std::string &line) {
    size_t first = line.find(' ');
    size_t second = line.find(' ', first + 1);
    return second == std::string::npos ? "" : line.substr(second);
}

struct ForwardCase {
    const char *name;
    // Options placed before the "entries" command on the driver's command line.
    std::vector<std::string> options;
    // The status each entry point must return. It has to agree with the --status option in the
    // same case, or be 0 where that option is absent.
    int status;
    // Changes only the expectation, so a case that sets it must also pass --null-outs, which
    // changes what the driver's run does.
    bool nullOuts;
    // Unlike nullOuts this changes the run itself, by adding the word "nulls" after the command.
    // The pointers are then null, not the values stored through them.
    bool nullPointers;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const ForwardCase &c, std::ostream *out) { *out << c.name; }

class ForwardingReports : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardingReports, FollowTheTableOfEntryPoints) {
    const ForwardCase &c = GetParam();
    std::vector<std::string> arguments = c.options;
    arguments.push_back("entries");
    if (c.nullPointers) arguments.push_back("nulls");
    DriverRun run = run_driver(BINDING_DRIVER, {service_dir("full"), runtime_dir("full")}, arguments);
    ASSERT_EQ(run.exitCode, 0);
    auto results = by_entry(run);
    // Together with the count check for each row this shows that the table and the run name the
    // same entry points, so a new entry point without a row fails here.
    ASSERT_EQ(results.size(), std::size(reportTable));
    for (const ReportRow &row : reportTable) {
        SCOPED_TRACE(row.entry);
        ASSERT_EQ(results.count(row.entry), 1u);
        const EntryResult &result = results[row.entry];
        EXPECT_EQ(result.status, c.status);

        // The service gets every argument unchanged and in order.
        auto passed = lines_starting(result.log, {"passed "});
        auto called = lines_starting(result.log, {"call "});
        // The two size checks guard the [0] accesses below, and also show that each entry point
        // reaches the service exactly once.
        ASSERT_EQ(passed.size(), 1u);
        ASSERT_EQ(called.size(), 1u);
        EXPECT_EQ(after_name(called[0]), after_name(passed[0]));

        // A positive status is a warning and counts as success, so status 1 expects the same
        // reports as 0. With null pointers even the releases go: VelSysCfgCloseHandle then
        // succeeds on a null argument and reports nothing.
        std::vector<std::string> expected =
            c.nullPointers ? std::vector<std::string>{} : expected_reports(row, c.status >= 0, c.nullOuts);
        EXPECT_EQ(lines_starting(result.log, {"acquire", "release"}), expected);
        // Reports come after the service call.
        if (!expected.empty()) {
            // The service call is logged in the same list, so a call made after the last report
            // would become the last line and fail this check.
            EXPECT_EQ(result.log.back(), expected.back());
        }
    }
}

// Status -5 keeps the acquires and drops the releases, and either kind of null drops the acquires.
// The name function supplies part of each test's name, so the case names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ForwardingReports,
    ::testing::Values(ForwardCase{"Success", {}, 0, false, false},
                      ForwardCase{"WarningCountsAsSuccess", {"--status", "1"}, 1, false, false},
                      ForwardCase{"FailureStillReportsWhatWasHandedOut", {"--status", "-5"}, -5, false, false},
                      ForwardCase{"NullOutValuesAreNotReported", {"--null-outs"}, 0, true, false},
                      ForwardCase{"NullOutPointersArePassedOnAndNotReported", {}, 0, false, true}),
    [](const auto &generated) { return std::string(generated.param.name); });

// The variadic setters hand their value to the export ending in V.
TEST(VariadicSetters, PassTheValueToTheListExport) {
    DriverRun run = run_driver(BINDING_DRIVER, {service_dir("full"), runtime_dir("full")}, {"entries"});
    auto results = by_entry(run);
    for (const char *setter :
         {"VelSysCfgSetResourceProperty", "VelSysCfgSetFilterProperty", "VelSysCfgSetSystemProperty"}) {
        SCOPED_TRACE(setter);
        auto called = lines_starting(results[setter].log, {"call "});
        ASSERT_EQ(called.size(), 1u);
        // The name with V appended, followed by a space and a1, shows that the list export was
        // called in place of a variadic one and that the handle stayed the first argument.
        EXPECT_THAT(called[0], StartsWith(std::string("call ") + setter + "V a1 "));
        // The number must match the value the driver hands to the setters. Finding it in the
        // service's line shows that the va_list arrived with its argument still to be read.
        EXPECT_THAT(called[0], ::testing::EndsWith(" value=4242"));
    }
}

// Without the run-time's hooks nothing is reported and every status is the
// same as with them.
TEST(DefaultHooks, ChangeNoStatus) {
    for (const char *status : {"0", "-5"}) {
        // No run-time directory is given and the forwarding driver is used, so there is no module
        // to take the hooks from.
        DriverRun run = run_driver(BINDING_FORWARD_DRIVER, {service_dir("full")}, {"--status", status, "entries"});
        auto results = by_entry(run);
        // Stops here on a short run, as the loop below would pass without checking anything if the
        // map were empty.
        ASSERT_EQ(results.size(), std::size(reportTable));
        for (const auto &[entry, result] : results) {
            EXPECT_EQ(result.status, std::stoi(status)) << entry;
            // The third prefix also covers the lines of the fallback run-time module, so reports
            // by that route would be noticed too.
            EXPECT_EQ(lines_starting(result.log, {"acquire", "release", "harbrt-"}), std::vector<std::string>{});
        }
    }
}

}  // namespace
