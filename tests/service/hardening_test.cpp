// Outside input at every edge of the service: state files, system
// descriptions, imported and exported files, and the state directory
// itself.  Nothing here may crash, hang, grow without bound, write through
// a planted link, or report a partial change as none.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <set>

#include <gmock/gmock.h>

#include "service_fixture.h"

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Builds the text by appending, so n = 0 gives an empty string. The two constants below call it
// during static initialization.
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

// The text is captured by value because the Maker is kept in the case tables long after this call
// returns. Binary mode writes the bytes unchanged.
Maker text(std::string t) {
    return [t](const fs::path &p) { std::ofstream(p, std::ios::binary) << t; };
}
// An ordinary open of a FIFO for reading blocks until a writer comes, and none comes here, so a
// reader that opens first and checks the type later would hang the test.
void makeFifo(const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }
void makeDir(const fs::path &p) { fs::create_directory(p); }
// A file of '#' is one long TOML comment, which leaves the size as the thing to complain about
// rather than the syntax.
Maker bytes(size_t n) {
    return [n](const fs::path &p) { std::ofstream(p, std::ios::binary) << std::string(n, '#'); };
}
// A symbolic link only stores its target's text, so the target need not exist when the link is
// made.
Maker linkTo(std::string target) {
    return [target](const fs::path &p) { fs::create_symlink(target, p); };
}

// Adds views of the state directory as it is on disk, taken without the service, so that tests can
// compare what the service reports with what it left there.
class HardeningTest : public ServiceTest {
  protected:
    // Lists the files whose name contains ".corrupt-", the mark the service puts on a state file
    // it moved out of the way. The directory must exist, as the iterator throws otherwise.
    std::vector<fs::path> setAside() {
        std::vector<fs::path> out;
        for (const auto &e : fs::directory_iterator(stateDir))
            if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path());
        return out;
    }
    // A log that does not exist reads as empty text, so a test that expects a line fails on its
    // own check and not on opening the file.
    std::string logText() { return fs::exists(stateDir / "velsyscfg.log") ? readFile(stateDir / "velsyscfg.log") : ""; }
    const fs::path stateFile() { return stateDir / kChassisStateFile; }
};

// `what` becomes the last part of the test's name, which GoogleTest limits to letters, digits and
// underscores.
struct StateCase {
    const char *what;
    Maker make;
    const char *problem;  // in the log line
};

class UnreadableStateFile : public HardeningTest, public testing::WithParamInterface<StateCase> {};

// The bad input is in place before the first session opens. The chassis must still be found with
// the default settings, and the input must be moved, logged once and kept through a later save.
TEST_P(UnreadableStateFile, IsSetAsideAndLoggedAndTheProgramStarts) {
    const auto &c = GetParam();
    fs::create_directories(stateDir);
    // create_directories follows the umask, which may leave the group able to write (0775 under
    // umask 002). A directory like that is refused as a whole, and the file in it would not be
    // looked at.
    chmod(stateDir.c_str(), 0700);
    c.make(stateFile());
    VelSysCfgResourceHandle chassis = firstChassis();
    ASSERT_NE(chassis, nullptr);
    EXPECT_EQ(fanMode(chassis), VelSysCfgPxiFanModesAuto);
    EXPECT_EQ(userRpm(chassis), 2200u);
    auto aside = setAside();
    // Two properties were read by now, so a count of one also shows that the second read did not
    // set anything aside again.
    ASSERT_EQ(aside.size(), 1u);
    std::string log = logText();
    // One newline means one log line, however many reads met the bad file.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_THAT(log, HasSubstr("could not be read (" + std::string(c.problem)));
    // The log has to name the new file, or a user could not tell where the old settings went.
    EXPECT_THAT(log, HasSubstr(aside[0].filename().string()));
    // The next save starts from the defaults and leaves what was set aside alone.
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 2600u);
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    // symlink_status does not follow links. In the SymbolicLink case a save written through the
    // link would leave a link here, and this check would fail.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stateFile())));
    // Reads through a new session, so the value must come from the file and not from what the
    // saving session remembers.
    EXPECT_EQ(userRpm(firstChassis()), 2600u);
    EXPECT_EQ(setAside().size(), 1u);
}

// The large file is 1048577 bytes, one over the limit. The last three cases are valid TOML with a
// value of the wrong type: "2" and 3000.0 would be usable settings if the reader converted them,
// and they must be refused instead.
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

// Shared by the system description and import tests, whose limit is 16 MiB where a state file's is
// 1 MiB; the large file is 16777217 bytes, one over. The deep texts are copied while this table is
// initialized, so their constants must stay above it.
const InputCase kBadInputs[] = {
    {"DeepDottedKey", text(kDeepKey), ", line 2: nested deeper than 64 levels"},
    {"DeepArrays", text(kDeepArrays), ", line 2: nested deeper than 64 levels"},
    {"Fifo", makeFifo, " is not a regular file"},
    {"Directory", makeDir, " is a directory, not a regular file"},
    {"TooLarge", bytes(16 * (1u << 20) + 1), " is larger than 16 MiB"},
};

class BadSystemDescription : public HardeningTest, public testing::WithParamInterface<InputCase> {};

// Opening the session is what reads the description, so the refusal has to come from that call,
// with no handle given out and a message that names the file.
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

// Both devices report a size of zero and yield bytes without end, so a check of the reported size
// would let them pass and the read would not finish. The file type has to decide.
TEST_F(HardeningTest, DevicesAreRefusedAsSystemDescriptionsAndImports) {
    for (const char *device : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(device);
        setenv("VELSYSCFG_SYSTEM", device, 1);
        VelSysCfgSessionHandle s = nullptr;
        EXPECT_EQ(api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &s),
                  VelSysCfg_SystemDescriptionInvalid);
        EXPECT_THAT(api.describe(VelSysCfg_SystemDescriptionInvalid),
                    HasSubstr(std::string(device) + " is not a regular file"));
        // Must be unset before the next session, which would otherwise be refused over the same
        // device and leave no session to import with.
        unsetenv("VELSYSCFG_SYSTEM");
        VelSysCfgSessionHandle session;
        firstChassis(&session);
        char *detail = nullptr;
        EXPECT_EQ(api.VelSysCfgImportConfiguration(session, device, nullptr, 0, &detail), VelSysCfg_FileError);
        EXPECT_THAT(detail, HasSubstr(std::string(device) + " is not a regular file"));
        // The detail text was handed out by the library, so it goes back through the library's own
        // call.
        api.VelSysCfgFreeDetailedString(detail);
    }
}

class BadImportSource : public HardeningTest, public testing::WithParamInterface<InputCase> {};

// Saves a setting first so that there is a file to compare. The comparison covers its exact text
// as well as the value read back, so a rewrite with equal settings would show if it changed a
// byte.
TEST_P(BadImportSource, IsRefusedAndChangesNothing) {
    const auto &c = GetParam();
    VelSysCfgSessionHandle session;
    VelSysCfgResourceHandle chassis = firstChassis(&session);
    // 3100 differs from the default of 2200, so an import that fell back to the defaults would be
    // noticed.
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 3100u);
    ASSERT_EQ(save(chassis), VelSysCfg_OK);
    std::string before = readFile(stateFile());
    fs::path p = dir / "import.toml";
    c.make(p);
    char *detail = nullptr;
    VelSysCfgStatus st = api.VelSysCfgImportConfiguration(session, p.c_str(), nullptr, 0, &detail);
    // The cases mix inputs that cannot be taken as a file with files whose text is refused, so
    // either status is accepted here and the detail text tells the cases apart.
    EXPECT_TRUE(st == VelSysCfg_FileError || st == VelSysCfg_ConfigurationFileInvalid) << st;
    EXPECT_THAT(detail, HasSubstr(p.string() + c.detail));
    api.VelSysCfgFreeDetailedString(detail);
    EXPECT_EQ(readFile(stateFile()), before);
    EXPECT_EQ(userRpm(chassis), 3100u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadImportSource, testing::ValuesIn(kBadInputs),
                         [](const auto &i) { return std::string(i.param.what); });

// Names and serials differ on purpose: imports and state file names go by the serial (SA, SB),
// while messages list the name (A, B).
const char kTwoChassis[] = R"(
[[chassis]]
name = "A"
serial = "SA"

[[chassis]]
name = "B"
serial = "SB"
)";

// Entry A comes first and is storable, so a service that stored entries one by one would leave A
// changed when B fails. The test looks for traces of A on disk and in the values, then clears the
// obstacle and repeats the same import.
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
    // A leftover temporary file would mean that A's part was prepared and not cleaned up.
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
    // Relies on the chassis being found in the order the description lists them, A before B.
    EXPECT_EQ(userRpm(again[0]), 3300u);
    EXPECT_EQ(userRpm(again[1]), 3400u);
}

// Four things that are not regular files stand where the output should go. Even with replacement
// asked for, each must be refused and still be the same kind of thing afterwards.
TEST_F(HardeningTest, ExportAndReportsReplaceOnlyRegularFiles) {
    VelSysCfgSessionHandle session;
    firstChassis(&session);
    fs::path node = dir / "node", fifo = dir / "fifo", sub = dir / "sub", link = dir / "link", target = dir / "target";
    // Making a device node needs privilege, so an ordinary user gets haveNode = false and that
    // path is left out of the loop.
    bool haveNode = mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;  // a copy of /dev/null
    makeFifo(fifo);
    makeDir(sub);
    std::ofstream(target) << "keep\n";
    fs::create_symlink(target, link);
    for (const fs::path &p : {node, fifo, sub, link}) {
        // Without the node the path is empty, and the export would rightly create a file there.
        if (p == node && !haveNode) continue;
        SCOPED_TRACE(p);
        // Taken without following links, so that replacing the link by a regular file counts as a
        // change of type.
        auto type = fs::symlink_status(p).type();
        EXPECT_EQ(api.VelSysCfgExportConfiguration(session, p.c_str(), nullptr, 1), VelSysCfg_FileError);
        EXPECT_THAT(api.describe(VelSysCfg_FileError), HasSubstr(p.string() + " exists and is not a regular file"));
        EXPECT_EQ(api.VelSysCfgGenerateOrbReport(session, p.c_str(), VelSysCfgReportText, 1), VelSysCfg_FileError);
        EXPECT_EQ(fs::symlink_status(p).type(), type);
    }
    // Neither the export nor the report may have reached the target through the link.
    EXPECT_EQ(readFile(target), "keep\n");
    // A regular file is still replaced when asked.
    ASSERT_EQ(api.VelSysCfgExportConfiguration(session, target.c_str(), nullptr, 1), VelSysCfg_OK);
    EXPECT_THAT(readFile(target), HasSubstr("format = 1"));
}

// Another process saving twice within one tick of a coarse clock: the two
// files have the same size and, here, the same modification time.
TEST_F(HardeningTest, AReadNeverMissesAnotherProcesssSaveOnCoarseTimestamps) {
    // The reader keeps its session over all rounds, so whatever it remembers from an earlier read
    // could be served again by mistake.
    VelSysCfgResourceHandle reader = firstChassis();
    VelSysCfgResourceHandle writer = firstChassis();  // a session of its own, as another process has
    api.setResource(writer, VelSysCfgPxiPropertyFanUserRpm, 3001u);
    ASSERT_EQ(save(writer), VelSysCfg_OK);
    for (uint32_t round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Rounds use separate values, 3021 to 3023 in round 2 for example, and the highest is
        // 3193. They all have four digits, so the file's size stays the same.
        uint32_t base = 3000 + 10 * round;
        api.setResource(writer, VelSysCfgPxiPropertyFanUserRpm, base + 1);
        ASSERT_EQ(save(writer), VelSysCfg_OK);
        // Stamped on the file after each save in the loop, which removes the modification time as
        // a sign of change.
        const timespec fixed[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, stateFile().c_str(), fixed, 0), 0);
        // This read gives the reader something to remember; without it the later check could not
        // find a stale value.
        ASSERT_EQ(userRpm(reader), base + 1);
        // Saving twice matters where a save replaces the file: the second new file may be given
        // the inode number that the reader saw, so that number need not differ either.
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
    // The victim exists and would show changed text; the lock victim does not exist and would show
    // up if something created it through the dangling link.
    fs::path victim, victimLock;
    // Fills the directory first and sets mode and owner last. chmod is explicit because the umask
    // limits the mode a new directory gets.
    void plant(mode_t mode, uid_t owner) {
        victim = dir / "victim";
        victimLock = dir / "victim_lock";
        std::ofstream(victim) << "precious\n";
        fs::create_directories(stateDir);
        fs::create_symlink(victim, stateDir / "velsyscfg.log");
        fs::create_symlink(victimLock, stateDir / kChassisLockFile);
        std::ofstream(stateFile()) << "format = 1\nfan_mode = [[[\n";  // makes the service want to log
        ASSERT_EQ(chmod(stateDir.c_str(), mode), 0);
        // A group of -1 leaves the group unchanged. Giving the directory to its present owner
        // needs no privilege, so the tests that pass geteuid() also run without root.
        ASSERT_EQ(chown(stateDir.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }
    // Goes through a read and a save and expects both to fail with the same reason. Then it checks
    // that nothing was written through the links, moved or rewritten.
    void expectRefusedAndUntouched(const std::string &why) {
        VelSysCfgResourceHandle chassis = firstChassis();
        ASSERT_NE(chassis, nullptr);
        // What such a directory holds is unknown: no defaults stand in for it.
        int32_t mode = 0;
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &mode),
                  VelSysCfg_StateUnreadable);
        EXPECT_THAT(api.describe(VelSysCfg_StateUnreadable),
                    HasSubstr("the state directory " + stateDir.string() + why));
        // Staging a change is still possible; the refusal comes at the save.
        api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2);
        char *detail = nullptr;
        EXPECT_EQ(api.VelSysCfgSaveResourceChanges(chassis, nullptr, &detail), VelSysCfg_StateStoreFailed);
        EXPECT_THAT(detail, HasSubstr("the state directory " + stateDir.string() + why));
        api.VelSysCfgFreeDetailedString(detail);
        EXPECT_EQ(readFile(victim), "precious\n");
        EXPECT_FALSE(fs::exists(victimLock));
        // Even the broken state file must stay where it is, since setting it aside would already
        // be a change in a directory the service refuses.
        EXPECT_TRUE(setAside().empty());
        EXPECT_EQ(readFile(stateFile()), "format = 1\nfan_mode = [[[\n");
    }
};

// The directory is both foreign and writable by others. The expected text names the owner, so that
// check has to be reported ahead of the mode.
TEST_F(ForeignStateDirectory, OwnedByAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory away";
    plant(0777, 65534);
    expectRefusedAndUntouched(" belongs to another user (uid 65534)");
}

TEST_F(ForeignStateDirectory, WritableByOthersIsRefused) {
    // 0770 shows that write access for the group alone is enough to be refused.
    for (mode_t mode : {0777, 0770}) {
        SCOPED_TRACE(mode);
        // plant creates its links anew and would throw if those of the previous round were still
        // there.
        fs::remove_all(stateDir);
        plant(mode, geteuid());
        expectRefusedAndUntouched(" can be written by other users");
    }
}

// Here owner and mode are acceptable, so the directory is used and the links themselves must stop
// the writes. The log link stays in place to the end, which is why the victim is read again after
// the save that succeeds.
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
    // Mode 01777 is 0777 with the sticky bit, under which users cannot remove or rename each
    // other's files. The same write bits without it are refused in the test above.
    ASSERT_EQ(chmod(stateDir.c_str(), 01777), 0);
    api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2);  // the failed save used up what was staged
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    EXPECT_EQ(fanMode(firstChassis()), 2);
    EXPECT_EQ(readFile(victim), "precious\n");
}

// ---- Locks held by a program that does not let go ---------------------------

// A child process that holds the locks a save of the built-in chassis
// takes, as a `velsyscfg set` does, and is then stopped (Ctrl-Z, SIGSTOP).
class StoppedLockHolder : public HardeningTest {
  protected:
    // Stays -1 until fork succeeds, which TearDown relies on.
    pid_t holder = -1;
    // The child takes both locks, reports over a pipe and stops itself. The parent waits for the
    // report, so the locks are held before a test body runs, whether or not the stop has taken
    // effect yet.
    void SetUp() override {
        HardeningTest::SetUp();
        fs::create_directories(stateDir);
        chmod(stateDir.c_str(), 0700);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            // The store's lock is taken shared and the chassis's own lock exclusive. flock keeps
            // both while the descriptors are open, and a stopped process does not close them.
            int store = open((stateDir / "velsyscfg.lock").c_str(), O_RDWR | O_CREAT, 0600);
            int key = open((stateDir / kChassisLockFile).c_str(), O_RDWR | O_CREAT, 0600);
            bool ok = flock(store, LOCK_SH) == 0 && flock(key, LOCK_EX) == 0;
            (void)!write(ready[1], ok ? "y" : "n", 1);
            // Execution goes on past this point only after SIGCONT. _exit then ends the child
            // without running the test program's own cleanup.
            raise(SIGSTOP);
            _exit(0);
        }
        // With the parent's copy of the write end closed, a child that dies early makes the read
        // below return 0 and fail the check instead of blocking.
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        ASSERT_EQ(c, 'y');
        // A short wait lets the saves in these tests give up quickly.
        setEnv("VELSYSCFG_LOCK_WAIT", "0.3");
    }
    // GoogleTest calls TearDown even when SetUp failed, so there may be no child. The test on
    // holder matters then: kill with -1 would signal every process this user may signal.
    void TearDown() override {
        unsetEnv("VELSYSCFG_LOCK_WAIT");
        if (holder > 0) {
            // SIGKILL also ends a stopped process, so no SIGCONT is needed. Its locks go with it,
            // and waitpid collects it.
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        HardeningTest::TearDown();
    }
};

// The callback gets everything a write might need: the test's directory, the service, the session
// and the chassis. Each case uses its part.
struct LockedWrite {
    const char *what;
    // A save through the service, as the panel's Apply, `set` or `import` makes it.
    std::function<VelSysCfgStatus(const fs::path &, ServiceApi &, VelSysCfgSessionHandle, VelSysCfgResourceHandle)>
        write;
};

class StoppedLockHolderWrite : public StoppedLockHolder, public testing::WithParamInterface<LockedWrite> {};

// The message must identify the child by its process number and say how to wake it. The last check
// shows that reading still works while the locks are held, and that the new speed did not get
// through.
TEST_P(StoppedLockHolderWrite, GivesUpAndNamesTheHolder) {
    VelSysCfgSessionHandle session;
    VelSysCfgResourceHandle chassis = firstChassis(&session);
    ASSERT_NE(chassis, nullptr);
    VelSysCfgStatus st = GetParam().write(dir, api, session, chassis);
    EXPECT_EQ(st, VelSysCfg_StateLocked);
    std::string why = api.describe(VelSysCfg_StateLocked);
    EXPECT_THAT(why, HasSubstr("is locked by process " + std::to_string(holder) + " ("));
    EXPECT_THAT(why, HasSubstr("kill -CONT"));
    EXPECT_THAT(why, HasSubstr("nothing was saved"));
    EXPECT_EQ(userRpm(chassis), 2200u);
}

// Both cases try to store 3100 for the built-in chassis, once directly and once from a file that
// names it by its serial.
INSTANTIATE_TEST_SUITE_P(Cases, StoppedLockHolderWrite,
                         testing::Values(LockedWrite{"Save",
                                                     [](const fs::path &, ServiceApi &api, VelSysCfgSessionHandle,
                                                        VelSysCfgResourceHandle r) {
                                                         api.setResource(r, VelSysCfgPxiPropertyFanUserRpm, 3100u);
                                                         return api.VelSysCfgSaveResourceChanges(r, nullptr, nullptr);
                                                     }},
                                         LockedWrite{"Import",
                                                     [](const fs::path &dir, ServiceApi &api, VelSysCfgSessionHandle s,
                                                        VelSysCfgResourceHandle) {
                                                         // The stream is a temporary that closes at the end
                                                         // of this statement, so the file is complete before
                                                         // the import opens it.
                                                         std::ofstream(dir / "one.toml")
                                                             << "format = 1\n[[resource]]\nserial = "
                                                                "\"SIM8C-0001\"\nfan_user_rpm = 3100\n";
                                                         return api.VelSysCfgImportConfiguration(
                                                             s, (dir / "one.toml").c_str(), nullptr, 0, nullptr);
                                                     }}),
                         [](const auto &i) { return std::string(i.param.what); });

// SA and SB have locks of their own that nobody holds, so what stops this import is the store's
// lock. A shared flock conflicts only with an exclusive one, so an import of several resources has
// to ask for it exclusively.
TEST_F(StoppedLockHolder, AnImportOfSeveralResourcesGivesUpToo) {
    useSystem(kTwoChassis);
    VelSysCfgSessionHandle session;
    ASSERT_EQ(discoverAll(&session).size(), 2u);
    std::string source = writeFile("both.toml", "format = 1\n[[resource]]\nserial = \"SA\"\nfan_user_rpm = 3300\n"
                                                "[[resource]]\nserial = \"SB\"\nfan_user_rpm = 3400\n");
    // The holder holds the store's lock shared, as every save of one resource does.
    EXPECT_EQ(api.VelSysCfgImportConfiguration(session, source.c_str(), nullptr, 0, nullptr), VelSysCfg_StateLocked);
    EXPECT_THAT(api.describe(VelSysCfg_StateLocked), HasSubstr("process " + std::to_string(holder)));
}

// A lock file deleted while a program keeps it open: that program must not
// go on locking the deleted file while another locks the new one.
TEST_F(HardeningTest, ALockFileDeletedUnderARunningProgramStillExcludesOtherWriters) {
    // Keeps the expected failure below short, as that save has to wait for the lock before giving
    // up.
    setEnv("VELSYSCFG_LOCK_WAIT", "0.3");
    VelSysCfgResourceHandle chassis = firstChassis();
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 3100u);
    ASSERT_EQ(save(chassis), VelSysCfg_OK);  // the lock file is now open in this session
    ASSERT_TRUE(fs::remove(stateDir / kChassisLockFile));
    // The name now leads to a new file, while the session's descriptor still refers to the deleted
    // one. Locking that old descriptor would succeed and exclude nobody.
    int other = open((stateDir / kChassisLockFile).c_str(), O_RDWR | O_CREAT, 0600);
    // flock belongs to the open file and not to the process, so this lock conflicts with the
    // service's even though both are in one process.
    ASSERT_EQ(flock(other, LOCK_EX), 0);  // another writer, on the file the name now leads to
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 3200u);
    EXPECT_EQ(save(chassis), VelSysCfg_StateLocked);
    // Closing the only descriptor releases the lock.
    close(other);
    // Staged again because the failed save dropped the change.
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 3200u);
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    EXPECT_EQ(userRpm(firstChassis()), 3200u);
    unsetEnv("VELSYSCFG_LOCK_WAIT");
}

// ---- State that cannot be read ---------------------------------------------

// Runs `body` in a child process as another user (so that permissions
// apply, as they do not to root) and gives back what it wrote.
std::string asUser(uid_t uid, const std::function<std::string()> &body) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // The group has to change first: once the user is no longer root, setgid would be refused.
        std::string result = setgid(uid) == 0 && setuid(uid) == 0 ? body() : "cannot change the user";
        (void)!write(out[1], result.data(), result.size());
        // Leaves at once, so the child does not go on to run the remaining tests or the fixture's
        // cleanup.
        _exit(0);
    }
    // The reading loop ends when no write end is open any more, so the parent must close its own
    // or it would wait forever.
    close(out[1]);
    std::string result;
    char buf[4096];
    // The pipe is emptied before waiting for the child. The other order could block both sides
    // once the output exceeds what the pipe holds.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<size_t>(n));
    close(out[0]);
    waitpid(child, nullptr, 0);
    return result;
}

// "dir" shuts off both chassis at once, "file" only that of SA, which lets the test tell whether
// one unreadable file affects its neighbour.
struct UnreadableCase {
    const char *what;
    const char *chmodded;  // "dir" or "file"
};

class UnreadableState : public HardeningTest, public testing::WithParamInterface<UnreadableCase> {};

// Both chassis are saved by an ordinary user, access is then taken away, and the same user reads
// again. A default of 2200 in the answer would hide the loss of the saved 3100.
TEST_P(UnreadableState, IsAnErrorForThatChassisAloneNeverTheDefaults) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const uid_t nobody = 65534;
    useSystem(kTwoChassis);
    // The other user has to pass through the test's directory and read the description in it, or
    // discovery itself would fail.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chown((dir / "system.toml").c_str(), nobody, nobody), 0);
    fs::create_directory(stateDir);
    ASSERT_EQ(chown(stateDir.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(stateDir.c_str(), 0700), 0);
    // Both chassis saved by their owner.
    std::string saved = asUser(nobody, [&] {
        auto both = discoverAll();
        std::string r;
        for (auto c : both) {
            api.setResource(c, VelSysCfgPxiPropertyFanUserRpm, 3100u);
            r += std::to_string(save(c)) + " ";
        }
        return r;
    });
    // One status per chassis; VelSysCfg_OK prints as 0.
    ASSERT_EQ(saved, "0 0 ");
    fs::path aFile = stateDir / "resource-SA-09460f07b5d5be59.toml";
    ASSERT_TRUE(fs::exists(aFile));
    // Mode 0 stops the owner too, which is why the reads must not run as root.
    ASSERT_EQ(chmod(std::string(GetParam().chmodded) == "dir" ? stateDir.c_str() : aFile.c_str(), 0), 0);
    std::string seen = asUser(nobody, [&] {
        auto both = discoverAll();
        std::string r = std::to_string(both.size()) + " chassis;";
        for (auto c : both) {
            uint32_t rpm = 0;
            VelSysCfgStatus st = api.VelSysCfgGetResourceProperty(c, VelSysCfgPxiPropertyFanUserRpm, &rpm);
            // Each chassis adds its speed or its error text and a semicolon. With only the file
            // shut off, the answer is "2 chassis;", A's message, and then " 3100;" for B.
            r += " " + (st == VelSysCfg_OK ? std::to_string(rpm) : api.describe(st)) + ";";
        }
        return r;
    });
    EXPECT_THAT(seen, HasSubstr("2 chassis;"));
    EXPECT_THAT(seen, testing::Not(HasSubstr("2200")));
    EXPECT_THAT(seen, HasSubstr("The saved settings could not be read"));
    EXPECT_THAT(seen, HasSubstr("Permission denied"));
    if (std::string(GetParam().chmodded) == "file") {
        EXPECT_THAT(seen, HasSubstr("; 3100;")) << "B is not held up";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableState,
                         testing::Values(UnreadableCase{"DirectoryMode000", "dir"},
                                         UnreadableCase{"FileMode000", "file"}),
                         [](const auto &i) { return std::string(i.param.what); });

// Root could write in this home as far as permissions go, so the refusal has to come from
// comparing owners. It must come before any directory is made, or root-owned directories would be
// left in the user's home.
TEST_F(HardeningTest, RootWithAnotherUsersHomeCreatesNothingThere) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can act in another user's home";
    fs::path home = dir / "home";
    fs::create_directory(home);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    // With both variables gone the state directory is derived from HOME, which the test then
    // points at the foreign directory.
    unsetEnv("VELSYSCFG_STATE_DIR");
    unsetEnv("XDG_STATE_HOME");
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setEnv("HOME", home.string());
    VelSysCfgResourceHandle chassis = firstChassis();
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 4000u);
    char *detail = nullptr;
    VelSysCfgStatus st = api.VelSysCfgSaveResourceChanges(chassis, nullptr, &detail);
    setEnv("HOME", oldHome);
    EXPECT_EQ(st, VelSysCfg_StateStoreFailed);
    EXPECT_THAT(detail, HasSubstr(home.string() + " belongs to "));
    EXPECT_THAT(detail, HasSubstr("uid 65534"));
    api.VelSysCfgFreeDetailedString(detail);
    EXPECT_FALSE(fs::exists(home / ".local"));
}

// ---- State file names ----------------------------------------------------------

TEST_F(HardeningTest, EveryAcceptedSerialHasAStateFileOfItsOwn) {
    // The longest serial fills 255 characters by itself, so a file name with a prefix and ".toml"
    // cannot hold it whole. The other one comes to 251.
    const std::string longest(255, 'x'), almost = std::string(249, 'y') + "-a";
    useSystem("[[chassis]]\nname = \"Long\"\nserial = \"" + longest +
              "\"\n"
              "[[chassis]]\nname = \"Almost\"\nserial = \"" +
              almost +
              "\"\n"
              "[[chassis]]\nname = \"Lower\"\nserial = \"case-a\"\n"
              "[[chassis]]\nname = \"Upper\"\nserial = \"CASE-A\"\n");
    auto all = discoverAll();
    ASSERT_EQ(all.size(), 4u);
    for (size_t i = 0; i < all.size(); ++i) {
        // Speeds run from 3001 to 3004, one per chassis.
        api.setResource(all[i], VelSysCfgPxiPropertyFanUserRpm, static_cast<uint32_t>(3001 + i));
        EXPECT_EQ(save(all[i]), VelSysCfg_OK) << i << ": " << api.describe(VelSysCfg_StateStoreFailed);
    }
    auto again = discoverAll();
    ASSERT_EQ(again.size(), 4u);
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(userRpm(again[i]), 3001 + i) << i;
    // Apart on a file system that ignores case, too.
    std::set<std::string> folded;
    for (const auto &e : fs::directory_iterator(stateDir)) {
        std::string n = e.path().filename().string();
        // The length test comes first because size() - 5 would wrap around for a shorter name and
        // substr would throw. Files other than settings, such as locks, are passed over here.
        if (n.size() < 5 || n.substr(n.size() - 5) != ".toml") continue;
        // Common file systems allow 255 bytes for a name, and the temporary name used while saving
        // is four characters longer than the final one.
        EXPECT_LE(n.size() + std::string(".tmp").size(), 255u) << n;
        // tolower is undefined for negative values other than EOF, which a plain char can hold;
        // hence the cast to unsigned char.
        for (char &c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        folded.insert(n);
    }
    // Fewer than four would mean that two names differ only in case and would be one file where
    // case is ignored.
    EXPECT_EQ(folded.size(), 4u);
}

// Only the speed is changed, so the fan mode of 2 can reach the new file only if the save carries
// over what was read from the former one.
TEST_F(HardeningTest, AStateFileOfTheFormerNamingIsReadAndReplacedByTheFirstSave) {
    fs::create_directories(stateDir);
    chmod(stateDir.c_str(), 0700);
    std::ofstream(stateDir / kLegacyChassisStateFile) << "format = 1\nfan_mode = 2\nfan_user_rpm = 3300\n";
    VelSysCfgResourceHandle chassis = firstChassis();
    EXPECT_EQ(fanMode(chassis), 2);
    EXPECT_EQ(userRpm(chassis), 3300u);
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 3400u);
    ASSERT_EQ(save(chassis), VelSysCfg_OK);
    EXPECT_FALSE(fs::exists(stateDir / kLegacyChassisStateFile));
    EXPECT_THAT(readFile(stateDir / kChassisStateFile), HasSubstr("fan_user_rpm = 3400"));
    VelSysCfgResourceHandle fresh = firstChassis();
    EXPECT_EQ(fanMode(fresh), 2);  // kept from the former file
    EXPECT_EQ(userRpm(fresh), 3400u);
}

// The former name keeps the whole serial; the present one only its first 40
// characters and a hash, so serials of every length, and two that differ
// only past the 40th character, each find their own former file.
TEST_F(HardeningTest, StateFilesOfTheFormerNamingAreFoundForSerialsOfEveryLength) {
    // The file names show the former rule: a space or slash became an underscore, so "Rack 4/B"
    // gave "resource-Rack_4_B.toml". Lengths 39, 40 and 41 lie around the cut of the present
    // naming, and the two N serials share their first 40 characters.
    struct Case {
        std::string serial, formerFile;
    } cases[] = {
        {"S-1", "resource-S-1.toml"},
        {"Rack 4/B", "resource-Rack_4_B.toml"},
        {std::string(39, 'L'), "resource-" + std::string(39, 'L') + ".toml"},
        {std::string(40, 'M'), "resource-" + std::string(40, 'M') + ".toml"},
        {std::string(40, 'N') + "A", "resource-" + std::string(40, 'N') + "A.toml"},
        {std::string(40, 'N') + "B", "resource-" + std::string(40, 'N') + "B.toml"},
        {std::string(40, 'Q') + "/", "resource-" + std::string(40, 'Q') + "_.toml"},
        {std::string(200, 'P'), "resource-" + std::string(200, 'P') + ".toml"},
    };
    const size_t n = std::size(cases);
    fs::create_directories(stateDir);
    chmod(stateDir.c_str(), 0700);
    std::string system;
    for (size_t i = 0; i < n; ++i) {
        system += "[[chassis]]\nname = \"C" + std::to_string(i) + "\"\nserial = \"" + cases[i].serial + "\"\n";
        // Each former file holds its own speed, 3000 plus its index, so a chassis that picked up
        // another's file is noticed.
        std::ofstream(stateDir / cases[i].formerFile) << "format = 1\nfan_user_rpm = " << 3000 + i << "\n";
    }
    useSystem(system);
    auto found = discoverAll();
    ASSERT_EQ(found.size(), n);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].serial);
        EXPECT_EQ(userRpm(found[i]), 3000 + i);
        // Saved values start at 3500: case 3 reads 3003 and saves 3503, so old and new cannot be
        // confused.
        api.setResource(found[i], VelSysCfgPxiPropertyFanUserRpm, static_cast<uint32_t>(3500 + i));
        ASSERT_EQ(save(found[i]), VelSysCfg_OK);
        EXPECT_FALSE(fs::exists(stateDir / cases[i].formerFile));
    }
    auto again = discoverAll();
    ASSERT_EQ(again.size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(userRpm(again[i]), 3500 + i) << cases[i].serial;
}

// ---- Open files --------------------------------------------------------------

TEST_F(HardeningTest, ThousandsOfChassisStayWithinTheOpenFileLimit) {
    std::string system, all = "format = 1\n", some = "format = 1\n";
    for (int i = 0; i < 4000; ++i) {
        std::string serial = "S" + std::to_string(i);
        system += "[[chassis]]\nname = \"C" + std::to_string(i) + "\"\nserial = \"" + serial + "\"\n";
        all += "[[resource]]\nserial = \"" + serial + "\"\nfan_user_rpm = 3100\n";
        // The first 1000 get a second speed, so the child can tell imported chassis from untouched
        // ones.
        if (i < 1000) some += "[[resource]]\nserial = \"" + serial + "\"\nfan_user_rpm = 3200\n";
    }
    useSystem(system);
    std::string allFile = writeFile("all.toml", all), someFile = writeFile("some.toml", some);
    {
        // The files are created before the limit applies, and the session is closed before the
        // fork so that the child inherits none of its descriptors.
        VelSysCfgSessionHandle session = openSession();
        ASSERT_EQ(api.VelSysCfgImportConfiguration(session, allFile.c_str(), nullptr, 0, nullptr), VelSysCfg_OK);
        api.VelSysCfgCloseHandle(session);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Sets both the soft and the hard limit. Doing so in a child leaves the test program's own
        // limit as it was.
        struct rlimit limit {
            1024, 1024
        };
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
        VelSysCfgSessionHandle session;
        auto found = discoverAll(&session);
        if (found.size() != 4000) _exit(11);
        for (auto r : found) {
            uint32_t rpm = 0;
            if (api.VelSysCfgGetResourceProperty(r, VelSysCfgPxiPropertyFanUserRpm, &rpm) != VelSysCfg_OK ||
                rpm != 3100)
                _exit(12);
        }
        if (api.VelSysCfgImportConfiguration(session, someFile.c_str(), nullptr, 0, nullptr) != VelSysCfg_OK) _exit(13);
        // Goes by position: index 999 must read 3200 and index 1000 must still read 3100.
        for (size_t i = 0; i < found.size(); ++i) {
            uint32_t rpm = 0;
            if (api.VelSysCfgGetResourceProperty(found[i], VelSysCfgPxiPropertyFanUserRpm, &rpm) != VelSysCfg_OK ||
                rpm != (i < 1000 ? 3200u : 3100u))
                _exit(14);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this has to hold before the code is looked
    // at. Code 10 means that the limit could not be set.
    ASSERT_TRUE(WIFEXITED(status));
    // 11: discovery failed, 12: a read, 13: the import, 14: a read after it.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Names and text in imported files ------------------------------------------

struct ImportCase {
    const char *what;
    std::string text;  // the configuration file
    VelSysCfgStatus status;
    const char *detail;
};

class ImportedFile : public HardeningTest, public testing::WithParamInterface<ImportCase> {};

// When the import is refused, both chassis must keep the default. The entry for SA holds a valid
// speed of 3300, so storing the usable part of a bad file would be caught.
TEST_P(ImportedFile, FollowsTheRulesOfEveryOtherReader) {
    const auto &c = GetParam();
    useSystem(kTwoChassis);
    VelSysCfgSessionHandle session;
    auto both = discoverAll(&session);
    ASSERT_EQ(both.size(), 2u);
    std::string source = writeFile("import.toml", c.text);
    char *detail = nullptr;
    EXPECT_EQ(api.VelSysCfgImportConfiguration(session, source.c_str(), nullptr, 0, &detail), c.status);
    // No detail counts as empty text, as a std::string cannot be built from a null pointer.
    EXPECT_THAT(detail ? std::string(detail) : "", HasSubstr(c.detail));
    api.VelSysCfgFreeDetailedString(detail);
    if (c.status != VelSysCfg_OK) {
        for (auto r : discoverAll()) EXPECT_EQ(userRpm(r), 2200u);
    }
}

const std::string kEntryA = "[[resource]]\nserial = \"SA\"\nfan_user_rpm = 3300\n";
// The doubled backslashes leave the escapes for the TOML reader to decode, so the control
// character appears only after parsing. The byte order mark is a literal of its own because a hex
// escape in C++ takes in all hex digits that follow, and the "f" of "format" is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportedFile,
    testing::Values(ImportCase{"EscapeInAName", "format = 1\n" + kEntryA + "name = \"A\\u001b[2J\"\n",
                               VelSysCfg_ConfigurationFileInvalid, "line 5: name holds a control character"},
                    ImportCase{"NewlineInAName", "format = 1\n" + kEntryA + "name = \"A\\nB\"\n",
                               VelSysCfg_ConfigurationFileInvalid, "line 5: name holds a control character"},
                    ImportCase{"C1ControlInAName", "format = 1\n" + kEntryA + "name = \"A\\u009b2J\"\n",
                               VelSysCfg_ConfigurationFileInvalid, "line 5: name holds a control character"},
                    ImportCase{"OneNameForTwoChassis",
                               "format = 1\n" + kEntryA +
                                   "name = \"Same\"\n[[resource]]\nserial = \"SB\"\nname = \"Same\"\n",
                               VelSysCfg_ConfigurationFileInvalid, "two resources would be named Same"},
                    ImportCase{"ByteOrderMark",
                               "\xEF\xBB\xBF"
                               "format = 1\n" +
                                   kEntryA,
                               VelSysCfg_OK, "Imported the settings of 1 resource: A."}),
    [](const auto &i) { return std::string(i.param.what); });

// The mark comes directly before the description's leading line break. If it were taken as
// content, the text would not parse and no chassis would be found.
TEST_F(HardeningTest, ASystemDescriptionMayStartWithAByteOrderMark) {
    useSystem(std::string("\xEF\xBB\xBF") + kTwoChassis);
    EXPECT_EQ(discoverAll().size(), 2u);
}

}  // namespace
