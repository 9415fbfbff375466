// The service's own client against velsyscfgd on loopback: the simulated
// chassis's API table run on a remote session gives what it gives on a
// local one, two clients changing settings at once lose nothing, and
// discovery finds the station.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <functional>

#include "peer.h"
#include "service_fixture.h"
#include "remote_api.h"

using ::testing::HasSubstr;

namespace {

// Accounts the daemon has to accept. The operator may save settings; the reader may read them, and
// its save is refused.
constexpr const char *kOperator = "operator", *kOperatorPassword = "operator-pw-2718";
constexpr const char *kReader = "reader", *kReaderPassword = "reader-pw-3141";

// Runs the service's client against a daemon started afresh for each test. The helpers put the
// handles they open into `handles`, so a test may return early without closing them itself.
class DaemonClientTest : public ServiceTest {
  protected:
    RemoteApi &remote = RemoteApi::get();
    Peer station;

    // The base class sets up first because `dir` is its member. XDG_CONFIG_HOME has to be set
    // before trust(), since the pin is written below it and the later sessions look for it there.
    void SetUp() override {
        ServiceTest::SetUp();
        setEnv("XDG_CONFIG_HOME", (dir / "config").string());
        ASSERT_TRUE(station.start({}, VELSYSCFG_DAEMON_SCRIPT)) << "velsyscfgd did not start";
        ASSERT_EQ(remote.trust(station.target()), VelSysCfg_OK);
    }
    // Handles are closed in the reverse order of opening, so resources and enumerations go before
    // the session they came from, and all of that happens while the station is still running.
    void TearDown() override {
        for (auto it = handles.rbegin(); it != handles.rend(); ++it) api.VelSysCfgCloseHandle(*it);
        station.stop();
        ServiceTest::TearDown();
    }

    // A null target opens a session on the local computer. On failure the expectation is recorded
    // and null is returned; a handle that was given belongs to the fixture.
    VelSysCfgSessionHandle open(const char *target, const char *user = kOperator,
                                const char *password = kOperatorPassword) {
        VelSysCfgSessionHandle s = nullptr;
        EXPECT_EQ(api.VelSysCfgInitializeSession(target, user, password, 0, 1, 5000, nullptr, &s), VelSysCfg_OK)
            << (target ? target : "local") << ": " << api.describe(VelSysCfg_CannotConnect);
        if (s) handles.push_back(s);
        return s;
    }
    // Gives the first PXI resource, or null when the search or the first step of the enumeration
    // gives nothing. Both handles are left to TearDown.
    VelSysCfgResourceHandle firstChassis(VelSysCfgSessionHandle s) {
        VelSysCfgEnumResourceHandle e = nullptr;
        EXPECT_EQ(api.VelSysCfgFindHardware(s, VelSysCfgFilterModeMatchValuesAll, nullptr, VelSysCfgExpertPxi, &e),
                  VelSysCfg_OK);
        if (!e) return nullptr;
        handles.push_back(e);
        VelSysCfgResourceHandle r = nullptr;
        EXPECT_EQ(api.VelSysCfgNextResource(s, e, &r), VelSysCfg_OK);
        if (r) handles.push_back(r);
        return r;
    }

    // The API table: each operation's status and what it gave, one line each.
    std::vector<std::string> runTable(VelSysCfgSessionHandle s, const std::string &exportName) {
        // The table judges no result by itself: it records statuses and values, and the caller
        // compares two runs. The steps build on one another, the export needing the saved speed
        // and the import needing the export, so their order has to stay.
        std::vector<std::string> out;
        VelSysCfgResourceHandle r = firstChassis(s);
        // With a status of 0 and the value 3100, "user speed saved" becomes "user speed saved -> 0
        // 3100". An empty value leaves out the trailing space as well.
        auto line = [&](const std::string &what, VelSysCfgStatus st, const std::string &value = "") {
            out.push_back(what + " -> " + std::to_string(st) + (value.empty() ? "" : " " + value));
        };
        auto text = [&](const char *what, int32_t id) {
            char v[256] = {0};
            VelSysCfgStatus st = api.VelSysCfgGetResourceProperty(r, id, v);
            line(what, st, v);
        };
        // The value starts at -1, so a call that fails without writing leaves a recognisable -1 in
        // the line rather than chance memory.
        auto number = [&](const char *what, int32_t id) {
            int32_t v = -1;
            VelSysCfgStatus st = api.VelSysCfgGetResourceProperty(r, id, &v);
            line(what, st, std::to_string(v));
        };
        auto indexedText = [&](const char *what, int32_t id, uint32_t i) {
            char v[256] = {0};
            VelSysCfgStatus st = api.VelSysCfgGetResourceIndexedProperty(r, id, i, v);
            line(std::string(what) + "[" + std::to_string(i) + "]", st, v);
        };
        // std::to_string prints a double with six decimals, so a limit of 80 appears as 80.000000
        // in both runs.
        auto indexedNumber = [&](const char *what, int32_t id, uint32_t i) {
            double v = -1;
            VelSysCfgStatus st = api.VelSysCfgGetResourceIndexedProperty(r, id, i, &v);
            line(std::string(what) + "[" + std::to_string(i) + "]", st, std::to_string(v));
        };
        // Just the status goes into the table. The detail text is not compared, but it still has
        // to be given back to the service that made it.
        auto save = [&](const char *what) {
            char *detail = nullptr;
            VelSysCfgStatus st = api.VelSysCfgSaveResourceChanges(r, nullptr, &detail);
            line(what, st);
            api.VelSysCfgFreeDetailedString(detail);
        };
        indexedText("resource name", VelSysCfgIndexedPropertyExpertResourceName, 0);
        indexedText("expert", VelSysCfgIndexedPropertyExpertName, 0);
        text("vendor", VelSysCfgResourcePropertyVendorName);
        text("product", VelSysCfgResourcePropertyProductName);
        text("serial", VelSysCfgResourcePropertySerialNumber);
        for (auto [what, id] : std::initializer_list<std::pair<const char *, int32_t>>{
                 {"is chassis", VelSysCfgResourcePropertyIsChassis},
                 {"simulated", VelSysCfgResourcePropertyIsSimulated},
                 {"fans", VelSysCfgResourcePropertyNumberOfFans},
                 {"sensors", VelSysCfgResourcePropertyNumberOfTemperatureSensors},
                 {"fan mode", VelSysCfgPxiPropertyFanMode},
                 {"user speed", VelSysCfgPxiPropertyFanUserRpm},
                 {"lowest speed", VelSysCfgPxiPropertyFanUserRpmMinimum},
                 {"highest speed", VelSysCfgPxiPropertyFanUserRpmMaximum},
                 {"full speed", VelSysCfgPxiPropertyFanFullSpeedActive},
                 {"no such property", 0x7777}})
            number(what, id);
        // Runs over a fixed range instead of the reported counts, so an index past the last fan or
        // sensor is recorded with its status too, and both sides must answer it alike.
        for (uint32_t i = 0; i < 4; ++i) {
            indexedText("fan name", VelSysCfgIndexedPropertyFanName, i);
            indexedText("sensor name", VelSysCfgIndexedPropertyTemperatureName, i);
            indexedNumber("lower limit", VelSysCfgIndexedPropertyTemperatureLowerCritical, i);
            indexedNumber("upper limit", VelSysCfgIndexedPropertyTemperatureUpperCritical, i);
        }
        line("vendor written", api.setResource(r, VelSysCfgResourcePropertyVendorName, "Someone"));
        // Setting and saving are recorded separately, because a bad value may be refused at either
        // step and the station must refuse it at the same one as the local service.
        line("mode 7", api.setResource(r, VelSysCfgPxiPropertyFanMode, int32_t{7}));
        save("save of mode 7");
        line("speed 9000", api.setResource(r, VelSysCfgPxiPropertyFanUserRpm, uint32_t{9000}));
        save("save of speed 9000");
        // Shows what a handle reports after a save of 9000: the stored speed or the one still
        // waiting.
        number("user speed after the refusal", VelSysCfgPxiPropertyFanUserRpm);
        // Mode and speed are set first and then go out in one save. The later steps rely on 3100
        // being stored, since the edit of the exported file looks for that number.
        line("safe manual", api.setResource(r, VelSysCfgPxiPropertyFanMode, int32_t{VelSysCfgPxiFanModesSafeManual}));
        line("speed 3100", api.setResource(r, VelSysCfgPxiPropertyFanUserRpm, uint32_t{3100}));
        save("save of safe manual at 3100");
        number("fan mode saved", VelSysCfgPxiPropertyFanMode);
        number("user speed saved", VelSysCfgPxiPropertyFanUserRpm);
        save("save of nothing");
        std::string file = (dir / exportName).string();
        line("export", api.VelSysCfgExportConfiguration(s, file.c_str(), nullptr, 0));
        // The file exists by now, so this records how an export treats a file that is already
        // there.
        line("export again", api.VelSysCfgExportConfiguration(s, file.c_str(), nullptr, 0));
        line("export of an unknown expert", api.VelSysCfgExportConfiguration(s, file.c_str(), "nobody", 1));
        std::string exported = readFile(file);
        // 19 is the length of "fan_user_rpm = 3100": 12 for the name, 3 for the equals sign with
        // its spaces, 4 for the number. If the text is missing, the file is imported unedited and
        // the lines after the import show it.
        if (auto at = exported.find("fan_user_rpm = 3100"); at != std::string::npos)
            exported.replace(at, 19, "fan_user_rpm = 2900");
        // The edited text goes to a file of its own, because the caller compares the two exports
        // as they were written.
        std::string edited = writeFile("edited-" + exportName, exported);
        char *summary = nullptr;
        VelSysCfgStatus st =
            api.VelSysCfgImportConfiguration(s, edited.c_str(), nullptr, VelSysCfgImportMerge, &summary);
        line("import", st, summary ? summary : "");
        api.VelSysCfgFreeDetailedString(summary);
        number("user speed imported", VelSysCfgPxiPropertyFanUserRpm);
        // The chassis is in Safe Manual by now, so the fan itself should follow the imported 2900.
        // Any other reading is written into the line, which makes a mismatch readable.
        uint32_t rpm = 0;
        st = api.VelSysCfgGetResourceIndexedProperty(r, VelSysCfgIndexedPropertyFanReading, 0, &rpm);
        line("fan 1 at the user speed", st, rpm == 2900 ? "yes" : "no: " + std::to_string(rpm));
        char *report = nullptr;
        line("self-test", api.VelSysCfgSelfTestHardware(r, 0, &report));
        api.VelSysCfgFreeDetailedString(report);
        line("reset", api.VelSysCfgResetHardware(r, 0));
        line("firmware update", api.VelSysCfgUpgradeFirmwareVersion(r, "2", 0, 0, 0, nullptr, nullptr));
        // The handle is taken out of `handles` because TearDown would otherwise close it a second
        // time. firstChassis put it there, which the erase depends on.
        VelSysCfgResourceHandle closed = r;
        api.VelSysCfgCloseHandle(closed);
        handles.erase(std::find(handles.begin(), handles.end(), closed));
        // Left without a value on purpose of the check: just the status of reading through a
        // closed handle is recorded.
        int32_t mode;
        line("a closed handle", api.VelSysCfgGetResourceProperty(closed, VelSysCfgPxiPropertyFanMode, &mode));
        return out;
    }

    std::vector<void *> handles;
};

TEST_F(DaemonClientTest, TheApiTableGivesOnTheStationWhatItGivesLocally) {
    // Both start from the simulated chassis's defaults: a fresh local state
    // directory, a fresh daemon.
    std::vector<std::string> local = runTable(open(nullptr), "local.toml");
    std::vector<std::string> onStation = runTable(open(station.target().c_str()), "remote.toml");
    // Has to stop the test on a difference, as the loop below indexes both lists by the length of
    // the local one.
    ASSERT_EQ(onStation.size(), local.size());
    for (size_t i = 0; i < local.size(); ++i) EXPECT_EQ(onStation[i], local[i]);
    // The exported files are alike, so one imports where the other was made.
    EXPECT_EQ(readFile(dir / "remote.toml"), readFile(dir / "local.toml"));
}

TEST_F(DaemonClientTest, TwoClientsChangingSettingsAtOnceLoseNothing) {
    // Each client gets a session and a resource handle of its own, so the two meet at the station
    // and not in shared client state.
    VelSysCfgResourceHandle a = firstChassis(open(station.target().c_str()));
    VelSysCfgResourceHandle b = firstChassis(open(station.target().c_str()));
    ASSERT_TRUE(a && b);
    // With 15 rounds the last index is 14. It is even, so the mode ends at Safe Manual, and the
    // speed ends at 2000 + 10 * 14 = 2140.
    constexpr int kRounds = 15;
    TwoClients run = changeAtOnce(a, b, kRounds);
    EXPECT_EQ(run.failures, 0) << api.describe(run.lastFailure);
    // The outcome is read through a third session that wrote nothing, so neither writer's own
    // pending or remembered values can hide a lost change. Reading needs no more than the reader
    // account.
    VelSysCfgResourceHandle c = firstChassis(open(station.target().c_str(), kReader, kReaderPassword));
    int32_t mode = 0;
    uint32_t rpm = 0;
    ASSERT_EQ(api.VelSysCfgGetResourceProperty(c, VelSysCfgPxiPropertyFanMode, &mode), VelSysCfg_OK);
    ASSERT_EQ(api.VelSysCfgGetResourceProperty(c, VelSysCfgPxiPropertyFanUserRpm, &rpm), VelSysCfg_OK);
    EXPECT_EQ(mode, TwoClients::lastMode(kRounds));
    EXPECT_EQ(rpm, TwoClients::lastSpeed(kRounds));
}

TEST_F(DaemonClientTest, RolesLoginsAndAStationThatGoesAway) {
    VelSysCfgResourceHandle r = firstChassis(open(station.target().c_str(), kReader, kReaderPassword));
    // Setting the value succeeds for a reader because it is held with the handle; the role is
    // judged when the save reaches for the station.
    ASSERT_EQ(api.setResource(r, VelSysCfgPxiPropertyFanUserRpm, uint32_t{3000}), VelSysCfg_OK);
    EXPECT_EQ(api.VelSysCfgSaveResourceChanges(r, nullptr, nullptr), VelSysCfg_NotPermittedByRole);
    VelSysCfgSessionHandle s = nullptr;
    // Called directly and not through open(), which would record a refused login as a test
    // failure.
    EXPECT_EQ(api.VelSysCfgInitializeSession(station.target().c_str(), kOperator, "wrong", 0, 1, 5000, nullptr, &s),
              VelSysCfg_LoginRefused);
    EXPECT_EQ(s, nullptr);

    // The daemon stops: the next call that needs the station fails with a
    // status, at once.  Readings are kept for a second, so the call is made
    // once they are no longer fresh.
    // Its port stays taken, unlistened, so that no other test's daemon
    // starting meanwhile can answer in its place.
    int port = station.port;
    station.stop();
    // Bound below but without a call to listen, so a connection to the port is refused instead of
    // being answered.
    int held = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    int reuse = 1;
    // Lets the bind succeed although connections of the stopped daemon may still be winding down
    // on that port.
    setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr *>(&at), sizeof at), 0) << "the port was taken meanwhile";
    // 1200 ms is longer than the second for which readings are kept, so the next read cannot be
    // answered from them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    int32_t mode;
    VelSysCfgStatus st = api.VelSysCfgGetResourceProperty(r, VelSysCfgPxiPropertyFanMode, &mode);
    // Either status tells the caller that the station is gone. A successful read, or a time-out,
    // would fail here.
    EXPECT_TRUE(st == VelSysCfg_CannotConnect || st == VelSysCfg_ConnectionLost) << st;
    close(held);
}

TEST_F(DaemonClientTest, FindSystemsFindsTheStationBySsdp) {
    // Sends the search to the daemon's own discovery port on loopback. Peer::start reads that port
    // from the daemon's output before it returns.
    setEnv("VELSYSCFG_DISCOVERY_ADDRESS", "127.0.0.1:" + std::to_string(station.ssdpPort));
    VelSysCfgEnumSystemHandle systems = nullptr;
    ASSERT_EQ(api.VelSysCfgFindSystems(nullptr, nullptr, 1, 0, VelSysCfgSystemNameFormatIp, 1000, 0, &systems),
              VelSysCfg_OK);
    handles.push_back(systems);
    std::vector<std::string> names;
    char name[256];
    while (api.VelSysCfgNextSystemInfo(systems, name) == VelSysCfg_OK) names.push_back(name);
    unsetEnv("VELSYSCFG_DISCOVERY_ADDRESS");
    // The search may name other systems besides the station, so the list is searched and not
    // compared as a whole.
    EXPECT_THAT(names, ::testing::Contains(station.target()));
}

}  // namespace
