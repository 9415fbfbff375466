// The daemon's pieces that need no server: chassis ids, the PATCH mapping,
// what a document reads, shared readings, the events between two readings,
// the SSDP answer and the configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "config.h"
#include "events.h"
#include "redfish.h"
#include "ssdp.h"
#include "station.h"
#include "velsyscfg.h"

namespace velsyscfgd {
namespace {

// The quiet baseline: both fans turn, both temperatures are within their limits and full speed is
// off. It is returned by value, so a test can alter its copy freely. Expectations further down are
// computed from these numbers, such as the fan percentages from 4800 and the full speed reason
// from the limit of 70, so a change here reaches those tests too.
ChassisState chassis() {
    ChassisState c;
    c.id = "SN-1";
    c.name = "PXIChassis1";
    c.fanMode = VelSysCfgPxiFanModesAuto;
    c.userRpm = 2200;
    c.rpmMinimum = 1200;
    c.rpmMaximum = 4800;
    c.fans = {{"Fan 1", 2000}, {"Fan 2", 2000}};
    // After the name come the reading, the lower limit and the upper limit. Tests pick the entries
    // by index: 0 is the intake with a range of 0 to 50, 1 the backplane with 0 to 70.
    c.temperatures = {{"Intake", 27, 0, 50}, {"Backplane", 38, 0, 70}};
    return c;
}

TEST(ChassisIds, UrlSafeAndUnique) {
    struct Case {
        std::vector<std::string> serials;
        std::vector<std::string> ids;
    };
    // Replacement goes byte by byte, so the ü, two bytes in UTF-8, becomes two underscores. "A/1",
    // "A?1" and "A_1" all turn into "A_1"; the first keeps it and the later ones get -2 and -3.
    // Empty, "." and ".." get "chassis" in front, because an empty or dot segment would change the
    // meaning of a URL path.
    const Case cases[] = {
        {{"SIM8C-0001"}, {"SIM8C-0001"}},
        {{"a b/c?d#e"}, {"a_b_c_d_e"}},
        {{"x.y~z"}, {"x.y~z"}},
        {{"A/1", "A?1", "A_1"}, {"A_1", "A_1-2", "A_1-3"}},
        {{"", ".", ".."}, {"chassis", "chassis.", "chassis.."}},
        {{"Zürich"}, {"Z__rich"}},
    };
    for (const Case &c : cases) EXPECT_EQ(chassis_ids(c.serials), c.ids);
}

// An empty `mode` or `rpm` means that the change must leave that setting alone, which is not the
// same as setting it to 0. `ids` lists the messages in the order they are reported.
struct PatchCase {
    const char *name;
    PatchTarget target;
    const char *body;
    std::optional<int32_t> mode;
    std::optional<uint32_t> rpm;
    int http;                      // 0: accepted
    std::vector<std::string> ids;  // the messages when refused
};

// Lets a failure report show the name of the case. GoogleTest finds this function through the
// namespace of PatchCase, so it must stay in the same one.
void PrintTo(const PatchCase &c, std::ostream *out) { *out << c.name; }

class PatchMapping : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchMapping, AcceptsWhatIsWritableAndRefusesTheRestWhole) {
    const PatchCase &c = GetParam();
    std::string base = "/redfish/v1/Chassis/SN-1";
    // The mapping gets the document that the PATCH addresses: the chassis itself or its fan speed
    // control. The result is dereferenced unchecked, which relies on SN-1 in the path being the id
    // that chassis() sets.
    json current =
        *chassis_document(c.target == PatchTarget::Chassis ? base : base + "/Controls/FanSpeed", {chassis()});
    PatchRequest r = map_patch(c.target, c.body, current);
    // An accepted body must give exactly the expected change, so a setting that the body doesn't
    // mention has to stay empty. The fatal assertion stops the test before a refused request is
    // judged by its change.
    if (c.http == 0) {
        ASSERT_FALSE(r.refused) << error_body(*r.refused).dump();
        EXPECT_EQ(r.change.fanMode, c.mode);
        EXPECT_EQ(r.change.userRpm, c.rpm);
    } else {
        // Fatal, because the lines below dereference r.refused.
        ASSERT_TRUE(r.refused);
        EXPECT_EQ(r.refused->http, c.http);
        std::vector<std::string> ids;
        for (const Message &m : r.refused->messages) ids.push_back(m.id);
        EXPECT_EQ(ids, c.ids);
        // A refusal covers the whole body. In ReadOnlyAndGood the SetPoint of 3000 would be fine
        // alone, but AllowableMax is not writable, so not even the speed may be left in the
        // change.
        EXPECT_TRUE(r.change.empty());
    }
}

// A number counts by its value, not its spelling: 3000.0 passes as 3000, while 1.5 is a type
// error. The range is that of uint32_t, so 4294967295 is taken, and 4294967296 and -1 are out of
// range. Zero is accepted and differs from no speed at all. Mode names are case-sensitive and
// depend on the target: the control takes "Manual" but not "SafeManual". The name of a case
// becomes its test name unaltered, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchMapping,
    ::testing::Values(
        PatchCase{
            "ControlBoth", PatchTarget::FanControl, R"({"ControlMode":"Manual","SetPoint":3000})", 2, 3000u, 0, {}},
        PatchCase{"ControlFloat", PatchTarget::FanControl, R"({"SetPoint":3000.0})", std::nullopt, 3000u, 0, {}},
        PatchCase{"OemMode", PatchTarget::Chassis, R"({"Oem":{"Vantelo":{"FanMode":"Auto"}}})", 1, std::nullopt, 0, {}},
        PatchCase{"OemSpeedZero",
                  PatchTarget::Chassis,
                  R"({"Oem":{"Vantelo":{"UserFanSpeedRPM":0}}})",
                  std::nullopt,
                  0u,
                  0,
                  {}},
        PatchCase{"OemMaxUint",
                  PatchTarget::Chassis,
                  R"({"Oem":{"Vantelo":{"UserFanSpeedRPM":4294967295}}})",
                  std::nullopt,
                  4294967295u,
                  0,
                  {}},
        PatchCase{"OemPastUint",
                  PatchTarget::Chassis,
                  R"({"Oem":{"Vantelo":{"UserFanSpeedRPM":4294967296}}})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyValueOutOfRange"}},
        PatchCase{"Negative",
                  PatchTarget::FanControl,
                  R"({"SetPoint":-1})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyValueOutOfRange"}},
        PatchCase{"Fraction",
                  PatchTarget::FanControl,
                  R"({"SetPoint":1.5})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyValueTypeError"}},
        PatchCase{"Bool",
                  PatchTarget::FanControl,
                  R"({"SetPoint":true})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyValueTypeError"}},
        PatchCase{"Null",
                  PatchTarget::FanControl,
                  R"({"ControlMode":null})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyValueTypeError"}},
        PatchCase{"ModeCase",
                  PatchTarget::Chassis,
                  R"({"Oem":{"Vantelo":{"FanMode":"auto"}}})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyValueNotInList"}},
        PatchCase{"ControlNames",
                  PatchTarget::FanControl,
                  R"({"ControlMode":"SafeManual"})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyValueNotInList"}},
        PatchCase{"ReadOnlyAndGood",
                  PatchTarget::FanControl,
                  R"({"SetPoint":3000,"AllowableMax":9000})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyNotWritable"}},
        PatchCase{"Annotation",
                  PatchTarget::FanControl,
                  R"({"@odata.id":"/x"})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyNotWritable"}},
        PatchCase{"Unknown",
                  PatchTarget::Chassis,
                  R"({"Oem":{"Other":{}}})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyUnknown"}},
        PatchCase{"VanteloNotObject",
                  PatchTarget::Chassis,
                  R"({"Oem":{"Vantelo":"x"}})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"PropertyValueTypeError"}},
        PatchCase{"EmptyVantelo",
                  PatchTarget::Chassis,
                  R"({"Oem":{"Vantelo":{}}})",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"EmptyJSON"}},
        PatchCase{"Empty", PatchTarget::Chassis, "{}", std::nullopt, std::nullopt, 400, {"EmptyJSON"}},
        PatchCase{"Malformed", PatchTarget::Chassis, "{\"a\":", std::nullopt, std::nullopt, 400, {"MalformedJSON"}},
        PatchCase{"Array", PatchTarget::Chassis, "[]", std::nullopt, std::nullopt, 400, {"UnrecognizedRequestBody"}},
        PatchCase{"Deep",
                  PatchTarget::Chassis,
                  "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
                  std::nullopt,
                  std::nullopt,
                  400,
                  {"MalformedJSON"}}),
    [](const ::testing::TestParamInfo<PatchCase> &i) { return std::string(i.param.name); });

TEST(PatchMapping, OversizedBodyIsRefusedBeforeParsing) {
    json current = *chassis_document("/redfish/v1/Chassis/SN-1", {chassis()});
    // Spaces alone are not valid JSON, so parsing them would end in a 400. The 413 shows that the
    // size is checked first.
    PatchRequest r = map_patch(PatchTarget::Chassis, std::string(maxBodyBytes + 1, ' '), current);
    ASSERT_TRUE(r.refused);
    EXPECT_EQ(r.refused->http, 413);
}

// Each path goes wrong at a different place: the chassis, a sensor, the third of two fans, the
// control, a segment too many after Thermal, and the version at the root.
TEST(Documents, UnknownPathsAreNotFound) {
    for (const char *path :
         {"/redfish/v1/Chassis/none", "/redfish/v1/Chassis/SN-1/Sensors/Fan9",
          "/redfish/v1/Chassis/SN-1/ThermalSubsystem/Fans/Fan3", "/redfish/v1/Chassis/SN-1/Controls/Other",
          "/redfish/v1/Chassis/SN-1/Thermal/x", "/redfish/v2/Chassis"})
        EXPECT_FALSE(chassis_document(path, {chassis()})) << path;
}

TEST(Documents, FullSpeedIsTold) {
    ChassisState c = chassis();
    c.fullSpeedActive = true;
    // The reason is built from the temperature that is past its upper limit, here the backplane at
    // 72.04 against 70, and the text shows the value rounded to 72.
    c.temperatures[1].celsius = 72.04;
    json doc = *chassis_document("/redfish/v1/Chassis/SN-1", {c});
    EXPECT_EQ(doc["Oem"]["Vantelo"]["FullSpeed"], true);
    EXPECT_EQ(doc["Oem"]["Vantelo"]["FullSpeedReason"], "Backplane at 72 °C, above its limit of 70 °C");
    EXPECT_EQ(doc["Status"]["Health"], "Critical");
}

// The base is rpmMaximum, 4800 in chassis(): 2400 of 4800 gives 50 percent. Fan numbers in paths
// start at 1, so Fan1 is fans[0].
TEST(Documents, FanPercentIsOfTheHighestUserSpeedAndNeverAbove100) {
    ChassisState c = chassis();
    c.fans[0].rpm = 2400;
    c.fans[1].rpm = 5200;
    EXPECT_EQ(
        (*chassis_document("/redfish/v1/Chassis/SN-1/ThermalSubsystem/Fans/Fan1", {c}))["SpeedPercent"]["Reading"],
        50.0);
    // 5200 of 4800 would be about 108 percent and is held at 100.
    EXPECT_EQ(
        (*chassis_document("/redfish/v1/Chassis/SN-1/ThermalSubsystem/Fans/Fan2", {c}))["SpeedPercent"]["Reading"],
        100.0);
}

TEST(Documents, ReadOnlyWhatTheyShow) {
    using Kind = ChassisNeed::Kind;
    struct Case {
        const char *path;
        Kind kind;
        const char *id;
    };
    // The need is worked out from the path alone. "none" therefore still asks for one chassis,
    // although no such chassis exists. "ChassisX" needs nothing, because whole segments are
    // compared and not just the beginning of the path.
    const Case cases[] = {
        {"/redfish/v1/Chassis", Kind::List, ""},
        {"/redfish/v1/Chassis/SN-1", Kind::One, "SN-1"},
        {"/redfish/v1/Chassis/SN-1/ThermalSubsystem/Fans/Fan1", Kind::One, "SN-1"},
        {"/redfish/v1/Chassis/SN-1/Controls/FanSpeed", Kind::One, "SN-1"},
        {"/redfish/v1/Chassis/none/Thermal", Kind::One, "none"},
        {"/redfish/v1/ChassisX", Kind::Nothing, ""},
        {"/redfish/v1", Kind::Nothing, ""},
        {"/redfish/v2/Chassis/SN-1", Kind::Nothing, ""},
    };
    for (const Case &c : cases) {
        ChassisNeed need = chassis_need(c.path);
        EXPECT_EQ(need.kind, c.kind) << c.path;
        EXPECT_EQ(need.id, c.id) << c.path;
    }
    // The collection is whole without any reading.
    ChassisState bare;
    // Only the id is set. Equality with the document made from the full chassis shows that the
    // collection takes nothing else from the state.
    bare.id = "SN-1";
    EXPECT_EQ(*chassis_document("/redfish/v1/Chassis", {bare}), *chassis_document("/redfish/v1/Chassis", {chassis()}));
}

// A reading that the test holds until it lets it go, and the readings taken.
class SharedReadingsTest : public ::testing::Test {
  protected:
    // Declared before `readings`, which keeps a reference to it: the mutex has to be constructed
    // first and destroyed last.
    std::mutex serial;
    SharedReadings<int> readings{serial};
    // Atomic, like `taken`, because readings run on the threads of their callers while the test
    // changes the state.
    std::atomic<int> state{1};  // what a reading sees when it begins
    std::atomic<int> taken{0};
    // A promise can be fulfilled only once, so held_reading() can run once per test. A second run
    // would throw at begun.set_value().
    std::promise<void> begun, release;

    // The first reading: takes the state as it begins, then waits.
    int held_reading() {
        // The state is copied before `begun` is signalled. Whatever the test sets after waiting
        // for `begun` can't get into this result, so the first caller gets 1 in each test.
        int seen = state;
        ++taken;
        begun.set_value();
        release.get_future().wait();
        return seen;
    }
    // Returns at once with the state as it is now, and counts itself so that tests can tell shared
    // readings from separate ones.
    int reading() {
        ++taken;
        return state;
    }
    // Until `n` callers wait for the next reading of `key` (bounded).
    void await_waiting(const std::string &key, size_t n) {
        // Polls up to 5000 times with a millisecond between, so a caller that never arrives costs
        // seconds and not a hang. A failed assertion leaves only this helper: the test goes on and
        // still releases the held reading, which its other threads wait for.
        for (int i = 0; i < 5000 && readings.waiting(key) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(readings.waiting(key), n);
    }
};

TEST_F(SharedReadingsTest, ACallerAfterAReadingBeganGetsTheNextOne) {
    // launch::async forces a thread of its own. A deferred call would not start before
    // first.get(), and the wait for `begun` below would never end.
    auto first = std::async(std::launch::async, [&] { return readings.get("k", [&] { return held_reading(); }); });
    begun.get_future().wait();
    state = 2;  // a change that the reading in progress may not show
    auto second = std::async(std::launch::async, [&] { return readings.get("k", [&] { return reading(); }); });
    // The second caller must be waiting before the release. Otherwise it could arrive after the
    // first reading had ended, and the test would pass without trying the overlap.
    await_waiting("k", 1);
    release.set_value();
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), 2);
    EXPECT_EQ(taken, 2);
}

TEST_F(SharedReadingsTest, CallersWaitingTogetherShareOneReadingOfTheirKey) {
    auto first = std::async(std::launch::async, [&] { return readings.get("k", [&] { return held_reading(); }); });
    begun.get_future().wait();
    state = 2;
    std::vector<std::future<int>> waiting;
    // All three ask for "k" while its first reading is held. That one may show the state before
    // the change, so they can't use it, and one further reading has to serve them together.
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return readings.get("k", [&] { return reading(); }); }));
    // Multiplied by ten so that a result handed over from the wrong key would show: this caller
    // must get 20, the others 2.
    auto other = std::async(std::launch::async, [&] { return readings.get("j", [&] { return reading() * 10; }); });
    await_waiting("k", 3);
    // No reading of "j" is running, yet its caller waits too, because the held reading of "k"
    // keeps back those of other keys as well.
    await_waiting("j", 1);
    release.set_value();
    EXPECT_EQ(first.get(), 1);
    for (auto &w : waiting) EXPECT_EQ(w.get(), 2);
    EXPECT_EQ(other.get(), 20);
    EXPECT_EQ(taken, 3);  // the held one, one for the three, one for the other key
}

TEST_F(SharedReadingsTest, AFailureReachesEveryoneWhoSharedItAndTheNextCallerReadsAgain) {
    auto first = std::async(std::launch::async, [&] { return readings.get("k", [&] { return held_reading(); }); });
    begun.get_future().wait();
    // The return type is spelled out because the body only throws: it would be deduced as void,
    // while a reading has to give an int.
    auto failing = [&]() -> int {
        ++taken;
        throw ServiceFailure{VelSysCfg_InternalError, "the service fails"};
    };
    std::vector<std::future<int>> waiting;
    for (int i = 0; i < 2; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return readings.get("k", failing); }));
    await_waiting("k", 2);
    release.set_value();
    EXPECT_EQ(first.get(), 1);
    // get() rethrows what was thrown on the caller's thread, so both callers must see the same
    // status and message. ADD_FAILURE doesn't end the test, so the second one is checked even if
    // the first got a value.
    for (auto &w : waiting) {
        try {
            w.get();
            ADD_FAILURE() << "a failed reading was served";
        } catch (const ServiceFailure &f) {
            EXPECT_EQ(f.status, VelSysCfg_InternalError);
            EXPECT_EQ(f.message, "the service fails");
        }
    }
    // The failure must not be kept for later callers: this call reads afresh and sees 3. The count
    // is then one held reading, one failing reading shared by two callers, and this one.
    state = 3;
    EXPECT_EQ(readings.get("k", [&] { return reading(); }), 3);
    EXPECT_EQ(taken, 3);
    // Callers served with a failure must be taken off the waiting count just like those served
    // with a value.
    EXPECT_EQ(readings.waiting("k"), 0u);
}

TEST(Events, BetweenTwoReadings) {
    struct Case {
        const char *name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(ChassisState &);
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"nothing", [](ChassisState &) {}, {}},
        {"mode", [](ChassisState &c) { c.fanMode = VelSysCfgPxiFanModesSafeManual; }, {"FanModeChanged"}},
        {"speed", [](ChassisState &c) { c.userRpm = 3000; }, {"UserFanSpeedChanged"}},
        {"full speed",
         [](ChassisState &c) {
             // 51 is above the intake's upper limit of 50, so one pair of readings yields two
             // events. Their order is part of the expectation.
             c.fullSpeedActive = true;
             c.temperatures[0].celsius = 51;
         },
         {"FullSpeedStarted", "TemperatureOutOfLimits"}},
        {"stall", [](ChassisState &c) { c.fans[1].rpm = 0; }, {"FanStalled"}},
        {"too cold", [](ChassisState &c) { c.temperatures[1].celsius = -1; }, {"TemperatureOutOfLimits"}},
        {"readings drift",
         [](ChassisState &c) {
             // Both values move but stay within bounds: the fan still turns and 28 lies between 0
             // and 50. Ordinary drift must not produce events.
             c.fans[0].rpm = 2100;
             c.temperatures[0].celsius = 28;
         },
         {}},
    };
    for (const Case &c : cases) {
        // Starts from the baseline for each case, so the changes of one case don't carry over into
        // the next.
        ChassisState after = chassis();
        c.change(after);
        std::vector<std::string> ids;
        for (const EventMessage &m : changes({chassis()}, {after})) ids.push_back(m.id);
        EXPECT_EQ(ids, c.ids) << c.name;
        // And back again: the ending events, nothing for the settings.
        ids.clear();
        for (const EventMessage &m : changes({after}, {chassis()})) ids.push_back(m.id);
        for (const std::string &id : ids) EXPECT_NE(id.find("Stalled"), 0u) << c.name;
    }
    ChassisState stalled = chassis();
    stalled.fans[0].rpm = 0;
    // Fatal, because the next line takes element 0. Going from 0 to 2000 rpm must give this single
    // event and nothing for the fan that turned all along.
    ASSERT_EQ(changes({stalled}, {chassis()}).size(), 1u);
    EXPECT_EQ(changes({stalled}, {chassis()})[0].id, "FanTurning");
}

// An empty string means that no answer is to be sent. That is the result for another search
// target, a MAN value without its quotes, a method other than M-SEARCH, and an empty datagram.
TEST(Ssdp, AnswersRedfishSearchesOnly) {
    // The quotes belong to the default value of MAN itself, as the protocol demands them in the
    // header.
    auto search = [](const std::string &st, const std::string &man = "\"ssdp:discover\"") {
        return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: " + man + "\r\nMX: 1\r\nST: " + st +
               "\r\n\r\n";
    };
    std::string a = ssdp_answer(search("urn:dmtf-org:service:redfish-rest:1"), "192.0.2.7", 8443, "u-1");
    EXPECT_NE(a.find("AL: https://192.0.2.7:8443/redfish/v1/\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("USN: uuid:u-1::urn:dmtf-org:service:redfish-rest:1\r\n"), std::string::npos) << a;
    // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
    // port: "::1" with 443 becomes [::1]:443.
    EXPECT_NE(ssdp_answer(search("ssdp:all"), "::1", 443, "u").find("AL: https://[::1]:443/redfish/v1/"),
              std::string::npos);
    EXPECT_EQ(ssdp_answer(search("upnp:rootdevice"), "192.0.2.7", 443, "u"), "");
    EXPECT_EQ(ssdp_answer(search("ssdp:all", "ssdp:discover"), "192.0.2.7", 443, "u"), "");
    EXPECT_EQ(ssdp_answer("NOTIFY * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", "192.0.2.7", 443, "u"), "");
    EXPECT_EQ(ssdp_answer("", "192.0.2.7", 443, "u"), "");
}

TEST(Metrics, LabelsAreEscaped) {
    ChassisState c = chassis();
    // Holds the three characters that the Prometheus text format wants escaped in label values:
    // quote, backslash and newline. Left as it is, the newline would break the sample over two
    // lines.
    c.fans[0].name = "Fan \"a\"\\b\nc";
    std::string text = metrics_text({c}, true);
    // In the raw string each backslash stands for itself, so the \n here is the two characters
    // expected in the output and not a line break. The value 2000 is the speed of the first fan in
    // chassis().
    EXPECT_NE(text.find(R"(velsyscfg_fan_speed_rpm{chassis="SN-1",fan="Fan \"a\"\\b\nc"} 2000)"), std::string::npos)
        << text;
}

TEST(Config, RoleFileRefusesUnknownRoles) {
    // The process id in the name keeps test runs at the same time from overwriting each other's
    // file.
    std::string path =
        (std::filesystem::temp_directory_path() / ("velsyscfgd-roles-" + std::to_string(getpid()) + ".toml")).string();
    {
        // The inner block closes the stream, so the text is on disk before load_role_file() opens
        // the path.
        std::ofstream f(path);
        f << "[users]\nann = \"Operator\"\nbob = \"Root\"\n";
    }
    try {
        load_role_file(path);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("line 3: the role of bob must be"), std::string::npos) << e.what();
    }
    // ADD_FAILURE and EXPECT_NE don't leave the test, so the file is removed even when one of them
    // reports a failure.
    std::remove(path.c_str());
}

}  // namespace
}  // namespace velsyscfgd
