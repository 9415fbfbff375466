// The service's client of remote stations against a Redfish peer of the
// test's own: reads of the newer and the older thermal schemas, writes
// through a Control and where there is none, trust of certificates, and
// every way a connection can fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "peer.h"
#include "service_fixture.h"
#include "remote_api.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Starts no peer by itself: each test starts the ones it needs with its own options. Certificates
// are shared by the suite, while the configuration directory and with it the pins belong to a
// single test.
class RemoteTest : public ServiceTest {
  protected:
    RemoteApi &remote = RemoteApi::get();
    static inline std::filesystem::path certs;
    // Two certificates, so that a test can replace the one a client has pinned with another on the
    // same address.
    static inline std::string fingerprintA, fingerprintB;

    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of one another's
        // directories.
        certs = std::filesystem::temp_directory_path() / ("velsyscfg-remote-certs-" + std::to_string(getpid()));
        std::filesystem::create_directories(certs);
        fingerprintA = makeCertificate(certs, "a");
        fingerprintB = makeCertificate(certs, "b");
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not fail the suite.
        std::filesystem::remove_all(certs, ec);
    }

    // The configuration directory is moved below the test's own `dir`, so known_hosts and hosts
    // begin absent. A discovery address inherited from the caller's environment is dropped; the
    // discovery test sets its own.
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_FALSE(fingerprintA.empty()) << "openssl cannot make a certificate";
        setEnv("XDG_CONFIG_HOME", (dir / "config").string());
        unsetEnv("VELSYSCFG_DISCOVERY_ADDRESS");
    }
    // Closes in the reverse order of opening, so what came from a session is closed before the
    // session. Peers are local to the tests and have already stopped by now, so closing has to
    // cope with a station that is gone.
    void TearDown() override {
        for (auto it = handles.rbegin(); it != handles.rend(); ++it) api.VelSysCfgCloseHandle(*it);
        ServiceTest::TearDown();
    }

    // Builds the arguments of a TLS peer with an Operator account, op, and a ReadOnly account,
    // viewer. `more` is appended at the end: tlsPeer("b", {"--port", "8443"}) presents the second
    // certificate on that port.
    std::vector<std::string> tlsPeer(const std::string &cert = "a", std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--cert", (certs / (cert + ".pem")).string(),
                                         "--key",  (certs / (cert + ".key")).string(),
                                         "--user", "op:secret:Operator",
                                         "--user", "viewer:look:ReadOnly"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    VelSysCfgStatus trust(const std::string &target) { return remote.trust(target); }

    VelSysCfgStatus open(const std::string &target, const char *user, const char *password, VelSysCfgSessionHandle &s,
                         uint32_t connectMsec = 3000) {
        // Cleared first, so a test that reuses the variable cannot mistake an earlier session for
        // the result of a failed open. The earlier handle is still in `handles` and is closed with
        // the rest.
        s = nullptr;
        VelSysCfgStatus st =
            api.VelSysCfgInitializeSession(target.c_str(), user, password, 0, 1, connectMsec, nullptr, &s);
        if (s) handles.push_back(s);
        return st;
    }

    // The session's chassis by name.
    std::map<std::string, VelSysCfgResourceHandle> chassis(VelSysCfgSessionHandle s) {
        // The enumeration and every resource handle are kept for TearDown, so the map may be a
        // temporary: a handle copied from it stays valid after the map is gone.
        std::map<std::string, VelSysCfgResourceHandle> out;
        VelSysCfgEnumResourceHandle e = nullptr;
        EXPECT_EQ(api.VelSysCfgFindHardware(s, VelSysCfgFilterModeMatchValuesAll, nullptr, nullptr, &e), VelSysCfg_OK);
        if (!e) return out;
        handles.push_back(e);
        VelSysCfgResourceHandle r;
        while (api.VelSysCfgNextResource(s, e, &r) == VelSysCfg_OK) {
            handles.push_back(r);
            char name[256];
            api.VelSysCfgGetResourceIndexedProperty(r, VelSysCfgIndexedPropertyExpertResourceName, 0, name);
            out[name] = r;
        }
        return out;
    }

    std::vector<void *> handles;
};

// ---- Failures of the connection, each with its own status -------------------

TEST_F(RemoteTest, EachConnectionFailureHasItsStatusAndSaysWhatToDo) {
    // Three peers that fail in different ways. The third one is healthy, but its certificate is
    // not pinned in this test, so a connection to it must end in a question of trust.
    Peer silent, plain, unknown;
    ASSERT_TRUE(silent.start({"--mode", "silent"}));
    ASSERT_TRUE(plain.start({"--mode", "plain", "--anonymous"}));
    ASSERT_TRUE(unknown.start(tlsPeer()));
    struct Case {
        const char *what;
        std::string target;
        VelSysCfgStatus status;
        std::string says;
        // clang-format off
    } cases[] = {
        {"a closed port", "127.0.0.1:" + std::to_string(closedPort()), VelSysCfg_CannotConnect, "cannot be reached"},
        {"a peer that never answers", silent.target(), VelSysCfg_TimedOut, "did not answer in time"},
        {"a plain-HTTP port", plain.target(), VelSysCfg_TlsRefused, "not a plain-HTTP one"},
        {"an unknown self-signed certificate", unknown.target(), VelSysCfg_CertificateUnknown,
         "SHA256:" + fingerprintA + ".  If the station shows the same fingerprint (velsyscfgd --fingerprint), run "
                                    "`velsyscfg trust " + unknown.target() + "`"},
        {"plain HTTP asked for", "http://" + unknown.target(), VelSysCfg_InvalidArgument, "plain HTTP is not allowed"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VelSysCfgSessionHandle s;
        auto start = std::chrono::steady_clock::now();
        // The connection time-out is cut to 700 ms, which keeps the silent peer's case short. The
        // login given is the right one for the TLS peer, so a refusal there cannot be put down to
        // the password.
        EXPECT_EQ(open(c.target, "op", "secret", s, 700), c.status);
        EXPECT_EQ(s, nullptr);
        // Asked for directly after the failed call, because the text carries details of that
        // failure, such as the target and the fingerprint presented.
        EXPECT_THAT(api.describe(c.status), HasSubstr(c.says));
        // Bounded by the connection time-out, not by the peer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST_F(RemoteTest, BadTargetsAreRefusedWithTheReason) {
    // No peer is started, as these addresses have to be rejected for their form. "fe80::1:443" is
    // ambiguous without brackets, since 443 could be a port or the last group of the address;
    // 70000 is beyond the largest port number.
    struct Case {
        const char *target, *says;
    } cases[] = {
        {"ftp://127.0.0.1:1", "only https:// addresses"},
        {"https://127.0.0.1:1/redfish", "give a host name or address"},
        {"user@127.0.0.1:1", "give a host name or address"},
        {"127.0.0.1:0", "port must be a number from 1 to 65535"},
        {"127.0.0.1:70000", "port must be a number from 1 to 65535"},
        {"fe80::1:443", "IPv6 address in brackets"},
        {"[::1:443", "closing bracket"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        VelSysCfgSessionHandle s;
        EXPECT_EQ(open(c.target, nullptr, nullptr, s), VelSysCfg_InvalidArgument);
        // The status is the same for all of the cases, so the text is what shows that each was
        // refused for its own reason.
        EXPECT_THAT(api.describe(VelSysCfg_InvalidArgument), HasSubstr(c.says));
    }
}

// A station that stops answering after the session is open: each later call
// ends after the session's remote time-out, with its status.
TEST_F(RemoteTest, LaterCallsEndAfterTheRemoteTimeout) {
    Peer p;
    // Opening the session reads the fan control twice; every later read of
    // it hangs.
    ASSERT_TRUE(p.start(tlsPeer("a", {"--anonymous", "--stall-after", "2"})));
    ASSERT_EQ(trust(p.target()), VelSysCfg_OK);
    VelSysCfgSessionHandle s;
    ASSERT_EQ(open(p.target(), nullptr, nullptr, s), VelSysCfg_OK);
    // Set after opening, so it applies to the calls that follow. The session was opened with the
    // 3000 ms connection time-out of the helper.
    ASSERT_EQ(api.VelSysCfgSetRemoteTimeout(s, 400), VelSysCfg_OK);
    VelSysCfgEnumResourceHandle e = nullptr;
    // The search and the first step must still succeed: they come after the session is open but
    // before the read that hangs. Just one resource is taken, instead of using chassis(), to keep
    // further calls out of the way.
    ASSERT_EQ(api.VelSysCfgFindHardware(s, VelSysCfgFilterModeMatchValuesAll, nullptr, nullptr, &e), VelSysCfg_OK);
    handles.push_back(e);
    VelSysCfgResourceHandle modern = nullptr;
    ASSERT_EQ(api.VelSysCfgNextResource(s, e, &modern), VelSysCfg_OK);
    handles.push_back(modern);
    auto start = std::chrono::steady_clock::now();
    int32_t mode;
    EXPECT_EQ(api.VelSysCfgGetResourceProperty(modern, VelSysCfgPxiPropertyFanMode, &mode), VelSysCfg_TimedOut);
    // Leaves ample room above the 400 ms set on the session, yet fails if the call waits for the
    // peer, which does not answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_THAT(api.describe(VelSysCfg_TimedOut), HasSubstr("did not answer in time"));
}

// ---- Trust ---------------------------------------------------------------------

TEST_F(RemoteTest, AnUnknownCertificateIsTrustedThenAChangedOneIsRefusedLoudly) {
    Peer first;
    ASSERT_TRUE(first.start(tlsPeer("a")));
    VelSysCfgSessionHandle s;
    // The login is correct, so the refusal is about the certificate alone. This is the state
    // before any pin, against which the same call is repeated further down.
    ASSERT_EQ(open(first.target(), "op", "secret", s), VelSysCfg_CertificateUnknown);

    // Both strings are made by the service and have to be freed by it. Without a pin the second
    // one is an empty string and not null.
    char *presented = nullptr, *trusted = nullptr;
    ASSERT_EQ(remote.VelSysCfgRemotePeerCertificate(first.target().c_str(), 2000, &presented, &trusted), VelSysCfg_OK);
    EXPECT_EQ(std::string(presented), "SHA256:" + fingerprintA);
    EXPECT_STREQ(trusted, "");
    api.VelSysCfgFreeDetailedString(presented);
    api.VelSysCfgFreeDetailedString(trusted);
    // A fingerprint that is not the presented one pins nothing.
    EXPECT_EQ(remote.VelSysCfgRemoteTrustCertificate(first.target().c_str(), fingerprintB.c_str(), 2000),
              VelSysCfg_CertificateChanged);
    // The missing file shows more than a missing entry would: the refused attempt wrote nothing at
    // all.
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "velsyscfg" / "known_hosts"));
    // Text that is no fingerprint is told apart from a well-formed one that does not match:
    // invalid argument here, certificate changed above.
    EXPECT_EQ(remote.VelSysCfgRemoteTrustCertificate(first.target().c_str(), "not a fingerprint", 2000),
              VelSysCfg_InvalidArgument);

    // The fingerprint is given without its "SHA256:" prefix, while the helper trust() passes on
    // the presented form that has it. Both are accepted, and the stored line carries the prefix.
    ASSERT_EQ(remote.VelSysCfgRemoteTrustCertificate(first.target().c_str(), fingerprintA.c_str(), 2000), VelSysCfg_OK);
    EXPECT_THAT(readFile(dir / "config" / "velsyscfg" / "known_hosts"),
                HasSubstr(first.target() + " SHA256:" + fingerprintA + "\n"));
    ASSERT_EQ(open(first.target(), "op", "secret", s), VelSysCfg_OK);
    EXPECT_EQ(chassis(s).size(), 2u);

    // Another certificate on the same address and port.
    int port = first.port;
    // The first peer has to be gone before the second one can listen on its port. The same port is
    // needed because the pin is kept for the address and port together; on another port the
    // certificate would merely be unknown.
    first.stop();
    Peer impostor;
    auto args = tlsPeer("b", {"--port", std::to_string(port)});
    ASSERT_TRUE(impostor.start(args));
    EXPECT_EQ(open(impostor.target(), "op", "secret", s), VelSysCfg_CertificateChanged);
    // The message has to name both fingerprints, the presented and the pinned one, so that the
    // user can compare them with what the station shows.
    std::string says = api.describe(VelSysCfg_CertificateChanged);
    EXPECT_THAT(says, HasSubstr("WARNING"));
    EXPECT_THAT(says, HasSubstr("presented the certificate SHA256:" + fingerprintB));
    EXPECT_THAT(says, HasSubstr("the one trusted for it in known_hosts is SHA256:" + fingerprintA));
    EXPECT_THAT(says, HasSubstr("`velsyscfg trust " + impostor.target() + "`"));

    // Asking for the certificate still works when it differs from the pin, and it leaves the pin
    // alone: the old fingerprint is reported next to the new one.
    char *now = nullptr, *pinned = nullptr;
    ASSERT_EQ(remote.VelSysCfgRemotePeerCertificate(impostor.target().c_str(), 2000, &now, &pinned), VelSysCfg_OK);
    EXPECT_EQ(std::string(now), "SHA256:" + fingerprintB);
    EXPECT_EQ(std::string(pinned), "SHA256:" + fingerprintA);
    api.VelSysCfgFreeDetailedString(now);
    api.VelSysCfgFreeDetailedString(pinned);
    // Trusted again on purpose: the new pin replaces the old one.
    ASSERT_EQ(trust(impostor.target()), VelSysCfg_OK);
    // The file is read again to show that the old line was replaced. Had the new pin been added
    // beside it, the old certificate would still be accepted.
    std::string known = readFile(dir / "config" / "velsyscfg" / "known_hosts");
    EXPECT_THAT(known, HasSubstr(fingerprintB));
    EXPECT_THAT(known, Not(HasSubstr(fingerprintA)));
    EXPECT_EQ(open(impostor.target(), "op", "secret", s), VelSysCfg_OK);
}

// ---- Logins --------------------------------------------------------------------

TEST_F(RemoteTest, LoginsAreRefusedOrAllowedAsTheStationSays) {
    Peer p;
    ASSERT_TRUE(p.start(tlsPeer()));
    ASSERT_EQ(trust(p.target()), VelSysCfg_OK);
    VelSysCfgSessionHandle s;
    // A wrong password and an unknown user give the same status.
    EXPECT_EQ(open(p.target(), "op", "wrong", s), VelSysCfg_LoginRefused);
    EXPECT_THAT(api.describe(VelSysCfg_LoginRefused), HasSubstr("refused the login of op"));
    EXPECT_EQ(open(p.target(), "nobody", "secret", s), VelSysCfg_LoginRefused);
    // Anonymous access to a station that allows none: refused at the first read.
    EXPECT_EQ(open(p.target(), nullptr, nullptr, s), VelSysCfg_LoginRefused);
    // The successful login comes last, so that the search below also covers whatever an open
    // session has written.
    ASSERT_EQ(open(p.target(), "op", "secret", s), VelSysCfg_OK);

    // The password is nowhere in what the service keeps.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        // Directories are visited as well but have no content to read. "secret" is the password of
        // op, which has been used in both accepted and refused logins by now.
        if (e.is_regular_file()) {
            EXPECT_THAT(readFile(e.path()), Not(HasSubstr("secret"))) << e.path();
        }
    }
}

// ---- Any Redfish service: the newer and the older thermal schemas ----------------

TEST_F(RemoteTest, FansAndTemperaturesOfBothSchemasReadAsLocalProperties) {
    Peer p;
    ASSERT_TRUE(p.start(tlsPeer()));
    ASSERT_EQ(trust(p.target()), VelSysCfg_OK);
    VelSysCfgSessionHandle s;
    // Logged in with the ReadOnly account, so the whole test also shows that reading needs no
    // right to change anything.
    ASSERT_EQ(open(p.target(), "viewer", "look", s), VelSysCfg_OK);
    auto found = chassis(s);
    ASSERT_EQ(found.size(), 2u);
    // operator[] adds a null handle for a name that is not there, so a chassis with another name
    // is caught by the assertion below and not by a later call on null.
    VelSysCfgResourceHandle modern = found["Modern"], legacy = found["Legacy"];
    ASSERT_TRUE(modern && legacy);

    struct Text {
        VelSysCfgResourceHandle r;
        int32_t id;
        const char *value;
    } texts[] = {
        {modern, VelSysCfgResourcePropertyVendorName, "Example Maker"},
        {modern, VelSysCfgResourcePropertyProductName, "MX-9"},
        {modern, VelSysCfgResourcePropertySerialNumber, "MX9-0042"},
        {modern, VelSysCfgResourcePropertyHardwareRevision, "C"},
        {legacy, VelSysCfgResourcePropertyVendorName, "Old Works"},
        {legacy, VelSysCfgResourcePropertySerialNumber, "OW1-7"},
    };
    // Text is read into a zeroed buffer, so a failed call leaves an empty string to compare and
    // not leftovers of the previous entry.
    for (const auto &t : texts) {
        char v[256] = {0};
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(t.r, t.id, v), VelSysCfg_OK);
        EXPECT_STREQ(v, t.value);
    }
    struct Number {
        VelSysCfgResourceHandle r;
        int32_t id;
        // Wide enough for both the mode constants and the speeds, so one table can hold either.
        int64_t value;
    } numbers[] = {
        {modern, VelSysCfgResourcePropertyNumberOfFans, 2},
        {modern, VelSysCfgResourcePropertyNumberOfTemperatureSensors, 2},
        {modern, VelSysCfgResourcePropertyIsChassis, 1},
        {modern, VelSysCfgPxiPropertyFanMode, VelSysCfgPxiFanModesAuto},
        {modern, VelSysCfgPxiPropertyFanUserRpm, 2400},
        {modern, VelSysCfgPxiPropertyFanUserRpmMinimum, 1000},
        {modern, VelSysCfgPxiPropertyFanUserRpmMaximum, 6000},
        {modern, VelSysCfgPxiPropertyFanFullSpeedActive, 0},
        {legacy, VelSysCfgResourcePropertyNumberOfFans, 2},
        {legacy, VelSysCfgResourcePropertyNumberOfTemperatureSensors, 1},
    };
    for (const auto &n : numbers) {
        SCOPED_TRACE(n.id);
        // Starts at -1, a value that no entry expects, so a call that succeeds without writing is
        // noticed. The expected 0 of the full-speed entry depends on this.
        int32_t v = -1;
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(n.r, n.id, &v), VelSysCfg_OK);
        EXPECT_EQ(v, n.value);
    }
    // One row serves both kinds of property: a name is given in `text` with a number of 0, a
    // reading or limit in `number` with an empty text.
    struct Indexed {
        VelSysCfgResourceHandle r;
        int32_t id;
        uint32_t index;
        std::string text;
        double number;
    } indexed[] = {
        {modern, VelSysCfgIndexedPropertyFanName, 0, "Front fan", 0},
        {modern, VelSysCfgIndexedPropertyFanName, 1, "Rear fan", 0},
        {modern, VelSysCfgIndexedPropertyFanReading, 0, "", 2400},
        {modern, VelSysCfgIndexedPropertyFanReading, 1, "", 2520},
        {modern, VelSysCfgIndexedPropertyTemperatureName, 1, "Outlet", 0},
        {modern, VelSysCfgIndexedPropertyTemperatureReading, 0, "", 24.5},
        {modern, VelSysCfgIndexedPropertyTemperatureLowerCritical, 0, "", 5},
        {modern, VelSysCfgIndexedPropertyTemperatureUpperCritical, 1, "", 60},
        {legacy, VelSysCfgIndexedPropertyFanName, 0, "Blower", 0},
        {legacy, VelSysCfgIndexedPropertyFanName, 1, "Aux", 0},
        {legacy, VelSysCfgIndexedPropertyFanReading, 0, "", 3100},
        {legacy, VelSysCfgIndexedPropertyFanReading, 1, "", 1900},
        {legacy, VelSysCfgIndexedPropertyTemperatureName, 0, "Board", 0},
        {legacy, VelSysCfgIndexedPropertyTemperatureReading, 0, "", 41},
        {legacy, VelSysCfgIndexedPropertyTemperatureUpperCritical, 0, "", 80},
    };
    for (const auto &x : indexed) {
        SCOPED_TRACE(std::to_string(x.id) + "[" + std::to_string(x.index) + "]");
        // The buffer has to match the property, as the call writes through a plain pointer. Names
        // need a character array, fan readings a uint32_t and temperatures a double. The row with
        // 2520 takes the second branch and is compared as a whole number; the one with 24.5 takes
        // the last.
        if (!x.text.empty()) {
            char v[256] = {0};
            EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(x.r, x.id, x.index, v), VelSysCfg_OK);
            EXPECT_EQ(std::string(v), x.text);
        } else if (x.id == VelSysCfgIndexedPropertyFanReading) {
            uint32_t v = 0;
            EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(x.r, x.id, x.index, &v), VelSysCfg_OK);
            EXPECT_EQ(v, static_cast<uint32_t>(x.number));
        } else {
            double v = 0;
            EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(x.r, x.id, x.index, &v), VelSysCfg_OK);
            EXPECT_DOUBLE_EQ(v, x.number);
        }
    }
    uint32_t rpm;
    // The older chassis has two fans, at indexes 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(legacy, VelSysCfgIndexedPropertyFanReading, 2, &rpm),
              VelSysCfg_IndexOutOfRange);
}

// ---- Writes ----------------------------------------------------------------------

TEST_F(RemoteTest, FanSettingsAreWrittenThroughTheControlAndRefusedWhereThereIsNone) {
    Peer p;
    ASSERT_TRUE(p.start(tlsPeer()));
    ASSERT_EQ(trust(p.target()), VelSysCfg_OK);
    // Three sessions on one station: one writes, one with the same rights checks what arrived, and
    // one is ReadOnly. Each has resource handles of its own.
    VelSysCfgSessionHandle s, other, viewer;
    ASSERT_EQ(open(p.target(), "op", "secret", s), VelSysCfg_OK);
    ASSERT_EQ(open(p.target(), "op", "secret", other), VelSysCfg_OK);
    ASSERT_EQ(open(p.target(), "viewer", "look", viewer), VelSysCfg_OK);
    auto mine = chassis(s), theirs = chassis(other), seen = chassis(viewer);

    // Setting a value keeps it with the handle; the save sends it. The mode and the speed
    // therefore reach the station together.
    ASSERT_EQ(api.setResource(mine["Modern"], VelSysCfgPxiPropertyFanMode, int32_t{VelSysCfgPxiFanModesSafeManual}),
              VelSysCfg_OK);
    ASSERT_EQ(api.setResource(mine["Modern"], VelSysCfgPxiPropertyFanUserRpm, uint32_t{3000}), VelSysCfg_OK);
    ASSERT_EQ(api.VelSysCfgSaveResourceChanges(mine["Modern"], nullptr, nullptr), VelSysCfg_OK);
    int32_t mode = 0;
    uint32_t rpm = 0;
    // Read through the other session, so the values must have come from the station and cannot be
    // ones the writing handle remembers.
    ASSERT_EQ(api.VelSysCfgGetResourceProperty(theirs["Modern"], VelSysCfgPxiPropertyFanMode, &mode), VelSysCfg_OK);
    ASSERT_EQ(api.VelSysCfgGetResourceProperty(theirs["Modern"], VelSysCfgPxiPropertyFanUserRpm, &rpm), VelSysCfg_OK);
    EXPECT_EQ(mode, VelSysCfgPxiFanModesSafeManual);
    EXPECT_EQ(rpm, 3000u);

    // A refusal comes at one of two points. A limit or a role is judged at the save, so `atSet` is
    // OK there; a chassis without a control is refused when the value is set, and its `atSave` is
    // not looked at.
    struct Refusal {
        const char *what;
        VelSysCfgResourceHandle r;
        int32_t id;
        uint32_t value;
        VelSysCfgStatus atSet, atSave;
        const char *says;
    } refusals[] = {
        {"a speed past the station's limit", mine["Modern"], VelSysCfgPxiPropertyFanUserRpm, 7000, VelSysCfg_OK,
         VelSysCfg_ValueOutOfRange, "outside 1000 to 6000 RPM"},
        {"a chassis without fan control", mine["Legacy"], VelSysCfgPxiPropertyFanUserRpm, 2000, VelSysCfg_NotSupported,
         VelSysCfg_OK, "offers no fan settings for Legacy"},
        {"a ReadOnly account", seen["Modern"], VelSysCfgPxiPropertyFanUserRpm, 2000, VelSysCfg_OK,
         VelSysCfg_NotPermittedByRole, "A ReadOnly account cannot change it"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.what);
        // For the first row, setting 7000 succeeds, the save gives VelSysCfg_ValueOutOfRange
        // because the range ends at 6000, and the other session still reads 3000.
        ASSERT_EQ(api.setResource(r.r, r.id, r.value), r.atSet);
        // A value that was not accepted leaves nothing to save, so the row ends after its message
        // is checked.
        if (r.atSet < 0) {
            EXPECT_THAT(api.describe(r.atSet), HasSubstr(r.says));
            continue;
        }
        ASSERT_EQ(api.VelSysCfgSaveResourceChanges(r.r, nullptr, nullptr), r.atSave);
        EXPECT_THAT(api.describe(r.atSave), HasSubstr(r.says));
        // The other session's handle is used for this as well, since the handle that was refused
        // may still hold the value it could not save.
        ASSERT_EQ(api.VelSysCfgGetResourceProperty(theirs["Modern"], VelSysCfgPxiPropertyFanUserRpm, &rpm),
                  VelSysCfg_OK);
        EXPECT_EQ(rpm, 3000u) << "a refused write changed nothing";
    }
    // Reading says that the property is not there, while writing said that it is not supported:
    // the caller can tell a missing setting from a change that cannot be made.
    EXPECT_EQ(api.VelSysCfgGetResourceProperty(mine["Legacy"], VelSysCfgPxiPropertyFanMode, &mode),
              VelSysCfg_PropertyNotFound);
}

TEST_F(RemoteTest, ExportAndImportCarryTheStationsSettings) {
    Peer p;
    ASSERT_TRUE(p.start(tlsPeer()));
    ASSERT_EQ(trust(p.target()), VelSysCfg_OK);
    VelSysCfgSessionHandle s;
    ASSERT_EQ(open(p.target(), "op", "secret", s), VelSysCfg_OK);
    auto found = chassis(s);
    std::string file = (dir / "station.toml").string();
    ASSERT_EQ(api.VelSysCfgExportConfiguration(s, file.c_str(), nullptr, 0), VelSysCfg_OK);
    std::string text = readFile(file);
    EXPECT_THAT(text, HasSubstr("fan_user_rpm = 2400"));
    // The chassis without fan settings is listed without them.
    EXPECT_THAT(text, HasSubstr("name = \"Legacy\"\nserial = \"OW1-7\""));
    EXPECT_THAT(text, HasSubstr("name = \"Modern\""));

    std::string changed = text;
    // Both texts are 19 characters long, so the rest of the file stays as exported. 4100 lies
    // within the station's range of 1000 to 6000 and differs from the 2400 it started with.
    changed.replace(changed.find("fan_user_rpm = 2400"), 19, "fan_user_rpm = 4100");
    std::string edited = writeFile("edited.toml", changed);
    char *summary = nullptr;
    // The edited file still lists Legacy, which has no fan settings. The import must accept that
    // entry and carry on to Modern.
    ASSERT_EQ(api.VelSysCfgImportConfiguration(s, edited.c_str(), nullptr, VelSysCfgImportMerge, &summary),
              VelSysCfg_OK);
    api.VelSysCfgFreeDetailedString(summary);
    uint32_t rpm = 0;
    // The handle was opened before the import, so it also has to show changes that were not made
    // through it.
    ASSERT_EQ(api.VelSysCfgGetResourceProperty(found["Modern"], VelSysCfgPxiPropertyFanUserRpm, &rpm), VelSysCfg_OK);
    EXPECT_EQ(rpm, 4100u);
}

// Two clients change different settings of one chassis at once, many
// times: each one's last change is there at the end.
TEST_F(RemoteTest, TwoClientsChangingSettingsAtOnceLoseNothing) {
    Peer p;
    ASSERT_TRUE(p.start(tlsPeer()));
    ASSERT_EQ(trust(p.target()), VelSysCfg_OK);
    VelSysCfgSessionHandle a, b;
    ASSERT_EQ(open(p.target(), "op", "secret", a), VelSysCfg_OK);
    ASSERT_EQ(open(p.target(), "op", "secret", b), VelSysCfg_OK);
    // The maps are temporaries, but the handles in them belong to the fixture and stay open for
    // the threads. The two come from different sessions, so the clients share nothing but the
    // station.
    VelSysCfgResourceHandle ra = chassis(a)["Modern"], rb = chassis(b)["Modern"];
    // With 20 rounds the last index is 19. It is odd, so the mode ends at Auto, and the speed ends
    // at 2000 + 10 * 19 = 2190.
    constexpr int kRounds = 20;
    TwoClients run = changeAtOnce(ra, rb, kRounds);
    // A clash between the two writers must be settled inside the save: a caller may not see it as
    // a failed call, since changeAtOnce does not try again.
    EXPECT_EQ(run.failures, 0) << api.describe(run.lastFailure);
    int32_t mode = 0;
    uint32_t rpm = 0;
    // Both values are read through the handle that changed the mode, so the speed it reports is
    // one written by the other client.
    ASSERT_EQ(api.VelSysCfgGetResourceProperty(ra, VelSysCfgPxiPropertyFanMode, &mode), VelSysCfg_OK);
    ASSERT_EQ(api.VelSysCfgGetResourceProperty(ra, VelSysCfgPxiPropertyFanUserRpm, &rpm), VelSysCfg_OK);
    EXPECT_EQ(mode, TwoClients::lastMode(kRounds));
    EXPECT_EQ(rpm, TwoClients::lastSpeed(kRounds));
}

// ---- Discovery -------------------------------------------------------------------

TEST_F(RemoteTest, FindSystemsNamesTheLocalComputerStationsThatAnswerAndListedHosts) {
    Peer p;
    ASSERT_TRUE(p.start(tlsPeer("a", {"--ssdp"})));
    // The port stays 0 unless the peer announced one before its PORT line, where start() ends.
    // Without it the search address below would point nowhere.
    ASSERT_NE(p.ssdpPort, 0);
    setEnv("VELSYSCFG_DISCOVERY_ADDRESS", "127.0.0.1:" + std::to_string(p.ssdpPort));
    std::filesystem::create_directories(dir / "config" / "velsyscfg");
    // Replacing the permissions leaves access to the owner alone, whatever the umask gave the new
    // directories.
    std::filesystem::permissions(dir / "config", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::filesystem::permissions(dir / "config" / "velsyscfg", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the search reads it. It holds a comment line, a host with a port, an empty line, and
    // the peer itself with a trailing comment.
    std::ofstream(dir / "config" / "velsyscfg" / "hosts") << "# the lab\nbench-7.lab.example:8443\n\n"
                                                          << p.target() << "  # found by search as well\n";
    VelSysCfgEnumSystemHandle systems = nullptr;
    ASSERT_EQ(api.VelSysCfgFindSystems(nullptr, nullptr, 1, 0, VelSysCfgSystemNameFormatHostname, 500, 0, &systems),
              VelSysCfg_OK);
    handles.push_back(systems);
    std::vector<std::string> names;
    char name[256];
    while (api.VelSysCfgNextSystemInfo(systems, name) == VelSysCfg_OK) names.push_back(name);
    char host[256] = {};
    // The local computer's name depends on the machine running the test, so the expected value is
    // asked for and not written down.
    machineName(host, sizeof host);
    // Compared as a whole, since the order counts: the local computer, then stations that
    // answered, then listed hosts. The peer is both found and listed, yet appears once, at the
    // place where the search put it.
    EXPECT_EQ(names, (std::vector<std::string>{host, p.target(), "bench-7.lab.example:8443"}));
}

}  // namespace
