// The application's start-up, discovery and callbacks, call by call against
// the recording fakes: which calls reach the service and the run-time, in
// which order, and the exact text on standard output.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Vantelo.h"
#include "fakes.h"
#include "quornrte.h"

namespace {

using Calls = std::vector<std::string>;

// The left list is taken by value, so a sum such as kUpToFind + Calls{kNext} extends a copy and
// the shared constants keep their contents.
Calls operator+(Calls a, const Calls &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Discovery's calls, step by step.
const std::string kSession = "InitializeSession(null, null, null, 0, 1, 1000, null)";
// These texts must match the fakes' log entries character for character, since the tests compare
// whole entries; a change in how a fake formats a call has to be repeated here.
const std::string kFilter = "CreateFilter(session)";
const std::string kBusType = "SetFilterProperty(filter, ProvidesBusType, 1)";
const std::string kFind = "FindHardware(session, 1, filter, vel-pxi)";
const std::string kNext = "NextResource(session, enum)";
// `what` is the fake's own name for a handle, such as session, filter, enum or chassis1, so an
// expected list shows which handle was closed and not merely that one was.
std::string closed(const std::string &what) { return "CloseHandle(" + what + ")"; }
// The filter is closed right after the search, before its status is acted on, so the cases where
// FindHardware fails share this prefix. The list is built from the strings above at start-up and
// must stay below them, because such constants are initialised in the order of their definition.
const Calls kUpToFind = {kSession, kFilter, kBusType, kFind, closed("filter")};
// A successful discovery stops at the first NextResource and closes nothing further: the session
// and the enumeration stay open, and the chassis handle is left in `chassis` for the callbacks.
const Calls kDiscoveryPasses = kUpToFind + Calls{kNext};

// The status values used below, as the program prints them.
constexpr VelSysCfgStatus kNotInstalled = VelSysCfg_SysConfigAPINotInstalled;  // -2147220616
// The expected outputs spell these numbers out as text instead of deriving them from the
// constants, so a changed enumerator value makes the output cases fail.
constexpr VelSysCfgStatus kInvalidHandle = VelSysCfg_InvalidHandle;            // -2147220479
constexpr VelSysCfgStatus kOutOfRange = VelSysCfg_ValueOutOfRange;             // -2147220474

// The fake run-time hands out the same number by default, as the DisplayPanel(5) expectations
// show. The expected strings contain a literal 5, so changing this constant alone breaks the fan
// cases.
constexpr int kPanel = 5;

// Test names and failure messages show a case by its name, not its bytes.
template <typename Case>
requires requires(const Case &c) { c.name; }
// GoogleTest finds this overload through argument-dependent lookup, which works because the case
// structs live in this same namespace. The constraint keeps it away from types without a `name`
// member.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }
// GoogleTest passes each suite's own parameter info type, hence the template. The names it returns
// must be unique within a suite and consist of letters, digits and underscores, or the suite is
// refused at start-up.
struct CaseName {
    template <typename Info>
    std::string operator()(const Info &param) const {
        return param.param.name;
    }
};  // the panel argument the run-time passes to callbacks

// The fakes and their log are shared by the whole program, so they are reset before each test;
// otherwise the calls and settings of one test would show up in the next.
class App : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }

    // Runs `action` with standard output captured and returns what it printed.
    static std::string printed(const std::function<void()> &action) {
        // GoogleTest allows one capture of standard output at a time, so `action` must not call
        // printed() itself. Reading the captured text also ends the capture.
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }
};

// ---- Discovery -----------------------------------------------------------

struct DiscoveryCase {
    const char *name;
    // Runs after the reset in SetUp and before findChassis(), so it only has to state how this
    // case differs from the fakes' defaults.
    std::function<void(fake::Service &)> arrange;
    Calls calls;
    std::string output;
    bool passes;
    // What the global `chassis` must hold afterwards: the first chassis on success, and null on
    // every failure, even when a handle had been fetched and then closed.
    VelSysCfgResourceHandle chassis;
};

// App already derives from ::testing::Test, so only the parameter interface is added; deriving
// from TestWithParam as well would bring in a second Test base.
class Discovery : public App, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, ClosesNewestFirstAndPrintsOneLine) {
    const DiscoveryCase &c = GetParam();
    c.arrange(fake::service());
    bool passed = true;
    // findChassis() runs inside the capture, so its result has to leave through `passed`, while
    // printed() returns the text.
    std::string output = printed([&] { passed = findChassis(); });
    EXPECT_EQ(passed, c.passes);
    EXPECT_EQ(output, c.output);
    // The whole log is compared, so an extra, missing or reordered call fails the case; logText()
    // then shows what really happened.
    EXPECT_EQ(fake::log(), c.calls) << fake::logText();
    EXPECT_EQ(chassis, c.chassis);
}

// Here the enumeration was opened but gave no chassis, so two handles remain to be closed, newest
// first. The filter is not among them, as kUpToFind already closed it.
const Calls kNoResource = kUpToFind + Calls{kNext, closed("enum"), closed("session")};
// The fetched chassis is the newest handle, so it is closed before the enumeration it came from,
// and the session goes last.
const Calls kChassisClosedFirst = kUpToFind + Calls{kNext, closed("chassis1"), closed("enum"), closed("session")};

// After a reset the fakes succeed with one chassis, as the empty `arrange` of
// OneChassisPassesSilently shows, and each other case changes only what it needs. Any nonzero
// status ends discovery, positive warnings such as 7 or 3 included. An error line ends in a
// newline, but the message about no chassis does not, and the comparison is exact.
INSTANTIATE_TEST_SUITE_P(
    App, Discovery,
    ::testing::
        Values(
            DiscoveryCase{"SessionFailsWithServiceMissing",
                          [](fake::Service &s) { s.initializeSession = kNotInstalled; },
                          {kSession},
                          "Error creating session: -2147220616\n",
                          false,
                          nullptr},
            DiscoveryCase{"SessionWarningFailsTooAndClosesNothing",
                          [](fake::Service &s) { s.initializeSession = 7; },
                          {kSession},
                          "Error creating session: 7\n",
                          false,
                          nullptr},
            DiscoveryCase{"FilterFails",
                          [](fake::Service &s) { s.createFilter = kInvalidHandle; },
                          {kSession, kFilter, closed("session")},
                          "Error creating filter: -2147220479\n",
                          false,
                          nullptr},
            DiscoveryCase{"FilterPropertyFailsClosesFilterThenSession",
                          [](fake::Service &s) { s.setFilterProperty = kOutOfRange; },
                          {kSession, kFilter, kBusType, closed("filter"), closed("session")},
                          "Error setting filter attribute VelSysCfgFilterPropertyProvidesBusType "
                          "VelSysCfgBusTypePciPxi: -2147220474\n",
                          false,
                          nullptr},
            DiscoveryCase{"FindFailsAfterTheFilterIsClosed", [](fake::Service &s) { s.findHardware = kInvalidHandle; },
                          kUpToFind + Calls{closed("session")}, "Error filtering for chassis: -2147220479\n", false,
                          nullptr},
            DiscoveryCase{"FindWarningFails", [](fake::Service &s) { s.findHardware = 3; },
                          kUpToFind + Calls{closed("session")}, "Error filtering for chassis: 3\n", false, nullptr},
            DiscoveryCase{"FindGivesNoEnumeration", [](fake::Service &s) { s.findGivesEnum = false; },
                          kUpToFind + Calls{closed("session")}, "No PXI chassis in the system.", false, nullptr},
            DiscoveryCase{"EmptyEnumerationEndsAtOnce", [](fake::Service &s) { s.resources.clear(); }, kNoResource,
                          "No PXI chassis in the system.", false, nullptr},
            DiscoveryCase{"NextResourceSucceedsButStoresNothing",
                          [](fake::Service &s) {
                              // With no resources and a forced OK status, the call claims success
                              // without giving a handle. Discovery must therefore look at the
                              // handle too, and it ends as it does for an empty enumeration.
                              s.resources.clear();
                              s.nextOverride = true;
                              s.nextResource = VelSysCfg_OK;
                          },
                          kNoResource, "No PXI chassis in the system.", false, nullptr},
            DiscoveryCase{"NextResourceFails",
                          [](fake::Service &s) {
                              // No handle is stored here either, but the status is an error, so
                              // the status message is expected in place of the one about a missing
                              // chassis.
                              s.resources.clear();
                              s.nextOverride = true;
                              s.nextResource = kInvalidHandle;
                          },
                          kNoResource, "Error getting chassis: -2147220479\n", false, nullptr},
            // A failed fetch that still hands out a chassis: that handle is
            // the newest and goes first, and no closed handle stays in `chassis`.
            DiscoveryCase{"NextResourceWarnsWhileStoringAChassis",
                          [](fake::Service &s) {
                              // The resource list keeps its default chassis, so only the status is
                              // overridden: chassis1 is handed out together with the warning 5.
                              s.nextOverride = true;
                              s.nextResource = 5;
                          },
                          kChassisClosedFirst, "Error getting chassis: 5\n", false, nullptr},
            DiscoveryCase{
                "NextResourceFailsWhileStoringAChassis",
                [](fake::Service &s) {
                    // The same as the warning case but with a negative status: both signs must
                    // close chassis1 and leave `chassis` null.
                    s.nextOverride = true;
                    s.nextResource = kInvalidHandle;
                },
                kChassisClosedFirst, "Error getting chassis: -2147220479\n", false, nullptr},
            DiscoveryCase{"OneChassisPassesSilently", [](fake::Service &) {}, kDiscoveryPasses, "", true,
                          fake::handle(fake::kChassis1)},
            DiscoveryCase{"TwoChassisTakesTheFirst",
                          [](fake::Service &s) { s.resources = {fake::kChassis1, fake::kChassis2}; }, kDiscoveryPasses,
                          "", true, fake::handle(fake::kChassis1)}),
    CaseName());

// ---- main ----------------------------------------------------------------

const std::string kInit = "InitQuornRTEEx(null, vantelo, 0)";
const std::string kLoad = "LoadPanel(0, Vantelo.uir, 1)";

// There is no field for the exit code, because the test expects 0 from every case, failed starts
// included.
struct MainCase {
    const char *name;
    // Takes no argument, unlike the discovery cases, because a case here may set up the service,
    // the run-time or both.
    std::function<void()> arrange;
    Calls calls;
    std::string output;
};

class Main : public App, public ::testing::WithParamInterface<MainCase> {};

TEST_P(Main, FollowsTheStartUpOrderAndReturnsZero) {
    const MainCase &c = GetParam();
    c.arrange();
    // Arguments of a main function are writable char pointers, so the name is held in an array and
    // not in a literal; the null entry ends the list as argv[argc] does.
    char arg0[] = "vantelo";
    char *argv[] = {arg0, nullptr};
    // Starts at a value the test rejects, so the 0 checked below can only come from vanteloMain().
    int code = -1;
    std::string output = printed([&] { code = vanteloMain(1, argv); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(fake::log(), c.calls) << fake::logText();
}

// Each list ends where start-up gives up: a failed InitQuornRTEEx leaves one call, and a failed
// LoadPanel leaves two and never reaches the service. The default fake loop ends with
// QuitUserInterface(0), as if the operator closed the panel; a case that replaces the loop gets
// that call only if its own loop causes it.
INSTANTIATE_TEST_SUITE_P(
    App, Main,
    ::testing::Values(
        MainCase{"RunTimeCannotStart", [] { fake::runtime().init = 0; }, {kInit}, ""},
        MainCase{"PanelDoesNotLoadSoNoServiceCall", [] { fake::runtime().loadPanel = -3; }, {kInit, kLoad}, ""},
        // Only a negative handle counts as a failed load; only a positive
        // one is discarded.
        MainCase{"PanelHandleZeroGoesOnButIsNotDiscarded", [] { fake::runtime().loadPanel = 0; },
                 Calls{kInit, kLoad} + kDiscoveryPasses +
                     Calls{"DisplayPanel(0)", "RunUserInterface()", "QuitUserInterface(0)"},
                 ""},
        MainCase{"DiscoveryFailsPanelNeverShownNorDiscarded", [] { fake::service().findGivesEnum = false; },
                 Calls{kInit, kLoad} + kUpToFind + Calls{closed("session")}, "No PXI chassis in the system."},
        MainCase{"DisplayFailsPanelDiscarded", [] { fake::runtime().displayPanel = -1; },
                 Calls{kInit, kLoad} + kDiscoveryPasses + Calls{"DisplayPanel(5)", "DiscardPanel(5)"}, ""},
        MainCase{"EventLoopFailsPanelDiscarded", [] { fake::runtime().loop = [] { return -1; }; },
                 Calls{kInit, kLoad} + kDiscoveryPasses +
                     Calls{"DisplayPanel(5)", "RunUserInterface()", "DiscardPanel(5)"},
                 ""},
        MainCase{"OperatorClosesThePanel", [] {},
                 Calls{kInit, kLoad} + kDiscoveryPasses +
                     Calls{"DisplayPanel(5)", "RunUserInterface()", "QuitUserInterface(0)", "DiscardPanel(5)"},
                 ""},
        MainCase{"CloseAfterAFailedFanOperationStillEnds",
                 [] {
                     // Set before the program starts but felt only inside the event loop, as
                     // discovery saves nothing.
                     fake::service().saveResourceChanges = kOutOfRange;
                     // This replaces the default loop, so it plays the operator itself: a commit
                     // of the fan speed whose save fails, then a close. The expected 2200 is the
                     // untouched value of the input control; had there been no input, the default
                     // reading of 3000 would have been written instead.
                     fake::runtime().loop = [] {
                         setFanSpeed(5, FAN_SPEED_SET_BUTTON, EVENT_COMMIT, nullptr, 0, 0);
                         // The close comes after the failed commit to show that an error in one
                         // callback does not keep the next event from ending the loop.
                         panelCB(5, EVENT_CLOSE, nullptr, 0, 0);
                         return 0;
                     };
                 },
                 Calls{kInit, kLoad} + kDiscoveryPasses +
                     Calls{"DisplayPanel(5)", "RunUserInterface()", "GetResourceProperty(chassis1, FanUserRpm)",
                           "GetCtrlVal(5, FAN_SPEED_INPUT)", "SetCtrlVal(5, FAN_SPEED_DISPLAY, 2200)",
                           "SetResourceProperty(chassis1, FanUserRpm, 2200)",
                           "SaveResourceChanges(chassis1, restart, null)", "QuitUserInterface(0)", "DiscardPanel(5)"},
                 "Error assigning fan speed: -2147220474\n"}),
    CaseName());

// ---- Events the callbacks do not act on -------------------------------------

TEST_F(App, PanelCallbackQuitsOnlyOnClose) {
    // The list mixes zero, a negative number, a commit and values around other events, so a
    // callback that tests for anything looser than equality with EVENT_CLOSE is caught.
    for (int event : std::initializer_list<int>{0, EVENT_COMMIT, 2, 10, 12, -1, EVENT_CLOSE}) {
        SCOPED_TRACE(event);
        // Resetting on each pass keeps the log to this one event; without it, calls from an
        // earlier pass would be compared too.
        fake::reset();
        EXPECT_EQ(panelCB(kPanel, event, nullptr, 0, 0), 0);
        EXPECT_EQ(fake::log(), event == EVENT_CLOSE ? Calls{"QuitUserInterface(0)"} : Calls{});
    }
}

// Silence is checked in three ways: nothing printed, a result of 0 and an empty log, so even a
// harmless read of a property or control on another event fails.
TEST_F(App, ControlCallbacksIgnoreEverythingButCommit) {
    using Callback = int (*)(int, int, int, void *, int, int);
    for (Callback cb : {getFanMode, setFanMode, getFanSpeed, setFanSpeed}) {
        for (int event : std::initializer_list<int>{0, 2, EVENT_CLOSE, -1}) {
            SCOPED_TRACE(event);
            fake::reset();
            // A chassis is put in place so that the callbacks have something to act on: an empty
            // log then means the event was ignored, not that discovery had found nothing.
            chassis = fake::handle(fake::kChassis1);
            int result = -1;
            EXPECT_EQ(printed([&] { result = cb(kPanel, 0, event, nullptr, 0, 0); }), "");
            EXPECT_EQ(result, 0);
            EXPECT_EQ(fake::log(), Calls{});
        }
    }
}

// ---- The fan callbacks on a commit -------------------------------------------

struct FanCase {
    // Does more than label the case: runCallback() picks the callback from how it begins, so a new
    // case must start with GetFanMode, SetFanMode, GetFanSpeed or SetFanSpeed.
    const char *name;
    std::function<void()> arrange;
    Calls calls;
    std::string output;
};

class FanCallback : public App, public ::testing::WithParamInterface<FanCase> {
  protected:
    // Discovery does not run in these tests, so the handle it would have left behind is set by
    // hand, after the base class has reset the fakes.
    void SetUp() override {
        App::SetUp();
        chassis = fake::handle(fake::kChassis1);
    }
};

// The callback under test is named by the case's first word.
int runCallback(const std::string &name) {
    using Callback = int (*)(int, int, int, void *, int, int);
    // SetFanModeSaveWarningReported, for example, begins with SetFanMode and so runs setFanMode.
    // The last branch has no test of its own: a name that matches none of the first three prefixes
    // runs setFanSpeed.
    Callback cb = name.starts_with("GetFanMode")    ? getFanMode
                  : name.starts_with("SetFanMode")  ? setFanMode
                  : name.starts_with("GetFanSpeed") ? getFanSpeed
                                                    : setFanSpeed;
    return cb(kPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
}

// The callback's result must be 0 in every case, so a failure is visible only in the printed line
// and in the calls that follow or stay away.
TEST_P(FanCallback, CallsInOrderAndPrintsOnlyOnNonzeroStatus) {
    const FanCase &c = GetParam();
    c.arrange();
    int result = -1;
    EXPECT_EQ(printed([&] { result = runCallback(c.name); }), c.output);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fake::log(), c.calls) << fake::logText();
}

// The set callbacks begin with this read as well, so it opens the expected list of every fan mode
// case, whether the mode is shown or changed.
const std::string kReadMode = "GetResourceProperty(chassis1, FanMode)";
const std::string kSelector = "GetCtrlVal(5, FAN_MODE_SELECTOR)";
const std::string kReadSpeed = "GetResourceProperty(chassis1, FanUserRpm)";
const std::string kInput = "GetCtrlVal(5, FAN_SPEED_INPUT)";
const std::string kSave = "SaveResourceChanges(chassis1, restart, null)";
std::string modeText(const std::string &text) { return "SetCtrlVal(5, FAN_MODE_TEXT, " + text + ")"; }
std::string display(const std::string &rpm) { return "SetCtrlVal(5, FAN_SPEED_DISPLAY, " + rpm + ")"; }
// Takes the mode as the service numbers it, not the selector's position: selector 0 is written as
// VelSysCfgPxiFanModesAuto and selector 1 as VelSysCfgPxiFanModesSafeManual.
std::string writeMode(int mode) { return "SetResourceProperty(chassis1, FanMode, " + std::to_string(mode) + ")"; }
// The speed is passed as text, so each case spells out the digits it expects and a large unsigned
// value cannot be changed by a conversion on the way.
std::string writeSpeed(const std::string &rpm) { return "SetResourceProperty(chassis1, FanUserRpm, " + rpm + ")"; }
// This and input() set the fake control directly and not through a run-time call, so preparing a
// case adds nothing to the log.
void selector(int value) { fake::runtime().controls[FAN_MODE_SELECTOR].number = value; }
void input(uint32_t value) { fake::runtime().controls[FAN_SPEED_INPUT].number = value; }
// `stores` is separate from `status` because the two are independent: a warning can still deliver
// a value, which the callback must show as well as report.
void modeRead(VelSysCfgStatus status, bool stores, uint32_t value) {
    fake::service().fanMode = {status, stores, value};
}
void speedRead(VelSysCfgStatus status, bool stores, uint32_t value) {
    fake::service().fanSpeed = {status, stores, value};
}

// The get callbacks report the status of their read. The set callbacks report that of the save, so
// a failed read or write before a successful save prints nothing; a rejected selector is the
// exception, as it never gets as far as a save.
INSTANTIATE_TEST_SUITE_P(
    App, FanCallback,
    ::testing::Values(
        FanCase{"GetFanModeAuto",
                [] { modeRead(0, true, VelSysCfgPxiFanModesAuto); },
                {kReadMode, modeText("Fan Mode: Auto")},
                ""},
        FanCase{"GetFanModeSafeManual",
                [] { modeRead(0, true, VelSysCfgPxiFanModesSafeManual); },
                {kReadMode, modeText("Fan Mode: Safe Manual")},
                ""},
        FanCase{"GetFanModeOtherModeChangesNothing", [] { modeRead(0, true, 3); }, {kReadMode}, ""},
        FanCase{"GetFanModeFailedReadKeepsTheText",
                [] { modeRead(kInvalidHandle, false, 0); },
                {kReadMode},
                "Error acquiring fan mode: -2147220479\n"},
        FanCase{"GetFanModeWarningShowsAndReports",
                [] { modeRead(2, true, VelSysCfgPxiFanModesSafeManual); },
                {kReadMode, modeText("Fan Mode: Safe Manual")},
                "Error acquiring fan mode: 2\n"},

        FanCase{"SetFanModeSelectorAutoWritesOne",
                [] { selector(0); },
                {kReadMode, kSelector, writeMode(VelSysCfgPxiFanModesAuto), kSave},
                ""},
        FanCase{"SetFanModeSelectorSafeManualWritesTwo",
                [] { selector(1); },
                {kReadMode, kSelector, writeMode(VelSysCfgPxiFanModesSafeManual), kSave},
                ""},
        FanCase{"SetFanModeSelectorTwoRejected",
                [] { selector(2); },
                {kReadMode, kSelector},
                "Error assigning fan mode: 0\n"},
        FanCase{"SetFanModeSelectorMinusOneRejectedWithTheReadStatus",
                [] {
                    // A selector other than 0 or 1 is rejected before any write or save. The
                    // message then carries the status of the read, the last service call made: the
                    // failure set here, but 0 in the case above, where the read succeeded.
                    selector(-1);
                    modeRead(kInvalidHandle, false, 0);
                },
                {kReadMode, kSelector},
                "Error assigning fan mode: -2147220479\n"},
        FanCase{"SetFanModeFailedReadIsNotReported",
                [] {
                    // The selector is valid, so the mode to write does not depend on the failed
                    // read; the write and the save go ahead and the save's status of 0 replaces
                    // the read's.
                    selector(1);
                    modeRead(kInvalidHandle, false, 0);
                },
                {kReadMode, kSelector, writeMode(VelSysCfgPxiFanModesSafeManual), kSave},
                ""},
        FanCase{"SetFanModeWriteFailsSaveOkPrintsNothing",
                [] {
                    // The save follows even though the write failed, and its success is the status
                    // that counts, so the output stays empty.
                    selector(0);
                    fake::service().setResourceProperty = kInvalidHandle;
                },
                {kReadMode, kSelector, writeMode(VelSysCfgPxiFanModesAuto), kSave},
                ""},
        FanCase{"SetFanModeSaveWarningReported",
                [] {
                    // A positive status from the save is reported just like a negative one: the
                    // test is for nonzero, not for below zero.
                    selector(1);
                    fake::service().saveResourceChanges = 4;
                },
                {kReadMode, kSelector, writeMode(VelSysCfgPxiFanModesSafeManual), kSave},
                "Error assigning fan mode: 4\n"},
        FanCase{"SetFanModeSaveFailureReported",
                [] {
                    selector(0);
                    fake::service().saveResourceChanges = kNotInstalled;
                },
                {kReadMode, kSelector, writeMode(VelSysCfgPxiFanModesAuto), kSave},
                "Error assigning fan mode: -2147220616\n"},

        FanCase{"GetFanSpeedShowsTheReading", [] { speedRead(0, true, 3000); }, {kReadSpeed, display("3000")}, ""},
        FanCase{"GetFanSpeedFailedReadShowsZero",
                [] { speedRead(kInvalidHandle, false, 0); },
                {kReadSpeed, display("0")},
                "Error acquiring fan speed: -2147220479\n"},
        FanCase{"GetFanSpeedWarningShowsAndReports",
                [] { speedRead(9, true, 1500); },
                {kReadSpeed, display("1500")},
                "Error acquiring fan speed: 9\n"},

        FanCase{"SetFanSpeedZeroUnchanged",
                [] { input(0); },
                {kReadSpeed, kInput, display("0"), writeSpeed("0"), kSave},
                ""},
        FanCase{"SetFanSpeedLargestUnchanged",
                [] { input(4294967295u); },
                {kReadSpeed, kInput, display("4294967295"), writeSpeed("4294967295"), kSave},
                ""},
        FanCase{"SetFanSpeedNoInputWritesTheReadingBack",
                [] { fake::runtime().controls[FAN_SPEED_INPUT].present = false; },
                {kReadSpeed, kInput, display("3000"), writeSpeed("3000"), kSave},
                ""},
        FanCase{"SetFanSpeedNoInputNoReadingWrites2200",
                [] {
                    // With neither an input nor a reading, what is left is the callback's own
                    // starting value, 2200. The case above removes only the input, and there the
                    // reading of 3000 is used, so the order is input, then reading, then 2200.
                    fake::runtime().controls[FAN_SPEED_INPUT].present = false;
                    speedRead(kInvalidHandle, false, 0);
                },
                {kReadSpeed, kInput, display("2200"), writeSpeed("2200"), kSave},
                ""},
        FanCase{"SetFanSpeedWriteFailsSaveOkPrintsNothing",
                [] {
                    // The display is set before the write, so it shows 4000 although the service
                    // refuses the value.
                    input(4000);
                    fake::service().setResourceProperty = kOutOfRange;
                },
                {kReadSpeed, kInput, display("4000"), writeSpeed("4000"), kSave},
                ""},
        FanCase{"SetFanSpeedSaveWarningReported",
                [] {
                    input(4000);
                    fake::service().saveResourceChanges = 6;
                },
                {kReadSpeed, kInput, display("4000"), writeSpeed("4000"), kSave},
                "Error assigning fan speed: 6\n"},
        FanCase{"SetFanSpeedSaveFailureReported",
                [] {
                    // The callback sets no limit of its own: 19000 is displayed and written as
                    // entered, and the refusal comes from the save. The list ends there, so the
                    // display is not set back.
                    input(19000);
                    fake::service().saveResourceChanges = kOutOfRange;
                },
                {kReadSpeed, kInput, display("19000"), writeSpeed("19000"), kSave},
                "Error assigning fan speed: -2147220474\n"}),
    CaseName());

}  // namespace
