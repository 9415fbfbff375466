// Outside input at every edge of the service: state files, system
// descriptions, imported and exported files, and the state directory
// itself.  Nothing here may crash, hang, grow without bound, write through
// a planted link, or report a partial change as none.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>

#include "service_fixture.h"

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// About 80 KB of dotted key: deep enough to overflow the stack of a
// recursive reader.
const std::string kDeepKey = "format = 1\na" + repeat(".a", 40000) + " = 1\n";
const std::string kDeepArrays = "format = 1\na = " + repeat("[", 40000) + repeat("]", 40000) + "\n";

// Makes the outside input at a path.
using Maker = std::function<void(const fs::path &)>;

Maker text(std::string t) {
    return [t](const fs::path &p) { std::ofstream(p, std::ios::binary) << t; };
}
void makeFifo(const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }
void makeDir(const fs::path &p) { fs::create_directory(p); }
Maker bytes(size_t n) {
    return [n](const fs::path &p) { std::ofstream(p, std::ios::binary) << std::string(n, '#'); };
}
Maker linkTo(std::string target) {
    return [target](const fs::path &p) { fs::create_symlink(target, p); };
}

class HardeningTest : public ServiceTest {
protected:
    std::vector<fs::path> setAside() {
        std::vector<fs::path> out;
        for (const auto &e : fs::directory_iterator(stateDir))
            if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path());
        return out;
    }
    std::string logText() { return fs::exists(stateDir / "velsyscfg.log") ? readFile(stateDir / "velsyscfg.log") : ""; }
    const fs::path stateFile() { return stateDir / kChassisStateFile; }
};

struct StateCase {
    const char *what;
    Maker make;
    const char *problem;  // in the log line
};

class UnreadableStateFile : public HardeningTest, public testing::WithParamInterface<StateCase> {};

TEST_P(UnreadableStateFile, IsSetAsideAndLoggedAndTheProgramStarts) {
    const auto &c = GetParam();
    fs::create_directories(stateDir);
    chmod(stateDir.c_str(), 0700);
    c.make(stateFile());
    VelSysCfgResourceHandle chassis = firstChassis();
    ASSERT_NE(chassis, nullptr);
    EXPECT_EQ(fanMode(chassis), VelSysCfgPxiFanModesAuto);
    EXPECT_EQ(userRpm(chassis), 2200u);
    auto aside = setAside();
    ASSERT_EQ(aside.size(), 1u);
    std::string log = logText();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_THAT(log, HasSubstr("could not be read (" + std::string(c.problem)));
    EXPECT_THAT(log, HasSubstr(aside[0].filename().string()));
    // The next save starts from the defaults and leaves what was set aside alone.
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 2600u);
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stateFile())));
    EXPECT_EQ(userRpm(firstChassis()), 2600u);
    EXPECT_EQ(setAside().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableStateFile,
    testing::Values(StateCase{"DeepDottedKey", text(kDeepKey), "line 2: nested deeper than 64 levels"},
                    StateCase{"DeepArrays", text(kDeepArrays), "line 2: nested deeper than 64 levels"},
                    StateCase{"Fifo", makeFifo, "the file is not a regular file"},
                    StateCase{"Directory", makeDir, "the file is a directory, not a regular file"},
                    StateCase{"TooLarge", bytes((1u << 20) + 1), "the file is larger than 1 MiB"},
                    StateCase{"SymbolicLink", linkTo("/etc/hostname"), "the file is a symbolic link"},
                    StateCase{"FanModeAsText", text("format = 1\nfan_mode = \"2\"\n"),
                              "line 2: fan_mode must be a whole number"},
                    StateCase{"SpeedAsFloat", text("format = 1\nfan_user_rpm = 3000.0\n"),
                              "line 2: fan_user_rpm must be a whole number"},
                    StateCase{"NameAsNumber", text("format = 1\nname = 5\n"),
                              "line 2: name must be a text of at most 255 characters"}),
    [](const auto &i) { return std::string(i.param.what); });

struct InputCase {
    const char *what;
    Maker make;
    const char *detail;  // what the status's description says, after the path
};

const InputCase kBadInputs[] = {
    {"DeepDottedKey", text(kDeepKey), ", line 2: nested deeper than 64 levels"},
    {"DeepArrays", text(kDeepArrays), ", line 2: nested deeper than 64 levels"},
    {"Fifo", makeFifo, " is not a regular file"},
    {"Directory", makeDir, " is a directory, not a regular file"},
    {"TooLarge", bytes(16 * (1u << 20) + 1), " is larger than 16 MiB"},
};

class BadSystemDescription : public HardeningTest, public testing::WithParamInterface<InputCase> {};

TEST_P(BadSystemDescription, IsRefusedAsUnreadable) {
    const auto &c = GetParam();
    fs::path p = dir / "system.toml";
    c.make(p);
    setenv("VELSYSCFG_SYSTEM", p.c_str(), 1);
    VelSysCfgSessionHandle s = nullptr;
    EXPECT_EQ(api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &s),
              VelSysCfg_SystemDescriptionInvalid);
    EXPECT_EQ(s, nullptr);
    EXPECT_THAT(api.describe(VelSysCfg_SystemDescriptionInvalid), HasSubstr(p.string() + c.detail));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSystemDescription, testing::ValuesIn(kBadInputs),
                         [](const auto &i) { return std::string(i.param.what); });

TEST_F(HardeningTest, DevicesAreRefusedAsSystemDescriptionsAndImports) {
    for (const char *device : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(device);
        setenv("VELSYSCFG_SYSTEM", device, 1);
        VelSysCfgSessionHandle s = nullptr;
        EXPECT_EQ(api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &s),
                  VelSysCfg_SystemDescriptionInvalid);
        EXPECT_THAT(api.describe(VelSysCfg_SystemDescriptionInvalid), HasSubstr(std::string(device) + " is not a regular file"));
        unsetenv("VELSYSCFG_SYSTEM");
        VelSysCfgSessionHandle session;
        firstChassis(&session);
        char *detail = nullptr;
        EXPECT_EQ(api.VelSysCfgImportConfiguration(session, device, nullptr, 0, &detail), VelSysCfg_FileError);
        EXPECT_THAT(detail, HasSubstr(std::string(device) + " is not a regular file"));
        api.VelSysCfgFreeDetailedString(detail);
    }
}

class BadImportSource : public HardeningTest, public testing::WithParamInterface<InputCase> {};

TEST_P(BadImportSource, IsRefusedAndChangesNothing) {
    const auto &c = GetParam();
    VelSysCfgSessionHandle session;
    VelSysCfgResourceHandle chassis = firstChassis(&session);
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 3100u);
    ASSERT_EQ(save(chassis), VelSysCfg_OK);
    std::string before = readFile(stateFile());
    fs::path p = dir / "import.toml";
    c.make(p);
    char *detail = nullptr;
    VelSysCfgStatus st = api.VelSysCfgImportConfiguration(session, p.c_str(), nullptr, 0, &detail);
    EXPECT_TRUE(st == VelSysCfg_FileError || st == VelSysCfg_ConfigurationFileInvalid) << st;
    EXPECT_THAT(detail, HasSubstr(p.string() + c.detail));
    api.VelSysCfgFreeDetailedString(detail);
    EXPECT_EQ(readFile(stateFile()), before);
    EXPECT_EQ(userRpm(chassis), 3100u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadImportSource, testing::ValuesIn(kBadInputs),
                         [](const auto &i) { return std::string(i.param.what); });

const char kTwoChassis[] = R"(
[[chassis]]
name = "A"
serial = "SA"

[[chassis]]
name = "B"
serial = "SB"
)";

TEST_F(HardeningTest, AnImportThatCannotStoreEveryResourceStoresNone) {
    useSystem(kTwoChassis);
    VelSysCfgSessionHandle session;
    auto both = discoverAll(&session);
    ASSERT_EQ(both.size(), 2u);
    // B's new file cannot be written, so B is not stored.
    const fs::path blocked = stateDir / "resource-SB-09460c07b5d5b940.toml.tmp";
    fs::create_directories(blocked);
    std::string source = writeFile("both.toml", "format = 1\n"
                                                "[[resource]]\nserial = \"SA\"\nfan_mode = 2\nfan_user_rpm = 3300\n"
                                                "[[resource]]\nserial = \"SB\"\nfan_mode = 2\nfan_user_rpm = 3400\n");
    char *detail = nullptr;
    EXPECT_EQ(api.VelSysCfgImportConfiguration(session, source.c_str(), nullptr, 0, &detail),
              VelSysCfg_StateStoreFailed);
    EXPECT_THAT(detail, HasSubstr("resource-SB"));
    api.VelSysCfgFreeDetailedString(detail);
    EXPECT_FALSE(fs::exists(stateDir / "resource-SA-09460f07b5d5be59.toml"));
    EXPECT_FALSE(fs::exists(stateDir / "resource-SA-09460f07b5d5be59.toml.tmp"));
    for (auto r : discoverAll()) {
        EXPECT_EQ(fanMode(r), VelSysCfgPxiFanModesAuto);
        EXPECT_EQ(userRpm(r), 2200u);
    }
    // Once B can be stored too, both are.
    fs::remove(blocked);
    ASSERT_EQ(api.VelSysCfgImportConfiguration(session, source.c_str(), nullptr, 0, &detail), VelSysCfg_OK);
    EXPECT_THAT(detail, HasSubstr("Imported the settings of 2 resources: A, B."));
    api.VelSysCfgFreeDetailedString(detail);
    auto again = discoverAll();
    EXPECT_EQ(userRpm(again[0]), 3300u);
    EXPECT_EQ(userRpm(again[1]), 3400u);
}

TEST_F(HardeningTest, ExportAndReportsReplaceOnlyRegularFiles) {
    VelSysCfgSessionHandle session;
    firstChassis(&session);
    fs::path node = dir / "node", fifo = dir / "fifo", sub = dir / "sub", link = dir / "link", target = dir / "target";
    bool haveNode = mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;  // a copy of /dev/null
    makeFifo(fifo);
    makeDir(sub);
    std::ofstream(target) << "keep\n";
    fs::create_symlink(target, link);
    for (const fs::path &p : {node, fifo, sub, link}) {
        if (p == node && !haveNode) continue;
        SCOPED_TRACE(p);
        auto type = fs::symlink_status(p).type();
        EXPECT_EQ(api.VelSysCfgExportConfiguration(session, p.c_str(), nullptr, 1), VelSysCfg_FileError);
        EXPECT_THAT(api.describe(VelSysCfg_FileError), HasSubstr(p.string() + " exists and is not a regular file"));
        EXPECT_EQ(api.VelSysCfgGenerateOrbReport(session, p.c_str(), VelSysCfgReportText, 1), VelSysCfg_FileError);
        EXPECT_EQ(fs::symlink_status(p).type(), type);
    }
    EXPECT_EQ(readFile(target), "keep\n");
    // A regular file is still replaced when asked.
    ASSERT_EQ(api.VelSysCfgExportConfiguration(session, target.c_str(), nullptr, 1), VelSysCfg_OK);
    EXPECT_THAT(readFile(target), HasSubstr("format = 1"));
}

// Another process saving twice within one tick of a coarse clock: the two
// files have the same size and, here, the same modification time.
TEST_F(HardeningTest, AReadNeverMissesAnotherProcesssSaveOnCoarseTimestamps) {
    VelSysCfgResourceHandle reader = firstChassis();
    VelSysCfgResourceHandle writer = firstChassis();  // a session of its own, as another process has
    api.setResource(writer, VelSysCfgPxiPropertyFanUserRpm, 3001u);
    ASSERT_EQ(save(writer), VelSysCfg_OK);
    for (uint32_t round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        uint32_t base = 3000 + 10 * round;
        api.setResource(writer, VelSysCfgPxiPropertyFanUserRpm, base + 1);
        ASSERT_EQ(save(writer), VelSysCfg_OK);
        const timespec fixed[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, stateFile().c_str(), fixed, 0), 0);
        ASSERT_EQ(userRpm(reader), base + 1);
        for (uint32_t v : {base + 2, base + 3}) {
            api.setResource(writer, VelSysCfgPxiPropertyFanUserRpm, v);
            ASSERT_EQ(save(writer), VelSysCfg_OK);
            ASSERT_EQ(utimensat(AT_FDCWD, stateFile().c_str(), fixed, 0), 0);
        }
        EXPECT_EQ(userRpm(reader), base + 3);
    }
}

// A state directory someone else can write to, with links planted in it.
class ForeignStateDirectory : public HardeningTest {
protected:
    fs::path victim, victimLock;
    void plant(mode_t mode, uid_t owner) {
        victim = dir / "victim";
        victimLock = dir / "victim_lock";
        std::ofstream(victim) << "precious\n";
        fs::create_directories(stateDir);
        fs::create_symlink(victim, stateDir / "velsyscfg.log");
        fs::create_symlink(victimLock, stateDir / kChassisLockFile);
        std::ofstream(stateFile()) << "format = 1\nfan_mode = [[[\n";  // makes the service want to log
        ASSERT_EQ(chmod(stateDir.c_str(), mode), 0);
        ASSERT_EQ(chown(stateDir.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }
    void expectRefusedAndUntouched(const std::string &why) {
        VelSysCfgResourceHandle chassis = firstChassis();
        ASSERT_NE(chassis, nullptr);
        // What such a directory holds is unknown: no defaults stand in for it.
        int32_t mode = 0;
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &mode),
                  VelSysCfg_StateUnreadable);
        EXPECT_THAT(api.describe(VelSysCfg_StateUnreadable), HasSubstr("the state directory " + stateDir.string() + why));
        api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2);
        char *detail = nullptr;
        EXPECT_EQ(api.VelSysCfgSaveResourceChanges(chassis, nullptr, &detail), VelSysCfg_StateStoreFailed);
        EXPECT_THAT(detail, HasSubstr("the state directory " + stateDir.string() + why));
        api.VelSysCfgFreeDetailedString(detail);
        EXPECT_EQ(readFile(victim), "precious\n");
        EXPECT_FALSE(fs::exists(victimLock));
        EXPECT_TRUE(setAside().empty());
        EXPECT_EQ(readFile(stateFile()), "format = 1\nfan_mode = [[[\n");
    }
};

TEST_F(ForeignStateDirectory, OwnedByAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory away";
    plant(0777, 65534);
    expectRefusedAndUntouched(" belongs to another user (uid 65534)");
}

TEST_F(ForeignStateDirectory, WritableByOthersIsRefused) {
    for (mode_t mode : {0777, 0770}) {
        SCOPED_TRACE(mode);
        fs::remove_all(stateDir);
        plant(mode, geteuid());
        expectRefusedAndUntouched(" can be written by other users");
    }
}

TEST_F(ForeignStateDirectory, PrivateButWithPlantedLinksNeverWritesThroughThem) {
    plant(0700, geteuid());
    VelSysCfgResourceHandle chassis = firstChassis();  // sets the broken file aside; the log line is dropped
    ASSERT_NE(chassis, nullptr);
    api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2);
    EXPECT_EQ(save(chassis), VelSysCfg_StateStoreFailed);
    EXPECT_THAT(api.describe(VelSysCfg_StateStoreFailed), HasSubstr(kChassisLockFile));
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_FALSE(fs::exists(victimLock));
    // A sticky directory that others may write to is trusted as /tmp is.
    fs::remove(stateDir / kChassisLockFile);
    ASSERT_EQ(chmod(stateDir.c_str(), 01777), 0);
    api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2);  // the failed save used up what was staged
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    EXPECT_EQ(fanMode(firstChassis()), 2);
    EXPECT_EQ(readFile(victim), "precious\n");
}

}  // namespace
