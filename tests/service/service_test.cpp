// The service through its C exports: discovery, fan settings, refused
// values, handles, statuses, system descriptions and injected faults.
#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "service_fixture.h"

namespace {

using ::testing::HasSubstr;

// The overlaps are what make the filter counts telling: Left and Right provide the PXI bus, Left
// and Scope1 share vendor 0x1111, so the two conditions meet in Left alone and together cover all
// three resources. Right's speed of 1500 differs from the default 2200 and so identifies it.
const char kTwoChassisAndADevice[] = R"(
[[chassis]]
name = "Left"
serial = "L-1"
vendor_id = 0x1111

[[chassis]]
name = "Right"
serial = "R-2"
vendor_id = 0x2222
[chassis.fans]
min_user_rpm = 1000
max_user_rpm = 3000
user_rpm = 1500

[[devices]]
name = "Scope1"
expert = "vel-scope"
connects_to_bus_type = "usb"
vendor_id = 0x1111
)";

// SetUp unsets VELSYSCFG_SYSTEM and points at a state directory that does not exist yet, so what
// is found here is the built-in chassis on its defaults.
TEST_F(ServiceTest, DiscoveryFindsTheBuiltInChassisOnce) {
    VelSysCfgSessionHandle session;
    auto found = discoverAll(&session);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(text(found[0], VelSysCfgResourcePropertyProductName), "SIM-PXC8 8-Slot PXI Chassis (simulated)");
    EXPECT_EQ(fanMode(found[0]), VelSysCfgPxiFanModesAuto);
    // The default speed. Later tests compare against 2200 to show that a refused, dropped or
    // failed change left the committed setting alone.
    EXPECT_EQ(userRpm(found[0]), 2200u);
    char name[256] = {};
    ASSERT_EQ(api.VelSysCfgGetResourceIndexedProperty(found[0], VelSysCfgIndexedPropertyExpertResourceName, 0, name),
              VelSysCfg_OK);
    EXPECT_STREQ(name, "PXIChassis1");
}

// An empty description is not the same as having none: with the variable unset the built-in
// chassis appears, while a file that is empty or lists no chassis gives a system without one.
// Scope1 in the last case must not turn up, since discovery filters by bus and by the PXI expert.
TEST_F(ServiceTest, DiscoveryOnNoneAndOnTwoChassis) {
    struct Case {
        const char *system;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"chassis = []\n", {}},
        {kTwoChassisAndADevice, {"Left", "Right"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.system);
        useSystem(c.system);
        VelSysCfgSessionHandle session;
        VelSysCfgEnumResourceHandle found = reinterpret_cast<void *>(1);
        ASSERT_EQ(discoverChassis(api, session, found), VelSysCfg_OK);
        // Nothing found is no failure, and no enumeration: the program's
        // "no chassis" path.
        EXPECT_EQ(found == nullptr, c.names.empty());
        std::vector<std::string> names;
        VelSysCfgResourceHandle r;
        // The null check comes first because an empty result leaves no enumeration to pass to the
        // next-resource call.
        while (found && api.VelSysCfgNextResource(session, found, &r) == VelSysCfg_OK) {
            char buf[256];
            api.VelSysCfgGetResourceIndexedProperty(r, VelSysCfgIndexedPropertyExpertResourceName, 0, buf);
            names.push_back(buf);
        }
        EXPECT_EQ(names, c.names);
    }
}

// Walks an enumeration of two past its end, then rewinds it. The reset does two things in one
// call: it reports the count and moves back to the first resource.
TEST_F(ServiceTest, EnumerationEndsRewindsAndCounts) {
    useSystem(kTwoChassisAndADevice);
    VelSysCfgSessionHandle session;
    VelSysCfgEnumResourceHandle found;
    ASSERT_EQ(discoverChassis(api, session, found), VelSysCfg_OK);
    VelSysCfgResourceHandle r;
    EXPECT_EQ(api.VelSysCfgNextResource(session, found, &r), VelSysCfg_OK);
    EXPECT_EQ(api.VelSysCfgNextResource(session, found, &r), VelSysCfg_OK);
    EXPECT_EQ(api.VelSysCfgNextResource(session, found, &r), VelSysCfg_EndOfEnum);
    // The end also clears the output, so a caller who overlooks the status does not go on working
    // with the last resource it was given.
    EXPECT_EQ(r, nullptr);
    uint32_t count = 0;
    EXPECT_EQ(api.VelSysCfgResetEnumeratorGetCount(found, &count), VelSysCfg_OK);
    // The total, not what remains: the enumeration stood at its end when it was asked, yet the
    // answer is 2.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(api.VelSysCfgNextResource(session, found, &r), VelSysCfg_OK);
    // An enumeration answers only to the session that made it.
    VelSysCfgSessionHandle other = openSession();
    EXPECT_EQ(api.VelSysCfgNextResource(other, found, &r), VelSysCfg_InvalidArgument);
}

TEST_F(ServiceTest, FilterModesAndExperts) {
    useSystem(kTwoChassisAndADevice);
    VelSysCfgSessionHandle session = openSession();
    // Runs one search from start to finish: makes a filter, sets each id and value pair on it,
    // searches, and returns the status with the number of matches. The count stays 0 when the
    // search hands out no enumeration, so failing searches can be judged by status alone.
    auto find = [&](VelSysCfgFilterMode mode, const char *experts, auto... props) {
        VelSysCfgFilterHandle f;
        EXPECT_EQ(api.VelSysCfgCreateFilter(session, &f), VelSysCfg_OK);
        (api.setFilter(f, props.first, props.second), ...);
        VelSysCfgEnumResourceHandle e = nullptr;
        VelSysCfgStatus st = api.VelSysCfgFindHardware(session, mode, f, experts, &e);
        // The filter is closed before the matches are counted, so the enumeration has to hold its
        // results independently of the filter that chose them.
        api.VelSysCfgCloseHandle(f);
        uint32_t n = 0;
        if (e) api.VelSysCfgResetEnumeratorGetCount(e, &n);
        return std::make_pair(st, n);
    };
    using P = std::pair<int32_t, unsigned>;
    // The values are kept as unsigned because the pairs share one type; each passes through the
    // variadic setter as a 32-bit number.
    const P pxi{VelSysCfgFilterPropertyProvidesBusType, VelSysCfgBusTypePciPxi};
    const P vendor1{VelSysCfgFilterPropertyVendorId, 0x1111};
    // A filter without conditions excludes nothing: two chassis and one device make 3.
    EXPECT_EQ(find(VelSysCfgFilterModeMatchValuesAll, nullptr), std::make_pair(VelSysCfg_OK, 3u));
    // The bus fits Left and Right, the vendor fits Left and Scope1; both together fit Left, hence
    // 1.
    EXPECT_EQ(find(VelSysCfgFilterModeMatchValuesAll, nullptr, pxi, vendor1), std::make_pair(VelSysCfg_OK, 1u));
    // With one fitting condition enough, Left and Right come in by the bus and Scope1 by its
    // vendor, hence 3.
    EXPECT_EQ(find(VelSysCfgFilterModeMatchValuesAny, nullptr, pxi, vendor1), std::make_pair(VelSysCfg_OK, 3u));
    // Vendor 0x1111 rules out Left and Scope1, which leaves Right.
    EXPECT_EQ(find(VelSysCfgFilterModeMatchValuesNone, nullptr, vendor1), std::make_pair(VelSysCfg_OK, 1u));
    // This mode asks whether a resource has the property, whatever its value. Scope1 states a bus
    // it connects to but provides none, so the two chassis remain.
    EXPECT_EQ(find(VelSysCfgFilterModeAllPropertiesExist, nullptr, pxi), std::make_pair(VelSysCfg_OK, 2u));
    EXPECT_EQ(find(VelSysCfgFilterModeMatchValuesAll, "vel-scope"), std::make_pair(VelSysCfg_OK, 1u));
    // The list is split at commas and the blanks around each name are ignored: two chassis from
    // one expert and one device from the other make 3.
    EXPECT_EQ(find(VelSysCfgFilterModeMatchValuesAll, " vel-pxi , vel-scope "), std::make_pair(VelSysCfg_OK, 3u));
    // An expert nobody knows is an error, unlike a known expert without matches, which would be a
    // successful search with no result.
    EXPECT_EQ(find(VelSysCfgFilterModeMatchValuesAll, "vel-nothing").first, VelSysCfg_ExpertNotFound);
    EXPECT_EQ(find(VelSysCfgFilterMode{9}, nullptr).first, VelSysCfg_InvalidArgument);

    VelSysCfgFilterHandle f;
    api.VelSysCfgCreateFilter(session, &f);
    EXPECT_EQ(api.setFilter(f, VelSysCfgFilterPropertyResourceName, "Right"), VelSysCfg_OK);
    // A null text is refused and must leave the earlier condition in place: the search below still
    // finds Right.
    EXPECT_EQ(api.setFilter(f, VelSysCfgFilterPropertyResourceName, static_cast<const char *>(nullptr)),
              VelSysCfg_InvalidArgument);
    // The fan mode is a property of resources, not one a filter can hold, so the id is unknown
    // here even though a chassis accepts it.
    EXPECT_EQ(api.setFilter(f, VelSysCfgPxiPropertyFanMode, 1), VelSysCfg_PropertyNotFound);
    VelSysCfgEnumResourceHandle e;
    ASSERT_EQ(api.VelSysCfgFindHardware(session, VelSysCfgFilterModeMatchValuesAll, f, nullptr, &e), VelSysCfg_OK);
    VelSysCfgResourceHandle r;
    ASSERT_EQ(api.VelSysCfgNextResource(session, e, &r), VelSysCfg_OK);
    // 1500 is the speed the description gives to Right, which proves that the name condition chose
    // the resource.
    EXPECT_EQ(userRpm(r), 1500u);
}

// Follows a setting through its stages: setResource stages a value on the handle, the save commits
// it, and reads answer from what is committed. The second firstChassis call opens a session of its
// own, so what it reads did not come from the first handle.
TEST_F(ServiceTest, FanSettingsAreCommittedBySaveAndSurviveTheSession) {
    VelSysCfgResourceHandle chassis = firstChassis();
    ASSERT_EQ(api.setResource(chassis, VelSysCfgPxiPropertyFanMode, int{VelSysCfgPxiFanModesSafeManual}), VelSysCfg_OK);
    ASSERT_EQ(api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 3100u), VelSysCfg_OK);
    // Staged only: the chassis still runs on the committed settings.
    EXPECT_EQ(fanMode(chassis), VelSysCfgPxiFanModesAuto);
    ASSERT_EQ(save(chassis), VelSysCfg_OK);
    EXPECT_EQ(fanMode(chassis), VelSysCfgPxiFanModesSafeManual);
    EXPECT_EQ(userRpm(chassis), 3100u);
    // A second session sees the commit too, and a signed read works alike.
    VelSysCfgResourceHandle again = firstChassis();
    int32_t signedRpm = 0;
    ASSERT_EQ(api.VelSysCfgGetResourceProperty(again, VelSysCfgPxiPropertyFanUserRpm, &signedRpm), VelSysCfg_OK);
    EXPECT_EQ(signedRpm, 3100);
    EXPECT_EQ(fanMode(again), VelSysCfgPxiFanModesSafeManual);
    // A save with nothing staged changes nothing.
    EXPECT_EQ(save(again), VelSysCfg_OK);
    EXPECT_EQ(userRpm(again), 3100u);
}

// A save is all or nothing. Each case stages one or two values, at least one of them out of range,
// and the save must fail with an explanation and leave both settings at their defaults. The
// accepted speeds run from 1200 to 4800, so 1199 and 4801 are the nearest refused ones.
TEST_F(ServiceTest, RefusedValuesCommitNothing) {
    struct Case {
        const char *what;
        int mode;      // 0: not staged
        unsigned rpm;  // 0: not staged
        // clang-format off
    } cases[] = {
        {"mode 0", -1, 0},           {"mode 3", 3, 0},
        {"below the minimum", 0, 1199},  {"above the maximum", 0, 4801},
        {"largest unsigned", 0, 4294967295u}, {"good mode, bad speed", 2, 99999},
    };
    // clang-format on
    VelSysCfgResourceHandle chassis = firstChassis();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // In the table 0 means that no mode is staged, so the case that really stages mode 0 is
        // written as -1 and turned back into 0 here.
        if (c.mode) api.setResource(chassis, VelSysCfgPxiPropertyFanMode, c.mode < 0 ? 0 : c.mode);
        if (c.rpm) api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, c.rpm);
        char *detail = nullptr;
        VelSysCfgBool restart = 1;
        EXPECT_EQ(api.VelSysCfgSaveResourceChanges(chassis, &restart, &detail), VelSysCfg_ValueOutOfRange);
        ASSERT_NE(detail, nullptr);
        // The detail text belongs to the caller once the save has handed it out, on failure too,
        // so each round frees it.
        EXPECT_THAT(detail, HasSubstr("nothing was saved"));
        EXPECT_EQ(api.VelSysCfgFreeDetailedString(detail), VelSysCfg_OK);
        EXPECT_EQ(fanMode(chassis), VelSysCfgPxiFanModesAuto);
        // In the last case mode 2 was valid by itself, but the bad speed of 99999 beside it must
        // keep it from being committed.
        EXPECT_EQ(userRpm(chassis), 2200u);
    }
    // A refused save does not even create the state file; with a stray file the defaults would
    // look like settings the user had chosen.
    EXPECT_FALSE(std::filesystem::exists(stateDir / kChassisStateFile));
    // The refused values are used up: the next save commits only what was
    // staged after them.
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 4800u);
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    // 4800 is the upper limit itself and is accepted, so the range includes its ends.
    EXPECT_EQ(userRpm(chassis), 4800u);
    // Mode 2 was staged together with the refused 99999. Had it outlived that save, this one would
    // have committed it.
    EXPECT_EQ(fanMode(chassis), VelSysCfgPxiFanModesAuto);
}

// These errors come from the setter itself, without waiting for a save, in contrast to
// out-of-range values, which are staged and refused when saved.
TEST_F(ServiceTest, WritesAreRefusedAtOnceForUnknownAndReadOnlyProperties) {
    VelSysCfgResourceHandle chassis = firstChassis();
    EXPECT_EQ(api.setResource(chassis, VelSysCfgResourcePropertyVendorName, "Other"), VelSysCfg_PropertyReadOnly);
    // The limit can be read but not moved; otherwise a caller could raise the maximum to 9000 and
    // then save a speed the range check exists to refuse.
    EXPECT_EQ(api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpmMaximum, 9000u), VelSysCfg_PropertyReadOnly);
    EXPECT_EQ(api.setResource(chassis, 0x7FFFF000, 1), VelSysCfg_PropertyNotFound);
    // The id is one the service knows, but this chassis has no such property. Writing and reading
    // it both report it as not found, the same status as for an id nobody knows.
    EXPECT_EQ(api.setResource(chassis, VelSysCfgResourcePropertyTcpHostName, "x"), VelSysCfg_PropertyNotFound);
    int32_t v;
    EXPECT_EQ(api.VelSysCfgGetResourceProperty(chassis, VelSysCfgResourcePropertyTcpHostName, &v),
              VelSysCfg_PropertyNotFound);
    EXPECT_EQ(api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, nullptr),
              VelSysCfg_InvalidArgument);
    double reading;
    // The chassis has three temperature sensors, so the valid indexes are 0 to 2 and 3 is the
    // first one past them.
    EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyTemperatureReading, 3, &reading),
              VelSysCfg_IndexOutOfRange);
}

// Passes handles that are null, closed, made up or of the wrong kind to the calls below and
// expects a plain status from each. The checks go through calls taking a session, a resource, a
// filter or an enumeration, since each has its own handle to verify.
TEST_F(ServiceTest, InvalidHandlesGetAStatusNeverACrash) {
    VelSysCfgSessionHandle session;
    VelSysCfgResourceHandle chassis = firstChassis(&session);
    VelSysCfgFilterHandle closed;
    ASSERT_EQ(api.VelSysCfgCreateFilter(session, &closed), VelSysCfg_OK);
    ASSERT_EQ(api.VelSysCfgCloseHandle(closed), VelSysCfg_OK);
    // A readable address that is no handle: that its memory can be read must not be enough for the
    // service to accept it.
    int onTheStack = 0;
    struct Bad {
        const char *what;
        void *handle;
    } bad[] = {{"null", nullptr},
               {"closed", closed},
               {"garbage", reinterpret_cast<void *>(0xDEADBEEF)},
               {"a stack address", &onTheStack}};
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        int32_t v;
        VelSysCfgFilterHandle f;
        VelSysCfgEnumResourceHandle e;
        VelSysCfgResourceHandle r;
        uint32_t n;
        char *s = nullptr;
        EXPECT_EQ(api.VelSysCfgCloseHandle(b.handle), VelSysCfg_InvalidHandle);
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(b.handle, VelSysCfgPxiPropertyFanMode, &v), VelSysCfg_InvalidHandle);
        EXPECT_EQ(api.setResource(b.handle, VelSysCfgPxiPropertyFanMode, 1), VelSysCfg_InvalidHandle);
        EXPECT_EQ(api.VelSysCfgSaveResourceChanges(b.handle, nullptr, &s), VelSysCfg_InvalidHandle);
        // Refused at the handle check, the save hands out no detail text, so there is nothing to
        // free here.
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(api.VelSysCfgCreateFilter(b.handle, &f), VelSysCfg_InvalidHandle);
        EXPECT_EQ(api.setFilter(b.handle, VelSysCfgFilterPropertyIsChassis, 1), VelSysCfg_InvalidHandle);
        EXPECT_EQ(api.VelSysCfgFindHardware(b.handle, 1, nullptr, nullptr, &e), VelSysCfg_InvalidHandle);
        // The session is good here and the enumeration bad, so the status shows that the second
        // handle is checked too.
        EXPECT_EQ(api.VelSysCfgNextResource(session, b.handle, &r), VelSysCfg_InvalidHandle);
        EXPECT_EQ(api.VelSysCfgResetEnumeratorGetCount(b.handle, &n), VelSysCfg_InvalidHandle);
        // With a valid session this call answers that formatting is not supported; the handle must
        // therefore be checked before that answer is given.
        EXPECT_EQ(api.VelSysCfgFormat(b.handle, 0, 0, 0, 0, 0), VelSysCfg_InvalidHandle);
        // The failure of a call with a bad session is described with that
        // session, so the description must not depend on it.
        ASSERT_EQ(api.VelSysCfgGetStatusDescription(b.handle, VelSysCfg_InvalidHandle, &s), VelSysCfg_OK);
        EXPECT_THAT(s, HasSubstr("handle is not valid"));
        EXPECT_EQ(api.VelSysCfgFreeDetailedString(s), VelSysCfg_OK);
    }
    // The wrong kind: a resource where a session belongs, and the reverse.
    VelSysCfgFilterHandle f;
    int32_t v;
    // A handle that is open and valid still carries its kind: a chassis cannot take the place of a
    // session, nor a session that of a resource.
    EXPECT_EQ(api.VelSysCfgCreateFilter(chassis, &f), VelSysCfg_InvalidHandle);
    EXPECT_EQ(api.VelSysCfgGetResourceProperty(session, VelSysCfgPxiPropertyFanMode, &v), VelSysCfg_InvalidHandle);
    uint32_t n;
    EXPECT_EQ(api.VelSysCfgResetEnumeratorGetCount(chassis, &n), VelSysCfg_InvalidHandle);
    // Closing twice: the second close is refused.
    EXPECT_EQ(api.VelSysCfgCloseHandle(chassis), VelSysCfg_OK);
    EXPECT_EQ(api.VelSysCfgCloseHandle(chassis), VelSysCfg_InvalidHandle);
}

// Closed handles stay refused when new handles of the same kind have come
// after them, on the thread that used them last too, and no number is
// handed out twice.
TEST_F(ServiceTest, ClosedHandlesStayRefusedWhileNewOnesComeAfterThem) {
    VelSysCfgSessionHandle session = openSession();
    // Holds each handle handed out so far, starting with the session, so that any repetition shows
    // up across all 300 rounds.
    std::set<void *> seen{session};
    VelSysCfgFilterHandle oldFilter = nullptr;
    VelSysCfgResourceHandle oldChassis = nullptr;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        VelSysCfgFilterHandle filter = nullptr;
        VelSysCfgEnumResourceHandle found = nullptr;
        VelSysCfgResourceHandle chassis = nullptr;
        ASSERT_EQ(api.VelSysCfgCreateFilter(session, &filter), VelSysCfg_OK);
        ASSERT_EQ(api.VelSysCfgFindHardware(session, VelSysCfgFilterModeMatchValuesAll, filter, nullptr, &found),
                  VelSysCfg_OK);
        ASSERT_EQ(api.VelSysCfgNextResource(session, found, &chassis), VelSysCfg_OK);
        // insert reports false for a value already in the set. A reused number would let an old,
        // closed handle reach a newer object by mistake.
        for (void *h : {filter, found, chassis}) EXPECT_TRUE(seen.insert(h).second) << h << " was handed out before";
        int32_t mode = 0;
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &mode), VelSysCfg_OK);
        // The first round has no closed handles yet. From the second on, those of the round before
        // are tried again while new ones of the same kind are open.
        if (oldChassis) {
            EXPECT_EQ(api.VelSysCfgGetResourceProperty(oldChassis, VelSysCfgPxiPropertyFanMode, &mode),
                      VelSysCfg_InvalidHandle);
            // A write through a closed handle must be refused as well, or it would stage a speed
            // on whichever chassis took over the number.
            EXPECT_EQ(api.setResource(oldChassis, VelSysCfgPxiPropertyFanUserRpm, 2000u), VelSysCfg_InvalidHandle);
            EXPECT_EQ(api.VelSysCfgCloseHandle(oldChassis), VelSysCfg_InvalidHandle);
            EXPECT_EQ(api.setFilter(oldFilter, VelSysCfgFilterPropertyIsChassis, 1), VelSysCfg_InvalidHandle);
            EXPECT_EQ(api.VelSysCfgCloseHandle(oldFilter), VelSysCfg_InvalidHandle);
        }
        // Beside an open handle: not a handle at all.
        EXPECT_EQ(api.VelSysCfgCloseHandle(static_cast<char *>(chassis) + 1), VelSysCfg_InvalidHandle);
        EXPECT_EQ(api.VelSysCfgCloseHandle(filter), VelSysCfg_OK);
        EXPECT_EQ(api.VelSysCfgCloseHandle(found), VelSysCfg_OK);
        EXPECT_EQ(api.VelSysCfgCloseHandle(chassis), VelSysCfg_OK);
        uint32_t count = 0;
        // The enumeration's number is tried right after its close, before another handle of that
        // kind exists.
        EXPECT_EQ(api.VelSysCfgResetEnumeratorGetCount(found, &count), VelSysCfg_InvalidHandle);
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &mode),
                  VelSysCfg_InvalidHandle);
        // The closed numbers move on to the next round, where they are tried beside their
        // successors.
        oldFilter = filter, oldChassis = chassis;
    }
}

// Each indexed property reads value by value up to its count, and past it
// the failure names the count.
TEST_F(ServiceTest, IndexedPropertiesReadEachValueAndNameTheirCountPastTheEnd) {
    VelSysCfgResourceHandle chassis = firstChassis();
    ASSERT_NE(chassis, nullptr);
    // The count serves twice: the indexes below it must read successfully, and the count itself is
    // the first index that must fail.
    struct Case {
        int32_t id;
        uint32_t count;
        const char *first;  // the first value, for texts
    } cases[] = {
        {VelSysCfgIndexedPropertyExpertResourceName, 1, "PXIChassis1"},
        {VelSysCfgIndexedPropertyExpertUserAlias, 1, "PXIChassis1"},
        {VelSysCfgIndexedPropertyExpertName, 1, VelSysCfgExpertPxi},
        {VelSysCfgIndexedPropertyFanName, 3, "Fan 1 (left)"},
        {VelSysCfgIndexedPropertyTemperatureName, 3, "Intake"},
        {VelSysCfgIndexedPropertyFanReading, 3, nullptr},
        {VelSysCfgIndexedPropertyTemperatureReading, 3, nullptr},
        {VelSysCfgIndexedPropertyTemperatureUpperCritical, 3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // One buffer takes texts and numbers alike; 256 bytes hold the names used here and are
        // more than enough for a single reading.
        char value[256] = {};
        for (uint32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(chassis, c.id, i, value), VelSysCfg_OK) << i;
            if (c.first && i == 0) {
                EXPECT_STREQ(value, c.first);
            }
        }
        EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(chassis, c.id, c.count, value), VelSysCfg_IndexOutOfRange);
        // The text is about this very failure, not the status in general: with three fans, index 3
        // gives "index 3 is past the last of 3 values".
        EXPECT_THAT(api.describe(VelSysCfg_IndexOutOfRange),
                    HasSubstr("index " + std::to_string(c.count) + " is past the last of " + std::to_string(c.count) +
                              " values"));
    }
    char value[256];
    // The built-in chassis has no voltage names at all. That is reported as a missing property,
    // even at index 0, and not as an index out of range.
    EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyVoltageName, 0, value),
              VelSysCfg_PropertyNotFound);
    EXPECT_THAT(api.describe(VelSysCfg_PropertyNotFound), HasSubstr("PXIChassis1 has no indexed property"));
}

// Closing a session does not take its resources with it: the chassis handle can still stage, save
// and read. The session handle itself is finished, though, so nothing new can be created from it.
TEST_F(ServiceTest, ChildrenOfAClosedSessionStayUsable) {
    VelSysCfgSessionHandle session;
    VelSysCfgResourceHandle chassis = firstChassis(&session);
    ASSERT_EQ(api.VelSysCfgCloseHandle(session), VelSysCfg_OK);
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 2500u);
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    EXPECT_EQ(userRpm(chassis), 2500u);
    VelSysCfgFilterHandle f;
    EXPECT_EQ(api.VelSysCfgCreateFilter(session, &f), VelSysCfg_InvalidHandle);
}

TEST_F(ServiceTest, EveryStatusHasADescription) {
    // clang-format off
    const VelSysCfgStatus known[] = {
        VelSysCfg_OK, VelSysCfg_EndOfEnum, VelSysCfg_NotImplemented, VelSysCfg_NullPointer, VelSysCfg_Unexpected,
        VelSysCfg_SysConfigAPINotInstalled, VelSysCfg_InvalidHandle, VelSysCfg_InvalidArgument,
        VelSysCfg_PropertyNotFound, VelSysCfg_PropertyReadOnly, VelSysCfg_PropertyTypeMismatch,
        VelSysCfg_ValueOutOfRange, VelSysCfg_RemoteNotSupported, VelSysCfg_NotSupported,
        VelSysCfg_SystemDescriptionInvalid, VelSysCfg_FileError, VelSysCfg_StateStoreFailed,
        VelSysCfg_ResourceNotFound, VelSysCfg_NameAlreadyExists, VelSysCfg_FileAlreadyExists,
        VelSysCfg_IndexOutOfRange, VelSysCfg_ExpertNotFound, VelSysCfg_InjectedFault, VelSysCfg_OutOfMemory,
        VelSysCfg_InternalError, VelSysCfg_SelfTestFailed, VelSysCfg_ConfigurationFileInvalid,
        VelSysCfg_CannotConnect, VelSysCfg_TlsRefused, VelSysCfg_CertificateUnknown, VelSysCfg_CertificateChanged,
        VelSysCfg_LoginRefused, VelSysCfg_NotPermittedByRole, VelSysCfg_TimedOut, VelSysCfg_ConnectionLost,
        VelSysCfg_RemoteProtocolError};
    // A status the service has no text for falls back to "unknown status", so each known one is
    // required to give something else, and something longer than a bare word or number.
    for (VelSysCfgStatus st : known) {
        std::string text = api.describe(st);
        EXPECT_GT(text.size(), 10u) << st;
        EXPECT_EQ(text.find("unknown status"), std::string::npos) << st;
    }
    EXPECT_THAT(api.describe(VelSysCfg_RemoteNotSupported), HasSubstr("Remote systems are not supported"));
    // Unknown codes are shown as eight hexadecimal digits. Errors are negative and warnings
    // positive: 42 is 0x2A, is padded to 0x0000002A and is marked as a warning.
    EXPECT_EQ(api.describe(static_cast<VelSysCfgStatus>(0x80041234)), "unknown status 0x80041234");
    EXPECT_EQ(api.describe(42), "unknown status 0x0000002A (a warning)");

    char *text = nullptr;
    ASSERT_EQ(api.VelSysCfgGetStatusDescription(nullptr, 0, &text), VelSysCfg_OK);
    EXPECT_EQ(api.VelSysCfgFreeDetailedString(text), VelSysCfg_OK);
    // The service recognises the texts it has handed out. One already freed, or one that came from
    // elsewhere like the array below, is refused instead of being passed to the allocator.
    EXPECT_EQ(api.VelSysCfgFreeDetailedString(text), VelSysCfg_InvalidArgument);
    char mine[] = "not the service's";
    EXPECT_EQ(api.VelSysCfgFreeDetailedString(mine), VelSysCfg_InvalidArgument);
    // Without a place for the text there is nothing the call could deliver, so it is refused even
    // for a status that has a description.
    EXPECT_EQ(api.VelSysCfgGetStatusDescription(nullptr, 0, nullptr), VelSysCfg_InvalidArgument);
}

TEST_F(ServiceTest, OnlyTheLocalComputer) {
    // Zeroed first, since gethostname may leave a name that was cut short without a terminator;
    // machineName passes one byte less than the size, so the last zero stays.
    char host[256] = {};
    machineName(host, sizeof host);
    // An empty name, localhost in any case, the loopback address and the machine's own name all
    // mean this computer. The user and password given along with them do not stand in the way.
    for (const char *local : {"", "localhost", "LocalHost", "127.0.0.1", static_cast<const char *>(host)}) {
        VelSysCfgSessionHandle s = nullptr;
        EXPECT_EQ(api.VelSysCfgInitializeSession(local, "user", "secret", 0, 1, 1000, nullptr, &s), VelSysCfg_OK) << local;
        api.VelSysCfgCloseHandle(s);
    }
    // Any other name, or a local one with a port, is a remote station's
    // service: here one that nothing answers on loopback.
    VelSysCfgSessionHandle s = reinterpret_cast<void *>(1);
    EXPECT_EQ(api.VelSysCfgInitializeSession("127.0.0.1:1", nullptr, nullptr, 0, 1, 1000, nullptr, &s),
              VelSysCfg_CannotConnect);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, nullptr),
              VelSysCfg_InvalidArgument);
    // The password never reaches the state directory.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) {
            EXPECT_EQ(readFile(entry.path()).find("secret"), std::string::npos);
        }
}

// Opening a session is what reads the description, so each faulty file shows up there: no session
// is handed out, and the text of the status names the file, a line and the problem.
TEST_F(ServiceTest, BadSystemDescriptionsNameFileLineAndProblem) {
    // The problem is a part of the expected text. VelSysCfgFormat is a real export, yet it is
    // refused as an operation because faults cannot be put on it; a property makes sense for a
    // fault on reads and writes, not on a save.
    struct Case {
        const char *text;
        const char *problem;
    } cases[] = {
        {"[[chassis]\nname = \"A\"\n", "line 1"},
        {"[[chassis]]\nname = \"A\"\ncolour = \"red\"\n", "unknown key chassis.colour"},
        {"[[chassis]]\nname = 7\n", "chassis.name must be a text"},
        {"[[chassis]]\nname = \"A\"\n[[chassis]]\nname = \"A\"\n", "two resources are named A"},
        {"[[chassis]]\nname = \"A\"\n[chassis.fans]\nmin_user_rpm = 5000\nmax_user_rpm = 4000\n", "min_user_rpm"},
        {"[[chassis]]\nname = \"A\"\nproperties = { NoSuchThing = 1 }\n", "unknown resource property NoSuchThing"},
        {"[[faults]]\noperation = \"VelSysCfgMakeCoffee\"\n", "unknown operation VelSysCfgMakeCoffee"},
        {"[[faults]]\noperation = \"VelSysCfgFormat\"\n", "unknown operation VelSysCfgFormat"},
        {"[[faults]]\noperation = \"VelSysCfgSaveResourceChanges\"\nproperty = \"FanMode\"\n",
         "only faults on property reads and writes"},
        {"[[faults]]\noperation = \"VelSysCfgSaveResourceChanges\"\nresource = \"Nobody\"\n", "Nobody"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = useSystem(c.text);
        // Non-null at first, so the null found after the failure must have been written by the
        // call.
        VelSysCfgSessionHandle s = reinterpret_cast<void *>(1);
        ASSERT_EQ(api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &s),
                  VelSysCfg_SystemDescriptionInvalid);
        EXPECT_EQ(s, nullptr);
        std::string why = api.describe(VelSysCfg_SystemDescriptionInvalid);
        EXPECT_THAT(why, HasSubstr(path));
        EXPECT_THAT(why, HasSubstr("line "));
        EXPECT_THAT(why, HasSubstr(c.problem));
    }
    // Set directly, since useSystem would create the file. A named file that is missing is an
    // error and does not fall back to the built-in chassis.
    setEnv("VELSYSCFG_SYSTEM", (dir / "missing.toml").string());
    VelSysCfgSessionHandle s;
    EXPECT_EQ(api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &s),
              VelSysCfg_SystemDescriptionInvalid);
    EXPECT_THAT(api.describe(VelSysCfg_SystemDescriptionInvalid), HasSubstr("missing.toml: the file cannot be opened"));
}

// Among thousands of resources a repeated name or serial number is found
// wherever it stands, and a fault finds the resource it names.
TEST_F(ServiceTest, RepeatedNamesAndSerialsAreFoundAmongThousands) {
    // Writes chassis for a half-open range: chassis(0, 3000) yields names C0 to C2999 and serials
    // S0 to S2999, without repetition. Each case below adds one entry to that and so contains at
    // most one problem.
    auto chassis = [](int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i)
            text += "[[chassis]]\nname = \"C" + std::to_string(i) + "\"\nserial = \"S" + std::to_string(i) + "\"\n";
        return text;
    };
    // The added entry clashes with the first, the last or a middle one of the 3000, so comparing
    // neighbours would not find it. A chassis without a serial uses its name as one, which is why
    // S7 collides with the serial of C7. C2999 is the last that exists and C3000 the first that
    // does not.
    struct Case {
        const char *what;
        std::string text;
        const char *problem;  // null: the description is taken
    } cases[] = {
        {"a name far apart", chassis(0, 3000) + "[[chassis]]\nname = \"C0\"\nserial = \"T\"\n",
         "two resources are named C0"},
        {"a serial far apart", chassis(0, 3000) + "[[chassis]]\nname = \"D\"\nserial = \"S2999\"\n",
         "two resources have the same serial number (D)"},
        {"a name that serves as the serial", chassis(0, 3000) + "[[chassis]]\nname = \"S7\"\n",
         "two resources have the same serial number (S7)"},
        {"a device named as a chassis", chassis(0, 3000) + "[[devices]]\nname = \"C1500\"\nserial = \"M\"\n",
         "two resources are named C1500"},
        {"names that differ in case only", chassis(0, 3000) + "[[chassis]]\nname = \"c0\"\nserial = \"s0\"\n", nullptr},
        {"a fault on the last of them",
         chassis(0, 3000) + "[[faults]]\noperation = \"VelSysCfgSaveResourceChanges\"\nresource = \"C2999\"\n",
         nullptr},
        {"a fault on one that is not there",
         chassis(0, 3000) + "[[faults]]\noperation = \"VelSysCfgSaveResourceChanges\"\nresource = \"C3000\"\n",
         "a fault names the resource C3000, which the system does not have"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        useSystem(c.text);
        VelSysCfgSessionHandle s = nullptr;
        VelSysCfgStatus st = api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &s);
        // Names and serials that differ in case are different, so c0 beside C0 is accepted, as is
        // a fault on a chassis that exists.
        if (!c.problem) {
            EXPECT_EQ(st, VelSysCfg_OK);
            api.VelSysCfgCloseHandle(s);
            continue;
        }
        EXPECT_EQ(st, VelSysCfg_SystemDescriptionInvalid);
        EXPECT_THAT(api.describe(VelSysCfg_SystemDescriptionInvalid), HasSubstr(c.problem));
    }
}

TEST_F(ServiceTest, InjectedFaults) {
    // Three kinds of fault: a save that fails once, a speed read that claims success once without
    // delivering, and a mode write that returns a warning and still does its work. The calls below
    // depend on that order, since a fault with times = 1 is used up by the first call it fits.
    useSystem(R"(
[[chassis]]
name = "PXIChassis1"
[[faults]]
operation = "VelSysCfgSaveResourceChanges"
status = 0x80040411
times = 1
[[faults]]
operation = "VelSysCfgGetResourceProperty"
property = "FanUserRpm"
status = 0
times = 1
[[faults]]
operation = "VelSysCfgSetResourcePropertyV"
property = "FanMode"
status = 7
performs = true
)");
    VelSysCfgResourceHandle chassis = firstChassis();
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 3000u);
    EXPECT_EQ(save(chassis), VelSysCfg_InjectedFault);  // fails once, storing nothing
    // Staged afresh, so the next save has 3000 to commit whether or not the failed one kept its
    // staged value.
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 3000u);
    uint32_t rpm = 12345;
    // A read that reports success but stores nothing, once.
    EXPECT_EQ(api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpm, &rpm), VelSysCfg_OK);
    // The starting value is still there, which shows that the read stored nothing despite its OK.
    EXPECT_EQ(rpm, 12345u);
    // The read fault is spent, so this read is genuine: 2200, because 3000 has been staged but not
    // yet committed.
    EXPECT_EQ(userRpm(chassis), 2200u);
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    EXPECT_EQ(userRpm(chassis), 3000u);
    // A warning from a write that still takes effect.
    EXPECT_EQ(api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2), 7);
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    EXPECT_EQ(fanMode(chassis), 2);
}

// Puts a fault on one discovery step after another and expects discoverChassis to pass that status
// on without an enumeration. The first case uses the positive status 5: the helper stops at
// anything other than OK, so a warning ends discovery just as an error does.
TEST_F(ServiceTest, InjectedFaultsOnDiscoverySteps) {
    struct Case {
        const char *operation;
        VelSysCfgStatus status;
    } cases[] = {{"VelSysCfgInitializeSession", 5},
                 {"VelSysCfgCreateFilter", VelSysCfg_InjectedFault},
                 {"VelSysCfgFindHardware", VelSysCfg_NotSupported}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.operation);
        // A new file for each round; discoverChassis opens a new session and so reads it.
        // to_string writes the status as a signed decimal, which means error codes stand in the
        // file as negative numbers.
        useSystem("[[chassis]]\nname = \"C\"\n[[faults]]\noperation = \"" + std::string(c.operation) +
                  "\"\nstatus = " + std::to_string(c.status) + "\n");
        VelSysCfgSessionHandle session;
        VelSysCfgEnumResourceHandle found;
        EXPECT_EQ(discoverChassis(api, session, found), c.status);
        EXPECT_EQ(found, nullptr);
    }
    // The next-resource call that succeeds but hands out nothing.
    useSystem("[[chassis]]\nname = \"C\"\n[[faults]]\noperation = \"VelSysCfgNextResource\"\nstatus = 0\n");
    VelSysCfgSessionHandle session;
    VelSysCfgEnumResourceHandle found;
    ASSERT_EQ(discoverChassis(api, session, found), VelSysCfg_OK);
    // Non-null at first, to show that the call really clears the output although it reports
    // success. Callers have to check the handle as well as the status.
    VelSysCfgResourceHandle r = reinterpret_cast<void *>(1);
    EXPECT_EQ(api.VelSysCfgNextResource(session, found, &r), VelSysCfg_OK);
    EXPECT_EQ(r, nullptr);
}

TEST_F(ServiceTest, FansFollowTheModeAndGoToFullSpeedPastALimit) {
    // Cool sits below its limit of 60 degrees and Hot above it, at 65. Hot describes no fans of
    // its own and so has the built-in ones. Both are later given the same settings, so that the
    // temperature is what explains the difference between them.
    useSystem(R"(
[[chassis]]
name = "Cool"
serial = "cool"
[chassis.fans]
count = 2
idle_rpm = 1000
full_rpm = 5000
[[chassis.temperature_sensors]]
name = "Inside"
celsius = 40.0
upper_critical = 60.0

[[chassis]]
name = "Hot"
serial = "hot"
[[chassis.temperature_sensors]]
name = "Inside"
celsius = 65.0
upper_critical = 60.0
)");
    auto both = discoverAll();
    ASSERT_EQ(both.size(), 2u);
    auto reading = [&](VelSysCfgResourceHandle r, uint32_t fan) {
        uint32_t rpm = 0;
        EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(r, VelSysCfgIndexedPropertyFanReading, fan, &rpm),
                  VelSysCfg_OK);
        return rpm;
    };
    auto fullSpeed = [&](VelSysCfgResourceHandle r) {
        // Neither of the two real answers, so a read that stored nothing could not pass for 0 or
        // 1.
        int32_t on = -1;
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(r, VelSysCfgPxiPropertyFanFullSpeedActive, &on), VelSysCfg_OK);
        return on;
    };
    // Auto: half-way between 30 and 50 degrees, half-way between idle and full.
    EXPECT_EQ(reading(both[0], 1), 3000u);
    for (auto r : both) {
        api.setResource(r, VelSysCfgPxiPropertyFanMode, 2);
        api.setResource(r, VelSysCfgPxiPropertyFanUserRpm, 1500u);
        ASSERT_EQ(save(r), VelSysCfg_OK);
    }
    // At 40 degrees the limit of 60 is far off, so the manual speed is followed exactly.
    EXPECT_EQ(reading(both[0], 0), 1500u);
    EXPECT_EQ(fullSpeed(both[0]), 0);
    // Hot asked for 1500 too, but a sensor past its limit overrides the manual speed, and the
    // full-speed flag reports it.
    EXPECT_EQ(reading(both[1], 0), 5200u);  // the built-in chassis's full speed
    EXPECT_EQ(fullSpeed(both[1]), 1);
    uint32_t rpm;
    // Two fans have the indexes 0 and 1. The count comes from the description, not from the three
    // fans of the built-in chassis.
    EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(both[0], VelSysCfgIndexedPropertyFanReading, 2, &rpm),
              VelSysCfg_IndexOutOfRange);
}

// Chassis alike in their fans share what they have in common, yet every
// one reads its own serial, number, slots and named properties, and one
// that differs in anything keeps its difference.
TEST_F(ServiceTest, ChassisOfOneModelKeepTheirOwnValues) {
    // A and B have the same fans; C differs from them in the fan names alone; D and E take the
    // built-in fans, with D changing its slots and firmware. Sharing too much would show as one of
    // them reading a neighbour's value.
    useSystem(R"(
[[chassis]]
name = "A"
serial = "a"
product = "Model X"
chassis_number = 1
[chassis.fans]
count = 2
names = ["L", "R"]

[[chassis]]
name = "B"
serial = "b"
chassis_number = 2
[chassis.fans]
count = 2
names = ["L", "R"]

[[chassis]]
name = "C"
serial = "c"
[chassis.fans]
count = 2
names = ["Left", "Right"]

[[chassis]]
name = "D"
serial = "d"
slots = 18
properties = { FirmwareRevision = "9.9" }

[[chassis]]
name = "E"
serial = "e"
)");
    // What a chassis leaves out comes from the defaults: B has no product and gets the built-in
    // name, C has no number and gets 1, D and E describe no fans and get three.
    struct Expected {
        const char *serial, *product, *firmware;
        uint32_t number;
        int32_t slots, fans;
        const char *secondFan;
    };
    const char *builtIn = "SIM-PXC8 8-Slot PXI Chassis (simulated)";
    const Expected expected[] = {
        {"a", "Model X", "2.3.1", 1, 8, 2, "R"},
        {"b", builtIn, "2.3.1", 2, 8, 2, "R"},
        {"c", builtIn, "2.3.1", 1, 8, 2, "Right"},
        {"d", builtIn, "9.9", 1, 18, 3, "Fan 2 (middle)"},
        {"e", builtIn, "2.3.1", 1, 8, 3, "Fan 2 (middle)"},
    };
    auto all = discoverAll();
    // This must end the test, not just mark it failed, because the loop uses the position in all
    // as an index into expected. Resources come in the order of the description.
    ASSERT_EQ(all.size(), std::size(expected));
    for (size_t i = 0; i < all.size(); ++i) {
        const Expected &e = expected[i];
        SCOPED_TRACE(e.serial);
        EXPECT_EQ(text(all[i], VelSysCfgResourcePropertySerialNumber), e.serial);
        EXPECT_EQ(text(all[i], VelSysCfgResourcePropertyProductName), e.product);
        EXPECT_EQ(text(all[i], VelSysCfgResourcePropertyFirmwareRevision), e.firmware);
        uint32_t number = 0;
        int32_t slots = 0, fans = 0;
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(all[i], VelSysCfgPxiPropertyPxiChassisNumber, &number),
                  VelSysCfg_OK);
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(all[i], VelSysCfgResourcePropertyNumberOfSlots, &slots),
                  VelSysCfg_OK);
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(all[i], VelSysCfgResourcePropertyNumberOfFans, &fans), VelSysCfg_OK);
        EXPECT_EQ(number, e.number);
        EXPECT_EQ(slots, e.slots);
        EXPECT_EQ(fans, e.fans);
        char fan[256] = {};
        // Index 1 is the second fan. It tells "R" of A and B from "Right" of C, which have the
        // same fan count and would otherwise look alike.
        EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(all[i], VelSysCfgIndexedPropertyFanName, 1, fan),
                  VelSysCfg_OK);
        EXPECT_STREQ(fan, e.secondFan);
    }
}

// A stalled fan reads 0 whatever its mode asks; a sensor's drift follows
// the wall clock, so that every process reads the same at the same moment
// (the reading is the clock's phase of its cycle, not the process's age).
TEST_F(ServiceTest, AStalledFanReadsZeroAndReadingsDriftWithTheWallClock) {
    // Fans are numbered from 1 in the description and from 0 in the calls, so stalled = [2] is the
    // fan read at index 1.
    useSystem(R"(
[[chassis]]
name = "Stall"
[chassis.fans]
count = 3
stalled = [2]
[[chassis.temperature_sensors]]
name = "Drifting"
celsius = 40.0
swing = 10.0
period_seconds = 7.0
)");
    VelSysCfgResourceHandle r = firstChassis();
    ASSERT_NE(r, nullptr);
    uint32_t rpm[3] = {};
    for (uint32_t fan = 0; fan < 3; ++fan)
        EXPECT_EQ(api.VelSysCfgGetResourceIndexedProperty(r, VelSysCfgIndexedPropertyFanReading, fan, &rpm[fan]),
                  VelSysCfg_OK);
    EXPECT_GT(rpm[0], 0u);
    EXPECT_EQ(rpm[1], 0u);
    // Fans that are not stalled run at the same speed, so the stalled one in the middle does not
    // affect those beside it.
    EXPECT_EQ(rpm[2], rpm[0]);
    // Read at several moments of the cycle: each time what the clock says.
    for (int i = 0; i < 4; ++i) {
        double celsius = 0;
        double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        ASSERT_EQ(api.VelSysCfgGetResourceIndexedProperty(r, VelSysCfgIndexedPropertyTemperatureReading, 0, &celsius),
                  VelSysCfg_OK);
        // The phase is the clock time modulo the 7-second period, turned into an angle. A quarter
        // of the way, at 1.75 seconds, the sine is 1 and the sensor reads 40 + 10 = 50 degrees.
        double expected = 40.0 + 10.0 * std::sin(2 * 3.14159265358979 * std::fmod(before, 7.0) / 7.0);
        // The clock is read just before the service reads its own. At its steepest the curve moves
        // by 10 * 2 * pi / 7, about 9 degrees a second, so 0.2 allows for some 22 milliseconds
        // between the two.
        EXPECT_NEAR(celsius, expected, 0.2) << "at " << before;
        // Steps of 1.1 seconds spread the four readings over at least 3.3 seconds of the cycle, so
        // a constant reading could not fit them all.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
}

TEST_F(ServiceTest, AStalledListNamesOnlyFansTheChassisHas) {
    // With three fans, 1 to 3 are valid: 0 and 4 lie just outside on either side. A number written
    // as a text and a number that is not in a list are refused for their type.
    for (const char *stalled : {"[0]", "[4]", "[\"2\"]", "2"}) {
        useSystem(std::string("[[chassis]]\nname = \"S\"\n[chassis.fans]\ncount = 3\nstalled = ") + stalled + "\n");
        VelSysCfgSessionHandle s = nullptr;
        // Errors are negative, so this asks for a failure of any kind and does not accept a
        // warning.
        EXPECT_LT(api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &s), 0) << stalled;
    }
}

// A state file that cannot be parsed must not cost the user its contents: it is moved to a name
// with ".corrupt-" in it, the defaults apply, and the log says where it went.
TEST_F(ServiceTest, ACorruptStateFileIsKeptAsideAndLogged) {
    // SetUp names the state directory but does not create it, so it has to exist before a file can
    // be placed there.
    std::filesystem::create_directories(stateDir);
    const std::string garbage = "format = 1\nfan_mode = [[[\n";
    std::ofstream(stateDir / kChassisStateFile, std::ios::binary) << garbage;
    VelSysCfgResourceHandle chassis = firstChassis();
    EXPECT_EQ(fanMode(chassis), VelSysCfgPxiFanModesAuto);
    std::vector<std::filesystem::path> aside;
    for (const auto &e : std::filesystem::directory_iterator(stateDir))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos) aside.push_back(e.path());
    // Just one copy, although a session was opened and a property read: the file must not be set
    // aside again on each access.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), garbage);
    std::string log = readFile(stateDir / "velsyscfg.log");
    // One line for one event, naming the copy, so that the user can find the old settings from the
    // log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_THAT(log, HasSubstr("could not be read"));
    EXPECT_THAT(log, HasSubstr(aside[0].filename().string()));
    // Saving afterwards starts from the defaults and leaves the copy alone.
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 2600u);
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    EXPECT_EQ(userRpm(firstChassis()), 2600u);
    EXPECT_EQ(readFile(aside[0]), garbage);
}

TEST_F(ServiceTest, NotSupportedOnASimulatedSystem) {
    VelSysCfgSessionHandle session;
    VelSysCfgResourceHandle chassis = firstChassis(&session);
    // The outputs begin as non-null addresses, so the null checks below prove that a refused call
    // clears them. A caller that frees or closes what it got back would otherwise use a
    // meaningless address.
    char *detail = reinterpret_cast<char *>(1);
    VelSysCfgFirmwareStatus fw;
    VelSysCfgEnumSoftwareComponentHandle installed = reinterpret_cast<void *>(1), broken = reinterpret_cast<void *>(1);
    EXPECT_EQ(api.VelSysCfgFormat(session, 0, 0, 0, 0, 0), VelSysCfg_NotSupported);
    EXPECT_THAT(api.describe(VelSysCfg_NotSupported), HasSubstr("formatting the system disk is not supported"));
    EXPECT_EQ(api.VelSysCfgRestart(session, 0, 0, 0, 0, nullptr), VelSysCfg_NotSupported);
    EXPECT_EQ(api.VelSysCfgInstallAll(session, 0, 0, &installed, &broken), VelSysCfg_NotSupported);
    EXPECT_EQ(installed, nullptr);
    EXPECT_EQ(broken, nullptr);
    EXPECT_EQ(api.VelSysCfgUpgradeFirmwareFromFile(chassis, "fw.bin", 0, 0, 1, &fw, &detail), VelSysCfg_NotSupported);
    EXPECT_EQ(detail, nullptr);
    EXPECT_EQ(api.VelSysCfgGetFilteredSoftwareSets("/repo", nullptr, nullptr, 0, &installed), VelSysCfg_NotSupported);
    // The same call with a session where a resource belongs: the kind of handle is checked before
    // the answer that the operation is not supported.
    EXPECT_EQ(api.VelSysCfgUpgradeFirmwareFromFile(session, "fw.bin", 0, 0, 1, &fw, &detail), VelSysCfg_InvalidHandle);
}

TEST_F(ServiceTest, RenamePersistsAndRefusesATakenName) {
    useSystem(kTwoChassisAndADevice);
    auto both = discoverAll();
    ASSERT_EQ(both.size(), 2u);
    VelSysCfgBool existed = 1;
    VelSysCfgResourceHandle overwritten = reinterpret_cast<void *>(1);
    // Right is the name of the other chassis. The refusal still fills the outputs: existed says
    // that the name is taken, and overwritten is cleared because nothing was replaced.
    EXPECT_EQ(api.VelSysCfgRenameResource(both[0], "Right", 1, 0, &existed, &overwritten), VelSysCfg_NameAlreadyExists);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(overwritten, nullptr);
    // A control character such as a newline is not accepted in a name. This is an invalid
    // argument, not a conflict with another resource.
    EXPECT_EQ(api.VelSysCfgRenameResource(both[0], "bad\nname", 0, 0, &existed, nullptr), VelSysCfg_InvalidArgument);
    ASSERT_EQ(api.VelSysCfgRenameResource(both[0], "Bench A", 0, 0, &existed, &overwritten), VelSysCfg_OK);
    EXPECT_EQ(existed, 0);
    // A new discovery in a new session, so the name must come from what was stored and not from
    // the renamed handle. The chassis keeps its place in the order, which is why index 0 is still
    // the right one.
    auto again = discoverAll();
    char name[256];
    api.VelSysCfgGetResourceIndexedProperty(again[0], VelSysCfgIndexedPropertyExpertResourceName, 0, name);
    EXPECT_STREQ(name, "Bench A");
}

TEST_F(ServiceTest, SystemPropertiesComeFromTheMachine) {
    VelSysCfgSessionHandle session = openSession();
    char host[256] = {}, got[256] = {};
    machineName(host, sizeof host);
    ASSERT_EQ(api.VelSysCfgGetSystemProperty(session, VelSysCfgSystemPropertyHostname, got), VelSysCfg_OK);
    EXPECT_STREQ(got, host);
    double mem = 0, free = 0;
    ASSERT_EQ(api.VelSysCfgGetSystemProperty(session, VelSysCfgSystemPropertyMemoryPhysTotal, &mem), VelSysCfg_OK);
    ASSERT_EQ(api.VelSysCfgGetSystemProperty(session, VelSysCfgSystemPropertyPrimaryDiskFree, &free), VelSysCfg_OK);
    // The real amounts depend on the machine, so these are lower bounds that rule out zero or an
    // absurdly small number.
    EXPECT_GT(mem, 1e6);
    EXPECT_GT(free, 0);
    // The host name belongs to the machine and can only be read, whereas the comment below is the
    // service's own. Like resource properties, it is staged first and takes effect with a save.
    EXPECT_EQ(api.setSystem(session, VelSysCfgSystemPropertyHostname, "elsewhere"), VelSysCfg_PropertyReadOnly);
    EXPECT_EQ(api.setSystem(session, VelSysCfgSystemPropertySystemComment, "rack 4"), VelSysCfg_OK);
    VelSysCfgBool restart = 1;
    ASSERT_EQ(api.VelSysCfgSaveSystemChanges(session, &restart, nullptr), VelSysCfg_OK);
    EXPECT_EQ(restart, 0);
    // Read through another session, so the comment has to have been stored and not just remembered
    // by the session that set it.
    ASSERT_EQ(api.VelSysCfgGetSystemProperty(openSession(), VelSysCfgSystemPropertySystemComment, got), VelSysCfg_OK);
    EXPECT_STREQ(got, "rack 4");
}

// Texts holding the quotes that end TOML's literal strings, newlines and
// escapes: each is saved and read back whole, and the state file stays
// readable.
TEST_F(ServiceTest, SavedTextsReadBackAsTheyWereWhateverTheyHold) {
    const char *texts[] = {
        "a '''quoted''' part\nover two lines",
        "'''",
        "ends with a quote'",
        "\"\"\" and \\ and a\ttab",
        "line one\r\nline two\n",
    };
    // Each text replaces the one before in the same store. A text that left the file unreadable
    // would therefore also trip the sessions opened after it.
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        VelSysCfgSessionHandle session = openSession();
        ASSERT_EQ(api.setSystem(session, VelSysCfgSystemPropertySystemComment, text), VelSysCfg_OK);
        VelSysCfgBool restart = 1;
        ASSERT_EQ(api.VelSysCfgSaveSystemChanges(session, &restart, nullptr), VelSysCfg_OK);
        char got[256] = {};
        // A second session reads the text back, so it has gone through writing and parsing. The
        // comparison is exact: the carriage returns and the final newline have to survive too.
        ASSERT_EQ(api.VelSysCfgGetSystemProperty(openSession(), VelSysCfgSystemPropertySystemComment, got),
                  VelSysCfg_OK);
        EXPECT_STREQ(got, text);
    }
}

TEST_F(ServiceTest, TimestampsConvertBothWaysAndRefuseWhatTheyCannotHold) {
    VelSysCfgTimestampUTC t{};
    ASSERT_EQ(api.VelSysCfgTimestampFromValues(1700000000, 0.25, &t), VelSysCfg_OK);
    EXPECT_EQ(t.seconds, 1700000000);
    // The fraction counts in units of 2 to the power of -64 of a second, so 0.25 becomes 2^64 / 4
    // = 2^62.
    EXPECT_EQ(t.fraction, uint64_t{1} << 62);
    uint64_t s = 0;
    double f = 0;
    ASSERT_EQ(api.VelSysCfgValuesFromTimestamp(&t, &s, &f), VelSysCfg_OK);
    EXPECT_EQ(s, 1700000000u);
    EXPECT_DOUBLE_EQ(f, 0.25);
    // A fraction must be at least 0 and below 1; 1.0 would be a whole second. NaN compares false
    // with everything, so a check that merely looks for values too small or too large would let it
    // through.
    for (double bad : {-0.1, 1.0, std::nan("")})
        EXPECT_EQ(api.VelSysCfgTimestampFromValues(1, bad, &t), VelSysCfg_InvalidArgument) << bad;
    // The timestamp's seconds are signed, so the largest unsigned 64-bit number does not fit and
    // must not wrap into a negative time.
    EXPECT_EQ(api.VelSysCfgTimestampFromValues(UINT64_MAX, 0, &t), VelSysCfg_InvalidArgument);
    VelSysCfgTimestampUTC before1970{-5, 0};
    // The other way round, the seconds come out unsigned, and -5 could not be handed over without
    // turning into a huge number.
    EXPECT_EQ(api.VelSysCfgValuesFromTimestamp(&before1970, &s, &f), VelSysCfg_InvalidArgument);
}

// Exports one set of settings, saves another, and imports the first again. Between the two a file
// with one bad entry is tried, which must be refused as a whole.
TEST_F(ServiceTest, ConfigurationExportsAndImportsAllOrNothing) {
    VelSysCfgSessionHandle session;
    VelSysCfgResourceHandle chassis = firstChassis(&session);
    api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2);
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 4000u);
    ASSERT_EQ(save(chassis), VelSysCfg_OK);
    std::string file = (dir / "export.toml").string();
    ASSERT_EQ(api.VelSysCfgExportConfiguration(session, file.c_str(), nullptr, 0), VelSysCfg_OK);
    // The last argument decides about an existing file: with 0 it is kept and the call refused,
    // with 1 it is replaced.
    EXPECT_EQ(api.VelSysCfgExportConfiguration(session, file.c_str(), nullptr, 0), VelSysCfg_FileAlreadyExists);
    EXPECT_EQ(api.VelSysCfgExportConfiguration(session, file.c_str(), nullptr, 1), VelSysCfg_OK);

    // Moves both settings away from the exported ones; otherwise the import below could do nothing
    // and still appear to work.
    api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 1);
    api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, 1300u);
    ASSERT_EQ(save(chassis), VelSysCfg_OK);
    // The first entry is valid and the second asks for 99 RPM, below the minimum of 1200. The
    // import must fail on the second and name the value, leaving the saved speed at 1300.
    std::string bad = writeFile("bad.toml", "format = 1\n[[resource]]\nserial = \"SIM8C-0001\"\nfan_mode = 1\n"
                                            "[[resource]]\nserial = \"SIM8C-0001\"\nfan_user_rpm = 99\n");
    char *detail = nullptr;
    EXPECT_EQ(api.VelSysCfgImportConfiguration(session, bad.c_str(), nullptr, 0, &detail),
              VelSysCfg_ConfigurationFileInvalid);
    EXPECT_THAT(detail, HasSubstr("fan_user_rpm 99"));
    api.VelSysCfgFreeDetailedString(detail);
    EXPECT_EQ(userRpm(chassis), 1300u);
    ASSERT_EQ(api.VelSysCfgImportConfiguration(session, file.c_str(), nullptr, 0, &detail), VelSysCfg_OK);
    // A successful import hands out a text as well, naming the chassis it changed, and the caller
    // has to free it just as after a failure.
    EXPECT_THAT(detail, HasSubstr("PXIChassis1"));
    api.VelSysCfgFreeDetailedString(detail);
    EXPECT_EQ(fanMode(chassis), 2);
    EXPECT_EQ(userRpm(chassis), 4000u);

    std::string report = (dir / "report.txt").string();
    ASSERT_EQ(api.VelSysCfgGenerateOrbReport(session, report.c_str(), VelSysCfgReportText, 0), VelSysCfg_OK);
    // The reports are made after the import, so both formats must show the restored 4000 and not
    // the 1300 saved in between.
    EXPECT_THAT(readFile(report), HasSubstr("User fan speed: 4000 RPM"));
    std::string tomlReport = (dir / "report.toml").string();
    ASSERT_EQ(api.VelSysCfgGenerateOrbReport(session, tomlReport.c_str(), VelSysCfgReportToml, 0), VelSysCfg_OK);
    EXPECT_THAT(readFile(tomlReport), HasSubstr("fan_user_rpm = 4000"));
}

// Export files name the fan mode and the model; import takes the names in
// any case and spelling of the panel or the tool, and the old numbers.
TEST_F(ServiceTest, ConfigurationFilesNameTheFanMode) {
    VelSysCfgSessionHandle session;
    VelSysCfgResourceHandle chassis = firstChassis(&session);
    api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2);
    ASSERT_EQ(save(chassis), VelSysCfg_OK);
    std::string file = (dir / "export.toml").string();
    ASSERT_EQ(api.VelSysCfgExportConfiguration(session, file.c_str(), nullptr, 0), VelSysCfg_OK);
    // Mode 2 is written by name, which keeps the file readable; the cases below show that the
    // number is still accepted on import.
    EXPECT_THAT(readFile(file), HasSubstr("fan_mode = \"safe-manual\"\n"));
    EXPECT_THAT(readFile(file), HasSubstr("model = \"SIM-PXC8 8-Slot PXI Chassis (simulated)\"\n"));

    const struct {
        const char *value;
        int32_t mode;  // 0: refused
    } cases[] = {{"\"auto\"", 1},
                 {"\"safe-manual\"", 2},
                 {"\"Auto\"", 1},
                 {"\"SAFE-MANUAL\"", 2},
                 {"\"Safe Manual\"", 2},
                 {"1", 1},
                 {"2", 2},
                 {"\"turbo\"", 0},
                 {"\"\"", 0},
                 {"3", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        int32_t before = fanMode(chassis);
        // The serial decides which chassis is meant. The model in the file does not have to match:
        // "any" is not this chassis's product, and the valid modes are imported all the same.
        std::string in = writeFile("in.toml", std::string("format = 1\n[[resource]]\nserial = \"SIM8C-0001\"\n"
                                                          "model = \"any\"\nfan_mode = ") +
                                                  c.value + "\n");
        char *detail = nullptr;
        VelSysCfgStatus st = api.VelSysCfgImportConfiguration(session, in.c_str(), nullptr, 0, &detail);
        api.VelSysCfgFreeDetailedString(detail);
        EXPECT_EQ(st, c.mode ? VelSysCfg_OK : VelSysCfg_ConfigurationFileInvalid);
        // Each case starts from the mode the one before left behind. A refused value must keep
        // that mode, not put the chassis back to its default.
        EXPECT_EQ(fanMode(chassis), c.mode ? c.mode : before);
    }
}

TEST_F(ServiceTest, ExpertsSystemsAndComponentsEnumerate) {
    VelSysCfgSessionHandle session = nullptr;
    VelSysCfgEnumExpertHandle experts = nullptr;
    // The list of experts is an optional output of opening a session; other callers here pass null
    // for it.
    ASSERT_EQ(api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, &experts, &session), VelSysCfg_OK);
    char name[256], display[256], version[256];
    ASSERT_EQ(api.VelSysCfgNextExpertInfo(experts, name, display, version), VelSysCfg_OK);
    EXPECT_STREQ(name, "vel-pxi");
    EXPECT_EQ(api.VelSysCfgNextExpertInfo(experts, name, display, version), VelSysCfg_EndOfEnum);

    VelSysCfgEnumSystemHandle systems;
    ASSERT_EQ(api.VelSysCfgFindSystems(session, nullptr, 1, 0, VelSysCfgSystemNameFormatHostname, 100, 0, &systems),
              VelSysCfg_OK);
    char host[256] = {};
    machineName(host, sizeof host);
    ASSERT_EQ(api.VelSysCfgNextSystemInfo(systems, name), VelSysCfg_OK);
    // The search for systems yields this machine, under the same host name that the operating
    // system reports.
    EXPECT_STREQ(name, host);

    VelSysCfgEnumSoftwareComponentHandle wanted;
    ASSERT_EQ(api.VelSysCfgCreateComponentsEnum(&wanted), VelSysCfg_OK);
    EXPECT_EQ(api.VelSysCfgAddComponentToEnum(wanted, "driver-a", "2.0", VelSysCfgVersionSelectionExact), VelSysCfg_OK);
    // Asking for exactly one version makes no sense without saying which, so a null version is
    // refused here, as is a missing component name below.
    EXPECT_EQ(api.VelSysCfgAddComponentToEnum(wanted, "driver-b", nullptr, VelSysCfgVersionSelectionExact),
              VelSysCfg_InvalidArgument);
    EXPECT_EQ(api.VelSysCfgAddComponentToEnum(wanted, nullptr, "1", 0), VelSysCfg_InvalidArgument);
    VelSysCfgComponentType type;
    char *description = reinterpret_cast<char *>(1);
    // The list yields driver-a and then ends, which shows that the two refused additions left no
    // entry behind.
    ASSERT_EQ(api.VelSysCfgNextComponentInfo(wanted, name, version, display, &type, &description), VelSysCfg_OK);
    EXPECT_STREQ(name, "driver-a");
    EXPECT_STREQ(version, "2.0");
    // No description was given for the component. The output is cleared, so the caller has nothing
    // to free.
    EXPECT_EQ(description, nullptr);
    EXPECT_EQ(api.VelSysCfgNextComponentInfo(wanted, name, version, display, &type, &description), VelSysCfg_EndOfEnum);
}

}  // namespace

namespace {

TEST_F(ServiceTest, SelfTestReportsEveryFanAndSensorAndResetDropsStagedValues) {
    // Fine has the built-in fans and sensors, all within their limits. Overheated has one sensor,
    // at 75 degrees with a limit of 60, so its test must fail.
    useSystem(R"(
[[chassis]]
name = "Fine"
[[chassis]]
name = "Overheated"
serial = "hot"
[[chassis.temperature_sensors]]
name = "Exhaust"
celsius = 75.0
upper_critical = 60.0
)");
    auto both = discoverAll();
    ASSERT_EQ(both.size(), 2u);
    char *report = nullptr;
    ASSERT_EQ(api.VelSysCfgSelfTestHardware(both[0], 0, &report), VelSysCfg_OK);
    EXPECT_THAT(report, HasSubstr("Fine: self-test passed"));
    EXPECT_THAT(report, HasSubstr("Fan 3 (right): "));
    EXPECT_THAT(report, HasSubstr("Backplane: "));
    api.VelSysCfgFreeDetailedString(report);
    // A failed self-test still delivers its report, since that is where the reason stands. The
    // lower limit of 0.0 in it is a default, as the description names just the upper one.
    ASSERT_EQ(api.VelSysCfgSelfTestHardware(both[1], 0, &report), VelSysCfg_SelfTestFailed);
    EXPECT_THAT(report, HasSubstr("Exhaust: 75.0 C (limits 0.0 to 60.0 C) (out of limits)"));
    api.VelSysCfgFreeDetailedString(report);

    api.setResource(both[0], VelSysCfgPxiPropertyFanUserRpm, 3000u);
    // The reset discards the staged 3000. The save after it has nothing to commit, so the speed
    // stays at the default of 2200.
    EXPECT_EQ(api.VelSysCfgResetHardware(both[0], 0), VelSysCfg_OK);
    EXPECT_EQ(save(both[0]), VelSysCfg_OK);
    EXPECT_EQ(userRpm(both[0]), 2200u);
}

// Each saved value is judged by itself: 9999 exceeds the maximum of 4800 and gives way to the
// default, while the mode from the same file is kept. The replacement is logged, so the user can
// learn why the speed differs.
TEST_F(ServiceTest, ASavedSpeedOutsideNewLimitsFallsBackToTheDefault) {
    std::filesystem::create_directories(stateDir);
    std::ofstream(stateDir / kChassisStateFile) << "format = 1\nfan_mode = 2\nfan_user_rpm = 9999\n";
    VelSysCfgResourceHandle chassis = firstChassis();
    EXPECT_EQ(fanMode(chassis), VelSysCfgPxiFanModesSafeManual);
    EXPECT_EQ(userRpm(chassis), 2200u);
    EXPECT_THAT(readFile(stateDir / "velsyscfg.log"), HasSubstr("fan_user_rpm 9999 is outside"));
    EXPECT_TRUE(std::filesystem::exists(stateDir / kChassisStateFile));  // readable: not set aside
}

// On a file system that ignores case (Windows, macOS) the two must still
// have files of their own.
TEST_F(ServiceTest, SerialsThatDifferOnlyInCaseKeepTheirOwnSettings) {
    useSystem(
        "[[chassis]]\nname = \"Lower\"\nserial = \"case-a\"\n[[chassis]]\nname = \"Upper\"\nserial = \"CASE-A\"\n");
    auto both = discoverAll();
    ASSERT_EQ(both.size(), 2u);
    // Both chassis are saved before either is read again. If they shared a file, the second save
    // would win and both would read 3002.
    api.setResource(both[0], VelSysCfgPxiPropertyFanUserRpm, 3001u);
    ASSERT_EQ(save(both[0]), VelSysCfg_OK);
    api.setResource(both[1], VelSysCfgPxiPropertyFanUserRpm, 3002u);
    ASSERT_EQ(save(both[1]), VelSysCfg_OK);
    auto again = discoverAll();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(userRpm(again[0]), 3001u);
    EXPECT_EQ(userRpm(again[1]), 3002u);
}

TEST_F(ServiceTest, AnUnusableStateDirectoryFailsTheSaveAndChangesNothing) {
    // An ordinary file stands where the state directory should be, so nothing can be created
    // beneath it, whatever rights the test runs with.
    std::string notADir = writeFile("plain-file", "x");
    setEnv("VELSYSCFG_STATE_DIR", notADir);
    VelSysCfgResourceHandle chassis = firstChassis();
    api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2);
    char *detail = nullptr;
    EXPECT_EQ(api.VelSysCfgSaveResourceChanges(chassis, nullptr, &detail), VelSysCfg_StateStoreFailed);
    EXPECT_THAT(detail, HasSubstr(notADir));
    api.VelSysCfgFreeDetailedString(detail);
    // Nor do reads pretend that nothing was saved.
    int32_t mode = 0;
    // Read directly, since the fanMode helper expects success. Returning the default here would
    // look as if the user had never saved anything.
    EXPECT_EQ(api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &mode), VelSysCfg_StateUnreadable);
    EXPECT_THAT(api.describe(VelSysCfg_StateUnreadable), HasSubstr(notADir + " is not a directory"));
    // The file in the way keeps its content: the service must not replace it with a directory of
    // its own.
    EXPECT_EQ(readFile(notADir), "x");
}

}  // namespace

namespace {

#if defined(_WIN32)
// The user's local application data, by its wide name: a user name with
// letters outside ASCII works.
TEST_F(ServiceTest, TheStateDirectoryDefaultsToTheLocalApplicationData) {
    // TearDown does not restore this variable, so the test does it at its end. No ASSERT stands in
    // between, as one would return early and leave the changed value to later tests.
    const std::wstring oldLocal = _wgetenv(L"LOCALAPPDATA") ? _wgetenv(L"LOCALAPPDATA") : L"";
    unsetEnv("VELSYSCFG_STATE_DIR");
    const std::filesystem::path local = dir / L"J\u00fcrgen \u00d8rsted \u0141\u00f3d\u017a" / L"AppData" / L"Local";
    // Set through the wide function, because the narrow one would pass the name through the active
    // code page, which may lack some of these letters.
    _wputenv_s(L"LOCALAPPDATA", local.wstring().c_str());
    VelSysCfgResourceHandle chassis = firstChassis();
    api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2);
    EXPECT_EQ(save(chassis), VelSysCfg_OK);
    // The directories under the local folder did not exist before, so the save has to create the
    // whole path.
    EXPECT_TRUE(std::filesystem::exists(local / L"velsyscfg" / kChassisStateFile));
    // A new session reads it back from there.
    EXPECT_EQ(fanMode(firstChassis()), VelSysCfgPxiFanModesSafeManual);
    _wputenv_s(L"LOCALAPPDATA", oldLocal.c_str());
}
#else
TEST_F(ServiceTest, TheStateDirectoryDefaultsToTheXdgStateHomeThenTheHome) {
    // Copied at once, because a later setenv may invalidate the pointer that getenv returned. For
    // the same reason oldXdg is afterwards used just to tell whether the variable was set, and its
    // text is taken from keptXdg.
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    const char *oldXdg = getenv("XDG_STATE_HOME");
    std::string keptXdg = oldXdg ? oldXdg : "";
    unsetEnv("VELSYSCFG_STATE_DIR");
    const std::string xdg = (dir / "xdg").string();
    // An absolute XDG_STATE_HOME is used as it stands. A relative one is ignored and treated like
    // an unset one, and the path under HOME applies; otherwise the place of the settings would
    // depend on the current directory.
    struct Case {
        const char *xdg;  // null: unset
        std::filesystem::path expected;
    } cases[] = {
        {xdg.c_str(), dir / "xdg/velsyscfg"},
        {"relative/ignored", dir / "home/.local/state/velsyscfg"},
        {nullptr, dir / "home/.local/state/velsyscfg"},
    };
    setEnv("HOME", (dir / "home").string());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        // Both candidates are cleared before each case. The last two expect the same path, and a
        // file left over from the second would satisfy the third.
        std::filesystem::remove_all(dir / "xdg");
        std::filesystem::remove_all(dir / "home");
        if (c.xdg) {
            setEnv("XDG_STATE_HOME", c.xdg);
        } else {
            unsetEnv("XDG_STATE_HOME");
        }
        VelSysCfgResourceHandle chassis = firstChassis();
        api.setResource(chassis, VelSysCfgPxiPropertyFanMode, 2);
        EXPECT_EQ(save(chassis), VelSysCfg_OK);
        EXPECT_TRUE(std::filesystem::exists(c.expected / kChassisStateFile));
    }
    // TearDown leaves HOME and XDG_STATE_HOME alone, so they are put back here, with
    // XDG_STATE_HOME unset again if it was unset before.
    setEnv("HOME", oldHome);
    if (oldXdg) {
        setEnv("XDG_STATE_HOME", keptXdg);
    } else {
        unsetEnv("XDG_STATE_HOME");
    }
}
#endif

// A system description in a directory whose name has letters outside ASCII,
// some of them outside any single-byte code page: the service reads the
// variable and opens the file by their UTF-8 form (on Windows from the
// environment's UTF-16, through the wide API).
TEST_F(ServiceTest, TheSystemDescriptionIsFoundUnderANameOutsideAscii) {
    // The u8 literal fixes the bytes as UTF-8, so the folder's name does not depend on the
    // compiler's or the system's code page.
    const std::filesystem::path folder =
        dir / std::filesystem::path(u8"\u0141\u00f3d\u017a \u65e5\u672c \u00e9t\u00e9");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::filesystem::path system = folder / "system.toml";
    {
        // The block closes the stream, and with it flushes the text, before the service opens the
        // file.
        std::ofstream out(system, std::ios::binary);
        out << "[[chassis]]\nname = \"Lodz\"\n";
        ASSERT_TRUE(out.good());
    }
#if defined(_WIN32)
    ASSERT_EQ(_wputenv_s(L"VELSYSCFG_SYSTEM", system.wstring().c_str()), 0);
#else
    setEnv("VELSYSCFG_SYSTEM", system.string());
#endif
    auto found = discoverAll();
    // On failure the description of the last error is printed, which tells a file that was not
    // found from one that was not understood. The assertion also guards found[0] below.
    ASSERT_EQ(found.size(), 1u) << api.describe(VelSysCfg_SystemDescriptionInvalid);
    char name[256] = {};
    ASSERT_EQ(api.VelSysCfgGetResourceIndexedProperty(found[0], VelSysCfgIndexedPropertyExpertResourceName, 0, name),
              VelSysCfg_OK);
    EXPECT_STREQ(name, "Lodz");
}

}  // namespace
