// The protected entry points: their argument checks compared row by row
// with a transcription of the table of protected entry points, their
// library-error reports, and the protected property setters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include "driver_run.h"
#include "reporting.h"
#include "velsyscfg.h"
#include "velsyscfg_library.h"

using namespace binding_test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// String checks and size checks as the table writes them ("4 expertNames
// (null)", "5 resourceEnumHandle 4x1", a count parameter's name in place of
// a count), and the session that describes a failure: a parameter, "none",
// or "no report".
struct ProtectedRow {
    // Must begin with the four characters _UP_, because the tests cut them off with substr(4) to
    // get the name of the forwarding entry point.
    const char *entry;
    // Items are separated by semicolons and read by items_of. An empty text means that no string
    // is checked.
    const char *strings;
    // The order matters and need not follow the positions: the rows of
    // VelSysCfgSaveResourceChanges and VelSysCfgSaveSystemChanges check argument 3 before argument
    // 2.
    const char *sizes;
    // The failure test only tells "none" from the rest: "none" expects a null session in the
    // description call, and a parameter's name expects a1. That works because the named session is
    // the first parameter in each such row. The "no report" row is skipped there.
    const char *session;
};

// clang-format off
const ProtectedRow protectedTable[] = {
    {"_UP_VelSysCfgInitializeSession", "1 targetName (null); 2 username (null); 3 password (null)", "7 expertEnumHandle 4x1 (null); 8 sessionHandle 4x1", "none"},
    {"_UP_VelSysCfgCloseHandle", "", "1 syscfgHandle 1x1 (null)", "none"},
    {"_UP_VelSysCfgGetSystemExperts", "2 expertNames (null)", "1 sessionHandle 1x1; 3 expertEnumHandle 4x1", "sessionHandle"},
    {"_UP_VelSysCfgSetRemoteTimeout", "", "1 sessionHandle 1x1", "sessionHandle"},
    {"_UP_VelSysCfgFindHardware", "4 expertNames (null)", "1 sessionHandle 1x1; 3 filterHandle 1x1 (null); 5 resourceEnumHandle 4x1", "sessionHandle"},
    {"_UP_VelSysCfgFindSystems", "2 deviceClass (null)", "1 sessionHandle 1x1 (null); 8 systemEnumHandle 4x1", "sessionHandle"},
    {"_UP_VelSysCfgSelfTestHardware", "", "1 resourceHandle 1x1; 3 detailedResult 4x1 (null)", "none"},
    {"_UP_VelSysCfgSelfCalibrateHardware", "", "1 resourceHandle 1x1; 2 detailedResult 4x1 (null)", "none"},
    {"_UP_VelSysCfgResetHardware", "", "1 resourceHandle 1x1", "none"},
    {"_UP_VelSysCfgRenameResource", "2 newName", "1 resourceHandle 1x1; 5 nameAlreadyExisted 4x1 (null); 6 overwrittenResourceHandle 4x1 (null)", "none"},
    {"_UP_VelSysCfgDeleteResource", "", "1 resourceHandle 1x1; 3 dependentItemsDeleted 4x1 (null); 4 detailedResult 4x1 (null)", "none"},
    {"_UP_VelSysCfgGetResourceProperty", "", "1 resourceHandle 1x1; 3 value 1x1", "none"},
    {"_UP_VelSysCfgGetResourceIndexedProperty", "", "1 resourceHandle 1x1; 4 value 1x1", "none"},
    {"_UP_VelSysCfgSaveResourceChanges", "", "1 resourceHandle 1x1; 3 detailedResult 4x1 (null); 2 changesRequireRestart 4x1", "none"},
    {"_UP_VelSysCfgGetSystemProperty", "", "1 sessionHandle 1x1; 3 value 1x1", "sessionHandle"},
    {"_UP_VelSysCfgSaveSystemChanges", "", "1 sessionHandle 1x1; 3 detailedResult 4x1 (null); 2 changesRequireRestart 4x1", "sessionHandle"},
    {"_UP_VelSysCfgCreateFilter", "", "1 sessionHandle 1x1; 2 filterHandle 4x1", "sessionHandle"},
    {"_UP_VelSysCfgUpgradeFirmwareFromFile", "2 firmwareFile", "1 resourceHandle 1x1; 6 firmwareStatus 4x1; 7 detailedResult 4x1 (null)", "none"},
    {"_UP_VelSysCfgUpgradeFirmwareVersion", "2 firmwareVersion", "1 resourceHandle 1x1; 6 firmwareStatus 4x1; 7 detailedResult 4x1 (null)", "none"},
    {"_UP_VelSysCfgEraseFirmware", "", "1 resourceHandle 1x1; 3 firmwareStatus 4x1; 4 detailedResult 4x1 (null)", "none"},
    {"_UP_VelSysCfgCheckFirmwareStatus", "", "1 resourceHandle 1x1; 2 percentComplete 4x1 (null); 3 firmwareStatus 4x1; 4 detailedResult 4x1 (null)", "none"},
    {"_UP_VelSysCfgFormat", "", "1 sessionHandle 1x1", "sessionHandle"},
    {"_UP_VelSysCfgRestart", "", "1 sessionHandle 1x1; 6 newIpAddress 1x1 (null)", "sessionHandle"},
    {"_UP_VelSysCfgGetAvailableSoftwareComponents", "", "1 sessionHandle 1x1; 3 componentEnumHandle 4x1", "sessionHandle"},
    {"_UP_VelSysCfgGetAvailableSoftwareSets", "", "1 sessionHandle 1x1; 2 setEnumHandle 4x1", "sessionHandle"},
    {"_UP_VelSysCfgGetFilteredSoftwareComponents", "1 repositoryPath (null); 2 deviceClass (null); 3 operatingSystem (null)", "6 componentEnumHandle 4x1", "none"},
    {"_UP_VelSysCfgGetFilteredSoftwareSets", "1 repositoryPath (null); 2 deviceClass (null); 3 operatingSystem (null)", "5 setEnumHandle 4x1", "none"},
    {"_UP_VelSysCfgGetInstalledSoftwareComponents", "", "1 sessionHandle 1x1; 4 componentEnumHandle 4x1", "sessionHandle"},
    {"_UP_VelSysCfgGetInstalledSoftwareSet", "", "1 sessionHandle 1x1; 3 setHandle 4x1", "sessionHandle"},
    {"_UP_VelSysCfgGetSystemImageAsFolder", "2 destinationFolder; 3 encryptionPassphrase (null)", "1 sessionHandle 1x1", "sessionHandle"},
    {"_UP_VelSysCfgGetSystemImageAsFolder2", "3 destinationFolder; 4 encryptionPassphrase (null)", "1 sessionHandle 1x1; 6 blacklistFilesDirectories 4x1 (null); 6 blacklistFilesDirectories 4xnumBlacklistEntries (null)", "sessionHandle"},
    {"_UP_VelSysCfgCreateSystemImageAsFolder", "2 imageTitle (null); 3 imageID (null); 4 imageVersion (null); 5 imageDescription (null); 7 destinationFolder; 8 encryptionPassphrase (null)", "1 sessionHandle 1x1; 10 blacklistFilesDirectories 4x1 (null); 10 blacklistFilesDirectories 4xnumBlacklistEntries (null)", "sessionHandle"},
    {"_UP_VelSysCfgSetSystemImageFromFolder", "2 sourceFolder; 3 encryptionPassphrase (null)", "1 sessionHandle 1x1", "sessionHandle"},
    {"_UP_VelSysCfgSetSystemImageFromFolder2", "3 sourceFolder; 4 encryptionPassphrase (null)", "1 sessionHandle 1x1; 6 blacklistFilesDirectories 4x1 (null); 6 blacklistFilesDirectories 4xnumBlacklistEntries (null)", "sessionHandle"},
    {"_UP_VelSysCfgInstallAll", "", "1 sessionHandle 1x1; 4 installedComponentEnumHandle 4x1; 5 brokenDependencyEnumHandle 4x1 (null)", "sessionHandle"},
    {"_UP_VelSysCfgInstallUninstallComponents", "", "1 sessionHandle 1x1; 4 componentToInstallEnumHandle 1x1 (null); 6 componentIDsToUninstall 4x1 (null); 6 componentIDsToUninstall 4xnumComponentsToUninstall (null); 7 brokenDependencyEnumHandle 4x1 (null)", "sessionHandle"},
    {"_UP_VelSysCfgInstallSoftwareSet", "3 softwareSetID; 4 version (null)", "1 sessionHandle 1x1; 5 addonEnumHandle 1x1 (null); 6 brokenDependencyEnumHandle 4x1 (null)", "sessionHandle"},
    {"_UP_VelSysCfgInstallStartup", "", "1 sessionHandle 1x1; 3 startupEnumHandle 1x1; 5 installedComponentEnumHandle 4x1 (null); 6 uninstalledComponentEnumHandle 4x1 (null); 7 brokenDependencyEnumHandle 4x1 (null)", "sessionHandle"},
    {"_UP_VelSysCfgUninstallAll", "", "1 sessionHandle 1x1", "sessionHandle"},
    {"_UP_VelSysCfgExportConfiguration", "2 destinationFile; 3 expertNames (null)", "1 sessionHandle 1x1", "sessionHandle"},
    {"_UP_VelSysCfgImportConfiguration", "2 sourceFile; 3 expertNames (null)", "1 sessionHandle 1x1; 5 detailedResult 4x1 (null)", "sessionHandle"},
    {"_UP_VelSysCfgGenerateOrbReport", "2 outputFilename", "1 sessionHandle 1x1", "sessionHandle"},
    {"_UP_VelSysCfgCreateComponentsEnum", "", "1 componentEnumHandle 4x1", "none"},
    {"_UP_VelSysCfgAddComponentToEnum", "2 ID; 3 version (null)", "1 componentEnumHandle 1x1", "none"},
    {"_UP_VelSysCfgFreeDetailedString", "1 str (null)", "", "none"},
    {"_UP_VelSysCfgNextResource", "", "1 sessionHandle 1x1; 2 resourceEnumHandle 1x1; 3 resourceHandle 4x1", "sessionHandle"},
    {"_UP_VelSysCfgNextSystemInfo", "", "1 systemEnumHandle 1x1; 2 system 1x1", "none"},
    {"_UP_VelSysCfgNextExpertInfo", "", "1 expertEnumHandle 1x1; 2 expertName 1x1 (null); 3 displayName 1x1 (null); 4 version 1x1 (null)", "none"},
    {"_UP_VelSysCfgNextComponentInfo", "", "1 componentEnumHandle 1x1; 2 ID 1x1 (null); 3 version 1x1 (null); 4 title 1x1 (null); 6 detailedDescription 4x1 (null)", "none"},
    {"_UP_VelSysCfgNextSoftwareSet", "", "1 setEnumHandle 1x1; 2 setHandle 4x1", "none"},
    {"_UP_VelSysCfgGetSoftwareSetInfo", "", "1 setHandle 1x1; 4 ID 1x1 (null); 5 version 1x1 (null); 6 title 1x1 (null); 7 setType 4x1 (null); 8 detailedDescription 4x1 (null); 9 addOnEnumHandle 4x1 (null); 10 itemEnumHandle 4x1 (null)", "none"},
    {"_UP_VelSysCfgNextDependencyInfo", "", "1 dependencyEnumHandle 1x1; 2 dependerID 1x1 (null); 3 dependerVersion 1x1 (null); 4 dependerTitle 1x1 (null); 5 dependerDetailedDescription 4x1 (null); 6 dependeeID 1x1 (null); 7 dependeeVersion 1x1 (null); 8 dependeeTitle 1x1 (null); 9 dependeeDetailedDescription 4x1 (null)", "none"},
    {"_UP_VelSysCfgResetEnumeratorGetCount", "", "1 enumHandle 1x1; 2 count 4x1 (null)", "none"},
    {"_UP_VelSysCfgGetStatusDescription", "", "1 sessionHandle 1x1 (null); 3 detailedDescription 4x1", "no report"},
    {"_UP_VelSysCfgTimestampFromValues", "", "3 timestamp 16x1", "none"},
    {"_UP_VelSysCfgValuesFromTimestamp", "", "1 timestamp 16x1; 2 secondsSinceEpoch1970 8x1; 3 fractionalSeconds 8x1", "none"},
};
// clang-format on

// The one parameter whose name in the table differs from the declaration.
const std::map<std::string, std::string> declaredName = {{"dependentItemsDeleted", "otherItemsDeleted"}};

// Parameter names of every export, from its declaration in the export list.
std::map<std::string, std::vector<std::string>> parameter_names() {
    std::map<std::string, std::vector<std::string>> names;
// Turns each export into a pair of its protected name and its parameter list as text, parentheses
// included. The names therefore come from the declarations themselves and cannot drift away from
// them.
#define PARAMETERS(name, need, form, params, args) {"_UP_" #name, #params},
    const std::pair<const char *, const char *> declarations[] = {VELSYSCFG_EXPORTS(PARAMETERS)};
    for (const auto &[entry, params] : declarations) {
        std::string list(params);
        // Drops the parentheses that the macro's params argument brings along.
        list = list.substr(1, list.size() - 2);
        std::stringstream items(list);
        // Splits at each comma, so this relies on no parameter's type containing a comma of its
        // own.
        for (std::string item; std::getline(items, item, ',');) {
            size_t end = item.find_last_not_of(" ") + 1;
            // The name starts after the last space or star before its end, so "const char
            // *targetName" gives targetName whichever side of the space the star is on. Where
            // neither is found, npos + 1 wraps to 0 and the whole item is taken.
            size_t start = item.find_last_of(" *", end - 1) + 1;
            names[entry].push_back(item.substr(start, end - start));
        }
    }
    return names;
}

struct Check {
    bool isString;
    // Counted from 1, as in the table. The test subtracts 1 to find the declared name, and the
    // merge in expected_checks orders by it.
    int position;
    std::string parameter;
    // The complete log line, compared character for character with what the run-time recorded.
    std::string line;
};

// One check as the table writes it: position, parameter, for a size check
// SIZExCOUNT, and "(null)" when null is allowed.
struct Item {
    // Zero means that no position was read, which items_of reports as a failure.
    int position = 0;
    // Kept as text because they are copied into the expected line, and because a count may be a
    // parameter's name instead of a number.
    std::string parameter, size, count;
    bool mayBeNull = false;
};

// withSize tells whether a third word such as 4x1 follows the name; without it that word would be
// taken for the null mark. An empty text gives no items, as the first getline already fails.
std::vector<Item> items_of(const std::string &text, bool withSize) {
    std::vector<Item> items;
    std::stringstream list(text);
    for (std::string entry; std::getline(list, entry, ';');) {
        // Splitting at the semicolon leaves a leading space on later items, which the extraction
        // below skips.
        std::istringstream words(entry);
        Item item;
        std::string extent, mark;
        words >> item.position >> item.parameter;
        if (withSize) {
            words >> extent;
            // The size is written in digits, so the first x is the separator even when the count
            // is a name: 4xnumBlacklistEntries gives size 4 and count numBlacklistEntries.
            size_t times = extent.find('x');
            EXPECT_NE(times, std::string::npos) << entry;
            item.size = extent.substr(0, times);
            item.count = extent.substr(times + 1);
        }
        // The mark is optional. At the end of the words the extraction fails and the item counts
        // as not allowing null.
        item.mayBeNull = static_cast<bool>(words >> mark) && mark == "(null)";
        // A failed number extraction leaves 0, so a malformed row is noticed here and does not
        // produce a strange expected line.
        EXPECT_GT(item.position, 0) << entry;
        items.push_back(item);
    }
    return items;
}

// The checks of a row as the recording run-time logs them, in the order
// they are made: by position, the size checks in their listed order.
std::vector<Check> expected_checks(const ProtectedRow &row, const std::vector<std::string> &parameters) {
    // Kept apart at first because each list has its own order; they are interleaved at the end.
    std::vector<Check> strings, sizes;
    for (const Item &item : items_of(row.strings, false)) {
        std::string position = std::to_string(item.position);
        // The fields are the pointer, whether null is allowed, the position and the entry point.
        // "2 newName" of _UP_VelSysCfgRenameResource becomes: check_string a2 0 2
        // _UP_VelSysCfgRenameResource.
        strings.push_back(
            {true, item.position, item.parameter,
             "check_string a" + position + " " + (item.mayBeNull ? "1" : "0") + " " + position + " " + row.entry});
    }
    for (const Item &item : items_of(row.sizes, true)) {
        std::string position = std::to_string(item.position);
        std::string count = item.count;
        // A count other than 1 is the name of a parameter, whose value in the driver's call has to
        // be worked out.
        if (count != "1") {
            // A text list's count is the argument just before it.
            EXPECT_EQ(parameters.at(static_cast<size_t>(item.position - 2)), count);
            // The expected integer arguments are 100 plus their position. For
            // blacklistFilesDirectories at position 6 the count is argument 5, found at index 4 of
            // the names, so the line must say 105.
            count = std::to_string(100 + item.position - 1);
        }
        // The fields are the pointer, the element size, the count, whether null is allowed, the
        // position and the entry point. The list above becomes: check_size a6 4 105 1 6, then the
        // entry point's name.
        sizes.push_back({false, item.position, item.parameter,
                         "check_size a" + position + " " + item.size + " " + count + " " +
                             (item.mayBeNull ? "1" : "0") + " " + position + " " + row.entry});
    }
    std::vector<Check> merged;
    size_t s = 0, z = 0;
    while (s < strings.size() || z < sizes.size()) {
        // Takes the next string only while its position is below that of the next size check, or
        // when no size checks are left. The row of _UP_VelSysCfgFindHardware, with sizes at 1, 3
        // and 5 and a string at 4, merges to 1, 3, 4, 5. The sizes are never sorted, so 1, 3, 2
        // stays as listed. The order of the tests in the condition keeps both indexes in bounds.
        bool takeString = z == sizes.size() || (s < strings.size() && strings[s].position < sizes[z].position);
        merged.push_back(takeString ? strings[s++] : sizes[z++]);
    }
    return merged;
}

DriverRun run_protected(const std::vector<std::string> &options, const std::string &runtime = "full") {
    std::vector<std::string> arguments = options;
    // The command comes after its options, and the caller's vector is left untouched.
    arguments.push_back("protected");
    return run_driver(BINDING_DRIVER, {service_dir("full"), runtime_dir(runtime)}, arguments);
}

// On success the log must show the row's checks in order, one clear and one service call, with no
// report. It also holds the table against the export list, so a renamed or moved parameter fails
// here even if the checks themselves still match.
TEST(ProtectedEntryPoints, CheckTheTablesArgumentsThenClearThenCall) {
    auto parameters = parameter_names();
    DriverRun run = run_protected({});
    ASSERT_EQ(run.exitCode, 0);
    auto results = by_entry(run);
    // The three exports without a row are those ending in V. Their protected forms are the
    // property setters, which ProtectedSetters covers.
    ASSERT_EQ(std::size(protectedTable), size_t{VELSYSCFG_EXPORT_COUNT - 3});
    for (const ProtectedRow &row : protectedTable) {
        SCOPED_TRACE(row.entry);
        ASSERT_EQ(results.count(row.entry), 1u);
        const EntryResult &result = results[row.entry];
        EXPECT_EQ(result.status, 0);

        std::vector<std::string> expected;
        for (const Check &check : expected_checks(row, parameters[row.entry])) {
            // The table's parameter names are the declaration's, at those positions.
            std::string name = declaredName.count(check.parameter) ? declaredName.at(check.parameter) : check.parameter;
            // Positions count from 1 and the names from 0. For _UP_VelSysCfgDeleteResource,
            // position 3 is dependentItemsDeleted in the table but otherItemsDeleted in the
            // declaration, which is what declaredName translates.
            EXPECT_EQ(parameters[row.entry].at(static_cast<size_t>(check.position - 1)), name);
            expected.push_back(check.line);
        }
        // The clear belongs after the last check and before the call, so that text left from an
        // earlier failure is not taken for this call's.
        expected.push_back("clear");
        std::string forwarding = std::string(row.entry).substr(4);
        expected.push_back("call " + forwarding);
        // Reports of acquired and released resources are filtered out here, as the forwarding
        // tests cover them.
        auto seen = lines_starting(result.log, {"check_", "clear", "call "});
        // Stops on a mismatch before seen.back() is used. The expected list holds at least the
        // clear and the call, so equal sizes mean that seen is not empty.
        ASSERT_EQ(seen.size(), expected.size());
        // Cuts the arguments off the call line. The search starts at 5, just past "call ", so it
        // finds the space after the name; with no arguments it finds none and the line stays
        // whole.
        seen.back() = seen.back().substr(0, seen.back().find(' ', 5));
        EXPECT_EQ(seen, expected);
        EXPECT_THAT(result.log, Not(Contains(StartsWith("report "))));
    }
}

// A failure is reported once, with the service's description (asked with
// the row's session) and the forwarding entry point's identity.
TEST(ProtectedEntryPoints, ReportEachFailureOnceWithTheRowsSession) {
    // Every call fails with -5 except those that follow the description's own status, which
    // succeed, so a description can be fetched and freed. The text goes out through argument 3,
    // the description's out-parameter.
    DriverRun run = run_protected({"--status", "-5", "--description-status", "0", "--out-text", "3", "it failed"});
    ASSERT_EQ(run.exitCode, 0);
    auto results = by_entry(run);
    for (const ProtectedRow &row : protectedTable) {
        SCOPED_TRACE(row.entry);
        std::string forwarding = std::string(row.entry).substr(4);
        // These two follow the description's status here; see below.
        if (forwarding == "VelSysCfgGetStatusDescription" || forwarding == "VelSysCfgFreeDetailedString") continue;
        const EntryResult &result = results[row.entry];
        EXPECT_EQ(result.status, -5);
        auto reports = lines_starting(result.log, {"report "});
        auto descriptions = lines_starting(result.log, {"call VelSysCfgGetStatusDescription "});
        // Exactly one report may appear, and it names the forwarding entry point without the _UP_
        // prefix. The protected property setters differ: they report under their own _UP_ names.
        EXPECT_THAT(reports, ElementsAre("report 0 -5 \"it failed\" " + forwarding + " buffer=runtime"));
        // Without a session of its own a row must ask for the description with null, even where
        // its first argument is some other handle, as in _UP_VelSysCfgResetHardware.
        std::string session = std::string(row.session) == "none" ? "null" : "a1";
        ASSERT_EQ(descriptions.size(), 1u);
        // Only the start of the line is compared, because the remaining argument is the address of
        // a local out-pointer.
        EXPECT_THAT(descriptions.back(), StartsWith("call VelSysCfgGetStatusDescription " + session + " -5 "));
        // The description is given back after it was copied.
        EXPECT_THAT(result.log, Contains("call VelSysCfgFreeDetailedString out3"));
        // The report comes last, after the description was freed, and still carries the text.
        EXPECT_EQ(result.log.back(), reports[0]);
    }
}

// A failing status description is never reported; a failure whose
// description cannot be had is reported with the buffer as it was.
TEST(ProtectedEntryPoints, AFailingStatusDescriptionIsNotReported) {
    // Without --description-status the status of -5 applies to the description call as well, so no
    // text can be fetched for any failure.
    DriverRun run = run_protected({"--status", "-5"});
    auto results = by_entry(run);
    const EntryResult &describe = results["_UP_VelSysCfgGetStatusDescription"];
    EXPECT_EQ(describe.status, -5);
    EXPECT_THAT(lines_starting(describe.log, {"report "}), IsEmpty());
    // This entry point is one that does report. Its report still goes out with the right status,
    // but with an empty text, since the buffer was cleared before the call and nothing was copied
    // into it.
    const EntryResult &free = results["_UP_VelSysCfgFreeDetailedString"];
    EXPECT_EQ(free.status, -5);
    EXPECT_THAT(lines_starting(free.log, {"report "}),
                ElementsAre("report 0 -5 \"\" VelSysCfgFreeDetailedString buffer=runtime"));
}

TEST(ProtectedEntryPoints, SuccessAndWarningsAreNotReported) {
    // One plain success and one warning: what decides is that the status is not negative.
    for (const char *status : {"0", "1"}) {
        DriverRun run = run_protected({"--status", status});
        for (const auto &[entry, result] : by_entry(run)) {
            EXPECT_EQ(result.status, std::stoi(status)) << entry;
            EXPECT_THAT(lines_starting(result.log, {"report "}), IsEmpty()) << entry;
            // The entry point left out makes exactly this call as its own work, so finding the
            // line there says nothing about a description being fetched.
            if (entry != "_UP_VelSysCfgGetStatusDescription") {
                EXPECT_THAT(lines_starting(result.log, {"call VelSysCfgGetStatusDescription"}), IsEmpty()) << entry;
            }
        }
    }
}

TEST(ProtectedEntryPoints, NullArgumentsAreCheckedAndForwardedAsNull) {
    // Called directly and not through run_protected, because "nulls" has to follow the command.
    DriverRun run = run_driver(BINDING_DRIVER, {service_dir("full"), runtime_dir("full")}, {"protected", "nulls"});
    auto results = by_entry(run);
    const EntryResult &find = results["_UP_VelSysCfgFindHardware"];
    // The flag before the position stays 0 where null is not allowed. The recording run-time only
    // logs a check and lets the call go on, which is why the forwarded call can still be examined
    // below.
    EXPECT_THAT(lines_starting(find.log, {"check_"}), ElementsAre("check_size null 1 1 0 1 _UP_VelSysCfgFindHardware",
                                                                  "check_size null 1 1 1 3 _UP_VelSysCfgFindHardware",
                                                                  "check_string null 1 4 _UP_VelSysCfgFindHardware",
                                                                  "check_size null 4 1 0 5 _UP_VelSysCfgFindHardware"));
    // The second argument is an integer and keeps its value, 100 plus its position; only the
    // pointers turn null.
    EXPECT_THAT(lines_starting(find.log, {"call "}), ElementsAre("call VelSysCfgFindHardware null 102 null null null"));
}

TEST(Descriptions, ALongDescriptionIsCutTo255Characters) {
    std::string text;
    while (text.size() < 300) text += "0123456789";
    // The loop already ends at exactly 300 characters, in steps of ten; this states the length
    // outright.
    text.resize(300);
    DriverRun run = run_protected({"--status", "-5", "--description-status", "0", "--out-text", "3", text});
    auto results = by_entry(run);
    // The repeating digits give away a cut in the wrong place: the kept text ends at index 254, a
    // 4, while one character fewer or more would end in 3 or 5.
    EXPECT_THAT(lines_starting(results["_UP_VelSysCfgResetHardware"].log, {"report "}),
                ElementsAre("report 0 -5 \"" + text.substr(0, 255) + "\" VelSysCfgResetHardware buffer=runtime"));
}

// Without the run-time's buffer every description goes to the fallback
// buffer, one per thread, each description over the last.
TEST(Descriptions, WithoutTheRunTimesBufferUseOneFallbackBufferPerThread) {
    // The run-time variant without the buffer is what forces the fallback. The status options are
    // those of the failure test above.
    DriverRun run =
        run_driver(BINDING_DRIVER, {service_dir("full"), runtime_dir("no_error_buffer")},
                   {"--status", "-5", "--description-status", "0", "--out-text", "3", "gone", "describe-threads"});
    ASSERT_EQ(run.exitCode, 0);
    auto reports = lines_starting(run.lines, {"report "});
    ASSERT_EQ(reports.size(), 3u);
    // Returns what follows the 17 characters of the marker, which identifies the buffer, or an
    // empty string if the report did not use the fallback. Searching from the end keeps the
    // description's own text from being mistaken for the marker.
    auto buffer_of = [](const std::string &report) {
        size_t at = report.rfind(" buffer=fallback:");
        return at == std::string::npos ? std::string() : report.substr(at + 17);
    };
    // Needed before the comparison below, since two reports without a fallback buffer would both
    // give an empty string and compare equal.
    ASSERT_NE(buffer_of(reports[0]), "");
    EXPECT_EQ(buffer_of(reports[0]), buffer_of(reports[1]));
    // The first two reports come from one thread and share a buffer; the third comes from another
    // thread and must have its own.
    EXPECT_NE(buffer_of(reports[0]), buffer_of(reports[2]));
    EXPECT_NE(buffer_of(reports[2]), "");
    EXPECT_THAT(reports, ::testing::Each(StartsWith("report 0 -5 \"gone\" VelSysCfgResetHardware")));
}

// When the loader fails the description lookup fails too: the report goes
// out with the status and the binding layer's own words for it.
TEST(Descriptions, ALoaderFailureIsReportedWithoutANewDescription) {
    // An empty search directory makes the loader fail, so neither the operation nor the
    // description lookup can reach the service.
    ScratchDirectory empty;
    DriverRun run = run_driver(BINDING_DRIVER, {empty.path(), runtime_dir("full")}, {"describe-threads"});
    auto reports = lines_starting(run.lines, {"report "});
    ASSERT_EQ(reports.size(), 3u);
    // The expected text is joined from the library's file name and the hint macro, so it follows
    // the build's settings. The operation is still named, although it never ran.
    EXPECT_EQ(reports[0], "report 0 " + std::to_string(status_of(0x80040378)) +
                              " \"the system-configuration service library " BINDING_SERVICE_FILE
                              " is not installed (" VELSYSCFG_SIMULATOR_HINT ")\" "
                              "VelSysCfgResetHardware buffer=runtime");
    // Shows that the words did not come from the service: no call reached it, not even the one for
    // a description.
    EXPECT_THAT(run.lines, Not(Contains(StartsWith("call "))));
}

// The protected setters, one case a row: the setter, the handle, the
// property and value, the scripted status, and the log expected.
struct SetterCase {
    const char *name;
    // The whole command line, with any options first and then the word "set", the kind of setter,
    // the handle, the property and the value.
    std::vector<std::string> arguments;
    // The status the setter must return. It matches --status where a case scripts one, and is the
    // null-pointer status where the handle is refused.
    int status;
    // Every line but the status, in order. Description calls are listed without their last
    // argument.
    std::vector<std::string> log;
};
void PrintTo(const SetterCase &c, std::ostream *out) { *out << c.name; }

const int nullPointer = status_of(0x80004003);

class ProtectedSetters : public ::testing::TestWithParam<SetterCase> {};

// The log is compared in full, so a missing line in a case is a claim as well: no check_va and no
// clear means that the value was forwarded unchecked, and no call to a V export means that the
// setter refused before reaching the service.
TEST_P(ProtectedSetters, CheckTheValueByThePropertysType) {
    const SetterCase &c = GetParam();
    std::vector<std::string> arguments = c.arguments;
    DriverRun run = run_driver(BINDING_DRIVER, {service_dir("full"), runtime_dir("full")}, arguments);
    ASSERT_EQ(run.exitCode, 0);
    // The driver makes one setter call per run, so exactly one status is expected; the check also
    // guards the [0] below.
    auto statusLines = lines_starting(run.lines, {"status "});
    ASSERT_EQ(statusLines.size(), 1u);
    EXPECT_EQ(statusLines[0], "status " + std::to_string(c.status));
    std::vector<std::string> log;
    for (const std::string &line : run.lines)
        if (line.rfind("status ", 0) != 0) log.push_back(line);
    // The description's own out-pointer is a stack address.
    for (std::string &line : log)
        if (line.rfind("call VelSysCfgGetStatusDescription ", 0) == 0) line = line.substr(0, line.rfind(' '));
    EXPECT_EQ(log, c.log);
}

// The cases give the identifier in hexadecimal and the log shows it in decimal: 0x1026000 on the
// command line has to come back as 16932864. The cases therefore also hold the header's
// enumerators to these numbers.
const std::string providesBusType = std::to_string(VelSysCfgFilterPropertyProvidesBusType);
const std::string fanMode = std::to_string(VelSysCfgPxiPropertyFanMode);
const std::string ipAddressMode = std::to_string(VelSysCfgSystemPropertyIpAddressMode);

// The lines that follow a setter's failure, in order: the description is asked for, its text
// tracked, freed and released, and the failure reported last. session is "null" or "a1". self is
// the setter's own _UP_ name.
std::vector<std::string> described(const std::string &session, int status, const std::string &self) {
    std::string s = std::to_string(status);
    // No text is scripted in these cases, so the service's cell out3 serves as the text as well
    // and turns up in the report. The release line needs the freeing call to succeed, which is why
    // the cases with a scripted failure also set --description-status to 0.
    return {"call VelSysCfgGetStatusDescription " + session + " " + s,
            "acquire out3 \"Memory\" \"Detailed result 0x%p\" out3", "call VelSysCfgFreeDetailedString out3",
            "release out3", "report 0 " + s + " \"out3\" " + self + " buffer=runtime"};
}

// The fold over the comma operator runs from left to right, so the parts are appended in the order
// given, which the log comparison depends on.
template <typename... Parts>
std::vector<std::string> join(Parts... parts) {
    std::vector<std::string> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

// The property's type decides the path. 0x1026000 is in the resource and filter table with code 4,
// so check_va gets 4 and a clear follows. 0xB100000 is in neither table and goes straight to the
// service. 0x1028007 is known to the system table only, so the resource setter forwards it
// unchecked. A null handle is refused before either step. Only the system setter has a session to
// pass on when a failure is described.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectedSetters,
    ::testing::Values(
        SetterCase{"FilterIntPropertyIsCheckedThenForwarded",
                   {"set", "filter", "a1", "0x1026000", "1"},
                   0,
                   {"check_va 4 1 3 _UP_VelSysCfgSetFilterProperty value=1", "clear",
                    "call VelSysCfgSetFilterPropertyV a1 " + providesBusType + " value=1"}},
        SetterCase{"ExpertPropertyIsForwardedUnchecked",
                   {"set", "resource", "a1", "0xB100000", "2"},
                   0,
                   {"call VelSysCfgSetResourcePropertyV a1 " + fanMode + " value=2"}},
        SetterCase{"SystemPropertyUsesTheSystemTable",
                   {"set", "system", "a1", "0x1028009", "1"},
                   0,
                   {"check_va 4 1 3 _UP_VelSysCfgSetSystemProperty value=1", "clear",
                    "call VelSysCfgSetSystemPropertyV a1 " + ipAddressMode + " value=1"}},
        SetterCase{"SystemIdentifierIsUnknownToTheResourceTable",
                   {"set", "resource", "a1", "0x1028007", "7"},
                   0,
                   {"call VelSysCfgSetResourcePropertyV a1 " + std::to_string(0x1028007) + " value=7"}},
        SetterCase{"NullResourceHandleIsRefusedAndReported",
                   {"set", "resource", "null", "0x1026000", "1"},
                   nullPointer,
                   described("null", nullPointer, "_UP_VelSysCfgSetResourceProperty")},
        SetterCase{"NullFilterHandleIsRefusedAndReported",
                   {"set", "filter", "null", "0x1026000", "1"},
                   nullPointer,
                   described("null", nullPointer, "_UP_VelSysCfgSetFilterProperty")},
        SetterCase{"NullSessionIsRefusedAndReported",
                   {"set", "system", "null", "0x1028009", "1"},
                   nullPointer,
                   described("null", nullPointer, "_UP_VelSysCfgSetSystemProperty")},
        SetterCase{"FailedSystemWriteIsDescribedWithItsSession",
                   {"--status", "-9", "--description-status", "0", "set", "system", "a1", "0x1028009", "1"},
                   -9,
                   join(std::vector<std::string>{"check_va 4 1 3 _UP_VelSysCfgSetSystemProperty value=1", "clear",
                                                 "call VelSysCfgSetSystemPropertyV a1 " + ipAddressMode + " value=1"},
                        described("a1", -9, "_UP_VelSysCfgSetSystemProperty"))},
        SetterCase{"FailedResourceWriteIsDescribedWithNoSession",
                   {"--status", "-9", "--description-status", "0", "set", "resource", "a1", "0xB101000", "900"},
                   -9,
                   join(std::vector<std::string>{"call VelSysCfgSetResourcePropertyV a1 " +
                                                 std::to_string(VelSysCfgPxiPropertyFanUserRpm) + " value=900"},
                        described("null", -9, "_UP_VelSysCfgSetResourceProperty"))}),
    [](const auto &generated) { return std::string(generated.param.name); });

// Every export of the service has words an operator reads as an action,
// taken from the one export list; other names have none, and the run-time
// names them by their symbol.
TEST(OperationWords, EveryServiceOperationIsNamedAsAnAction) {
    auto words_of = [](const std::string &symbol) {
        // Filled beforehand, so that a call which returns 1 without writing anything gives a
        // lowercase word and fails the checks below.
        char words[256] = "unchanged";
        int known = QuornOperationWords(symbol.c_str(), words, sizeof words);
        // Only a result of 1 counts as known. Anything else becomes an empty string, which is how
        // the cases below write a name without words.
        return known == 1 ? std::string(words) : std::string();
    };
    const char *const exports[] = {
#define BINDING_TEST_EXPORT_NAME(name, ...) #name,
        VELSYSCFG_EXPORTS(BINDING_TEST_EXPORT_NAME)
#undef BINDING_TEST_EXPORT_NAME
    };
    for (const char *name : exports) {
        SCOPED_TRACE(name);
        std::string words = words_of(name);
        EXPECT_EQ(words, words_of(std::string("_UP_") + name));
        // Has to stop the test here, as the next check reads the first character.
        ASSERT_FALSE(words.empty());
        // The cast is needed because isupper is undefined for a negative char.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(words[0])));
        EXPECT_EQ(words.find("VelSysCfg"), std::string::npos);
        EXPECT_NE(words.find("ing"), std::string::npos);
    }
    // The V of a list export and the _UP_ prefix leave no trace in the words. "Next" is not a verb
    // and turns into "Getting the next". The last three rows are the prefix alone, an unrelated
    // symbol and an address, none of which has words.
    const std::pair<const char *, const char *> cases[] = {
        {"VelSysCfgSaveResourceChanges", "Saving resource changes"},
        {"VelSysCfgGetResourceProperty", "Getting resource property"},
        {"_UP_VelSysCfgSetResourceProperty", "Setting resource property"},
        {"VelSysCfgSetResourcePropertyV", "Setting resource property"},
        {"VelSysCfgInitializeSession", "Initializing session"},
        {"VelSysCfgFreeDetailedString", "Freeing detailed string"},
        {"VelSysCfgFormat", "Formatting"},
        {"VelSysCfgNextResource", "Getting the next resource"},
        {"VelSysCfg", ""},
        {"hostCount", ""},
        {"0x1234", ""},
    };
    for (const auto &[symbol, words] : cases) EXPECT_EQ(words_of(symbol), words) << symbol;
    // A buffer too small for the words gets as much as fits.
    char small[7];
    // Seven bytes hold six characters and the terminating null, so "Formatting" is cut to
    // "Format". The result is still 1, so a caller cannot tell a cut text by the return value.
    EXPECT_EQ(QuornOperationWords("VelSysCfgFormat", small, sizeof small), 1);
    EXPECT_STREQ(small, "Format");
    // With no symbol, or below with no buffer, the function must answer 0. The size of 8 there
    // shows that a null buffer is refused even when its size is not zero.
    EXPECT_EQ(QuornOperationWords(nullptr, small, sizeof small), 0);
    EXPECT_EQ(QuornOperationWords("VelSysCfgFormat", nullptr, 8), 0);
}

}  // namespace
