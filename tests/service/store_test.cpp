// The state store where the operating system is made to pause, fail or
// deliver a signal at one exact system call: through the POSIX twin's table
// of system calls, in this process or a child of it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "files.h"
#include "state_store.h"
#include "status.h"

using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

const char kTwoChassis[] = "[[chassis]]\nname = \"A\"\nserial = \"SA\"\n[[chassis]]\nname = \"B\"\nserial = \"SB\"\n";

class StoreTest : public ::testing::Test {
  protected:
    velsyscfg::os::SystemCalls saved = velsyscfg::os::systemCalls();
    fs::path dir, stateDir;
    void SetUp() override {
        char name[] = "/tmp/velsyscfg-store-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        stateDir = dir / "state";
    }
    void TearDown() override {
        velsyscfg::os::systemCalls() = saved;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string writeFile(const std::string &name, const std::string &text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    std::unique_ptr<velsyscfg::System> system(const char *description = kTwoChassis) {
        velsyscfg::SystemSpec spec;
        std::string error;
        EXPECT_TRUE(velsyscfg::parseSystemDescription(description, "test.toml", spec, error)) << error;
        return std::make_unique<velsyscfg::System>(std::move(spec), stateDir.string());
    }
    // The user fan speed of every resource, as a fresh program sees it; 0
    // where it cannot be read.
    std::vector<uint32_t> speeds() {
        auto sys = system();
        std::vector<uint32_t> out;
        for (auto &d : sys->devices) {
            std::lock_guard lock(d->m);
            out.push_back(sys->refresh(*d) < 0 ? 0 : d->userRpm);
        }
        return out;
    }
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(stateDir))
            if (e.path().filename().string().find(".tmp") != std::string::npos) out.push_back(e.path().filename());
        return out;
    }
    std::string import(velsyscfg::System &sys, const std::string &text) {
        std::string path = writeFile("import.toml", text), summary;
        VelSysCfgStatus st = velsyscfg::importConfiguration(sys, path, {}, false, summary);
        return st < 0 ? velsyscfg::describeStatus(st) : summary;
    }
};

const std::string kBoth = "format = 1\n[[resource]]\nserial = \"SA\"\nfan_user_rpm = 3300\n"
                          "[[resource]]\nserial = \"SB\"\nfan_user_rpm = 3400\n";

// The signal arrives right after the first of the two renames, the worst
// moment: an import must still end with both chassis new (or both old).
int gSignal = 0;
int renameThenSignal(int from, const char *a, int to, const char *b) {
    int r = ::renameat(from, a, to, b);
    if (gSignal) kill(getpid(), std::exchange(gSignal, 0));
    return r;
}

class SignalDuringImport : public StoreTest, public testing::WithParamInterface<int> {};

TEST_P(SignalDuringImport, CommitsAllOrNothing) {
    auto sys = system();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(GetParam(), SIG_DFL);
        gSignal = GetParam();
        velsyscfg::os::systemCalls().renameat = renameThenSignal;
        import(*sys, kBoth);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the signal ends the program, once the commit is whole";
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_EQ(speeds(), (std::vector<uint32_t>{3300, 3400}));
    EXPECT_THAT(leftovers(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringImport, testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const auto &i) { return std::string(sigabbrev_np(i.param)); });

// A process that has read many keys, most without a file, still sees what
// another program wrote since: a file under a key's name or its earlier
// name, a file replaced, a file removed.
TEST_F(StoreTest, AfterManyReadsEveryReadStillSeesWhatAnotherProgramChanged) {
    fs::create_directories(stateDir);
    std::ofstream(stateDir / "resource-kept.toml") << "format = 1\nfan_user_rpm = 1500\n";
    // Long enough unchanged that the directory's own stamp is trusted.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    velsyscfg::StateStore store(stateDir.string());
    store.addLegacyKey("resource-new", "resource-old");
    velsyscfg::StateMap values;
    bool changed = false;
    auto rpm = [&](const std::string &key) -> int64_t {
        EXPECT_EQ(store.read(key, values, changed), VelSysCfg_OK) << key;
        auto it = values.find("fan_user_rpm");
        return it == values.end() ? 0 : std::get<int64_t>(it->second);
    };
    for (int i = 0; i < 300; ++i) EXPECT_EQ(rpm("resource-" + std::to_string(i)), 0);
    EXPECT_EQ(rpm("resource-kept"), 1500);
    struct Case {
        const char *what, *file, *key;
        bool written;  // else removed
        int64_t seen;
    } cases[] = {
        {"a file under the key's name", "resource-7.toml", "resource-7", true, 3100},
        {"a file under its earlier name", "resource-old.toml", "resource-new", true, 3200},
        {"a file replaced", "resource-kept.toml", "resource-kept", true, 3300},
        {"a file removed", "resource-kept.toml", "resource-kept", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = stateDir / c.file, scratchFile = dir / "next.toml";
        if (c.written) {
            std::ofstream(scratchFile) << "format = 1\nfan_user_rpm = " << c.seen << "\n";
            fs::rename(scratchFile, file);
        } else {
            fs::remove(file);
        }
        EXPECT_EQ(rpm(c.key), c.seen);
        for (int i = 100; i < 200; ++i) EXPECT_EQ(rpm("resource-" + std::to_string(i)), 0);
    }
}

// A system of many chassis in a directory whose listing is trusted: a
// chassis reads its own file or its earlier-named one, the defaults while it
// has neither, and each change another program makes at the next refresh,
// whatever it read before.
TEST_F(StoreTest, AListedDirectoryGivesEveryChassisItsFileUnderEitherNameOrItsDefaults) {
    constexpr int kChassis = 300;
    std::string description;
    for (int i = 0; i < kChassis; ++i)
        description += "[[chassis]]\nname = \"C" + std::to_string(i) + "\"\nserial = \"S" + std::to_string(i) + "\"\n";
    auto fileOf = [&](int chassis, bool earlier) {
        std::string serial = "S" + std::to_string(chassis);
        return stateDir / ((earlier ? velsyscfg::legacyStateKeyFor(serial) : velsyscfg::stateKeyFor(serial)) + ".toml");
    };
    // As another program leaves them: whole, renamed into place.
    auto place = [&](int chassis, bool earlier, const std::string &settings) {
        fs::path scratchFile = dir / "next.toml";
        std::ofstream(scratchFile) << "format = 1\n" << settings;
        fs::rename(scratchFile, fileOf(chassis, earlier));
    };
    fs::create_directories(stateDir);
    fs::permissions(stateDir, fs::perms::owner_all, fs::perm_options::replace);
    // Long enough unchanged that the directory's own stamp is trusted.
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2200)); };
    settle();
    auto sys = system(description.c_str());
    ASSERT_EQ(sys->devices.size(), size_t{kChassis});
    const uint32_t defaultRpm = sys->devices[0]->spec.fans().defaultUserRpm;
    struct Seen {
        uint32_t rpm;
        std::string name;
    };
    std::map<int, Seen> expected;  // the chassis that do not show their defaults
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        // More than once: a later read must not lose what the first one took.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < kChassis; ++i) {
                velsyscfg::Device &d = *sys->devices[i];
                std::lock_guard lock(d.m);
                ASSERT_EQ(sys->refresh(d), VelSysCfg_OK) << i;
                auto it = expected.find(i);
                EXPECT_EQ(d.userRpm, it == expected.end() ? defaultRpm : it->second.rpm) << i;
                EXPECT_EQ(d.name, it == expected.end() ? "C" + std::to_string(i) : it->second.name) << i;
            }
    };
    check("in an empty directory");
    // Past the first reads, which look names up before the directory is
    // listed: these chassis are read through the listing.
    place(110, false, "fan_user_rpm = 3110\n");
    place(120, true, "fan_user_rpm = 3120\nname = \"Renamed 120\"\n");
    settle();
    expected = {{110, {3110, "C110"}}, {120, {3120, "Renamed 120"}}};
    check("with files under both names, settled");
    place(140, false, "fan_user_rpm = 3140\nname = \"Renamed 140\"\n");
    place(150, true, "fan_user_rpm = 3150\n");
    expected[140] = {3140, "Renamed 140"};
    expected[150] = {3150, "C150"};
    check("after files appeared under both names");
    for (auto [chassis, earlier] : {std::pair{120, true}, {140, false}, {150, true}})
        fs::remove(fileOf(chassis, earlier));
    expected = {{110, {3110, "C110"}}};
    check("after files were removed");
}

// A reader that finds a corrupt file and sets it aside, while a writer
// saves new settings: the writer's new file must survive.
std::function<void()> gBeforeLink;
int linkAfterHook(int from, const char *a, int to, const char *b, int flags) {
    if (auto hook = std::exchange(gBeforeLink, nullptr)) hook();
    return ::linkat(from, a, to, b, flags);
}

TEST_F(StoreTest, AFileSetAsideIsTheOneJudgedCorruptNeverAWritersNewOne) {
    auto reader = system(), writer = system();
    {
        std::lock_guard lock(writer->devices[0]->m);
        ASSERT_EQ(writer->refresh(*writer->devices[0]),
                  VelSysCfg_OK);  // nothing saved yet: the directory is made below
    }
    fs::create_directories(stateDir);
    fs::permissions(stateDir, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(stateDir / "resource-SA-09460f07b5d5be59.toml") << "format = 1\nfan_mode = [[[\n";
    std::future<VelSysCfgStatus> save;
    gBeforeLink = [&] {
        // Between the reader's verdict and its move, the writer saves.
        save = std::async(std::launch::async, [&] {
            return writer->store.update(writer->devices[0]->spec.stateKey,
                                        [](velsyscfg::StateMap &v) { v["fan_user_rpm"] = int64_t{4321}; });
        });
        save.wait_for(std::chrono::milliseconds(300));
    };
    velsyscfg::os::systemCalls().linkat = linkAfterHook;
    {
        std::lock_guard lock(reader->devices[0]->m);
        EXPECT_EQ(reader->refresh(*reader->devices[0]), VelSysCfg_OK);
    }
    ASSERT_TRUE(save.valid());
    EXPECT_EQ(save.get(), VelSysCfg_OK);
    EXPECT_EQ(speeds()[0], 4321u);
}

int failDirectorySync(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return errno = EIO, -1;
    return ::fsync(fd);
}

TEST_F(StoreTest, AFailedDirectorySyncAfterTheRenamesIsNotReportedAsNothingChanged) {
    auto sys = system();
    velsyscfg::os::systemCalls().fsync = failDirectorySync;
    std::string said = import(*sys, kBoth);
    EXPECT_THAT(said, HasSubstr("The new settings are in place but could not be made durable"));
    EXPECT_THAT(said, HasSubstr("could not be synced (cannot sync the state directory: Input/output error)"));
    EXPECT_THAT(said, testing::Not(HasSubstr("unchanged")));
    velsyscfg::os::systemCalls() = saved;
    EXPECT_EQ(speeds(), (std::vector<uint32_t>{3300, 3400}));
}

int readOnlyLink(int, const char *, int, const char *, int) { return errno = EROFS, -1; }
int readOnlyRename(int, const char *, int, const char *, unsigned) { return errno = EROFS, -1; }

TEST_F(StoreTest, ACorruptFileThatCannotBeSetAsideIsAnErrorForItsChassisAlone) {
    auto sys = system();
    ASSERT_THAT(import(*sys, kBoth), HasSubstr("Imported the settings of 2 resources"));
    std::ofstream(stateDir / "resource-SA-09460f07b5d5be59.toml") << "format = 1\nfan_mode = [[[\n";
    velsyscfg::os::systemCalls().linkat = readOnlyLink;
    velsyscfg::os::systemCalls().renameat2 = readOnlyRename;
    auto fresh = system();
    {
        std::lock_guard lock(fresh->devices[0]->m);
        EXPECT_EQ(fresh->refresh(*fresh->devices[0]), VelSysCfg_StateUnreadable);
        EXPECT_THAT(velsyscfg::describeStatus(VelSysCfg_StateUnreadable),
                    HasSubstr("could not be set aside (Read-only file system)"));
    }
    std::lock_guard lock(fresh->devices[1]->m);
    EXPECT_EQ(fresh->refresh(*fresh->devices[1]), VelSysCfg_OK);
    EXPECT_EQ(fresh->devices[1]->userRpm, 3400u);
}

}  // namespace
