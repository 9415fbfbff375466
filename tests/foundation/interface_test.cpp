// The shared C interfaces: numbers that the components and outside callers
// rely on, and the export list in the order the loader resolves it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quornrte.h"
#include "velsyscfg.h"

namespace {

// One entry of VELSYSCFG_EXPORTS as plain data. The table keeps the macro's own order, so a row's
// index is its place in the resolution order and the tests can check by position.
struct ExportRow {
    const char *name;
    bool mandatory;
    bool takesVaList;
};

// These four give the words of the list's need and form columns a value, once VANTELO_ROW has
// pasted its prefix onto them. A word without a definition here stays an undeclared identifier, so
// a new kind of export stops the build until it is handled.
#define VANTELO_ROW_MANDATORY                       true
#define VANTELO_ROW_OPTIONAL                        false
#define VANTELO_ROW_FIXED                           false
#define VANTELO_ROW_VALIST                          true
// An entry marked MANDATORY and FIXED becomes {"its name", true, false}, with the comma that parts
// it from the next row. The params and args columns are dropped.
#define VANTELO_ROW(name, need, form, params, args) {#name, VANTELO_ROW_##need, VANTELO_ROW_##form},
const ExportRow kExportList[] = {VELSYSCFG_EXPORTS(VANTELO_ROW)};

// Resolution order of the service's exports, written out by hand.
const char *const kExpectedOrder[] = {
    "VelSysCfgInitializeSession", "VelSysCfgCloseHandle", "VelSysCfgSetRemoteTimeout", "VelSysCfgFindHardware",
    "VelSysCfgFindSystems", "VelSysCfgSelfTestHardware", "VelSysCfgSelfCalibrateHardware", "VelSysCfgResetHardware",
    "VelSysCfgRenameResource", "VelSysCfgGetResourceProperty", "VelSysCfgSetResourcePropertyV",
    "VelSysCfgGetResourceIndexedProperty", "VelSysCfgSaveResourceChanges", "VelSysCfgGetSystemProperty",
    "VelSysCfgSetSystemPropertyV", "VelSysCfgSaveSystemChanges", "VelSysCfgCreateFilter", "VelSysCfgSetFilterPropertyV",
    "VelSysCfgFormat", "VelSysCfgRestart", "VelSysCfgGetAvailableSoftwareComponents",
    "VelSysCfgGetAvailableSoftwareSets", "VelSysCfgGetFilteredSoftwareComponents", "VelSysCfgGetFilteredSoftwareSets",
    "VelSysCfgGetInstalledSoftwareComponents", "VelSysCfgGetInstalledSoftwareSet", "VelSysCfgGetSystemImageAsFolder",
    "VelSysCfgGetSystemImageAsFolder2", "VelSysCfgSetSystemImageFromFolder", "VelSysCfgSetSystemImageFromFolder2",
    "VelSysCfgInstallAll", "VelSysCfgInstallUninstallComponents", "VelSysCfgInstallSoftwareSet",
    "VelSysCfgUninstallAll", "VelSysCfgExportConfiguration", "VelSysCfgImportConfiguration",
    "VelSysCfgGenerateOrbReport", "VelSysCfgCreateComponentsEnum", "VelSysCfgAddComponentToEnum",
    "VelSysCfgFreeDetailedString", "VelSysCfgNextResource", "VelSysCfgNextSystemInfo", "VelSysCfgNextExpertInfo",
    "VelSysCfgNextComponentInfo", "VelSysCfgNextSoftwareSet", "VelSysCfgGetSoftwareSetInfo",
    "VelSysCfgNextDependencyInfo", "VelSysCfgGetStatusDescription", "VelSysCfgTimestampFromValues",
    "VelSysCfgValuesFromTimestamp", "VelSysCfgResetEnumeratorGetCount", "VelSysCfgUpgradeFirmwareFromFile",
    "VelSysCfgUpgradeFirmwareVersion", "VelSysCfgEraseFirmware", "VelSysCfgCheckFirmwareStatus",
    "VelSysCfgInstallStartup",
    // optional
    "VelSysCfgGetSystemExperts", "VelSysCfgCreateSystemImageAsFolder", "VelSysCfgDeleteResource"};

TEST(ExportList, HasTheResolutionOrderWithMandatoryExportsFirst) {
    // Both sizes are asserted, not just expected: the loop uses one index for two arrays and would
    // read past the shorter one if the test went on.
    ASSERT_EQ(std::size(kExportList), std::size(kExpectedOrder));
    ASSERT_EQ(std::size(kExportList), size_t{VELSYSCFG_EXPORT_COUNT});
    for (size_t i = 0; i < std::size(kExportList); ++i) {
        // Failures show the position counted from one, so index 0 is reported as 1.
        SCOPED_TRACE(i + 1);
        // Compares the text; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(kExportList[i].name, kExpectedOrder[i]);
        // Mandatory exports must form an unbroken block at the front. With a count of 56, indexes
        // 0 to 55 must be mandatory and 56 to 58, the three names after "optional", must not.
        EXPECT_EQ(kExportList[i].mandatory, i < VELSYSCFG_MANDATORY_EXPORT_COUNT);
    }
}

// Collects the names in list order and compares the whole vector, so a missing, an extra or a
// reordered va_list export fails alike.
TEST(ExportList, OnlyThePropertySettersTakeAVaList) {
    std::vector<std::string> vaList;
    for (const auto &row : kExportList)
        if (row.takesVaList) vaList.emplace_back(row.name);
    // The parentheses around the vector keep the commas in its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(vaList, (std::vector<std::string>{"VelSysCfgSetResourcePropertyV", "VelSysCfgSetSystemPropertyV",
                                                "VelSysCfgSetFilterPropertyV"}));
}

// The expected values are literals, not taken from the header, because a caller that is already
// compiled has the old numbers built in.
TEST(ServiceHeader, FixedNumbers) {
    struct Case {
        const char *name;
        // Wide enough to keep the sign apart: 0x80004001 as a signed 32-bit status is -2147467263,
        // but as an unsigned constant it would arrive as 2147500033 and fail.
        long long actual, expected;
    } cases[] = {
        {"OK", VelSysCfg_OK, 0},
        {"EndOfEnum", VelSysCfg_EndOfEnum, 1},
        {"NotImplemented", VelSysCfg_NotImplemented, -2147467263},
        {"NullPointer", VelSysCfg_NullPointer, -2147467261},
        {"Unexpected", VelSysCfg_Unexpected, -2147418113},
        {"SysConfigAPINotInstalled", VelSysCfg_SysConfigAPINotInstalled, -2147220616},
        {"BoolFalse", VelSysCfgBoolFalse, 0},
        {"BoolTrue", VelSysCfgBoolTrue, 1},
        {"LocaleDefault", VelSysCfgLocaleDefault, 0},
        {"FilterPropertyProvidesBusType", VelSysCfgFilterPropertyProvidesBusType, 16932864},
        {"BusTypePciPxi", VelSysCfgBusTypePciPxi, 1},
        {"FilterModeMatchValuesAll", VelSysCfgFilterModeMatchValuesAll, 1},
        {"PxiPropertyFanMode", VelSysCfgPxiPropertyFanMode, 185597952},
        {"PxiPropertyFanUserRpm", VelSysCfgPxiPropertyFanUserRpm, 185602048},
        {"PxiFanModesAuto", VelSysCfgPxiFanModesAuto, 1},
        {"PxiFanModesSafeManual", VelSysCfgPxiFanModesSafeManual, 2},
        {"FilterPropertyIsDevice", VelSysCfgFilterPropertyIsDevice, 0x1001000},
        {"ResourcePropertyIsDevice", VelSysCfgResourcePropertyIsDevice, 0x1001000},
        {"IndexedPropertyExpertResourceName", VelSysCfgIndexedPropertyExpertResourceName, 0x101D000},
        {"SystemPropertySystemResourceHandle", VelSysCfgSystemPropertySystemResourceHandle, 0x102801E},
    };
    for (const auto &c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Callers pass pointers to variables of these types, so a changed width would make the two sides
// disagree on how many bytes are read or written.
TEST(ServiceHeader, ValueWidths) {
    EXPECT_EQ(sizeof(VelSysCfgStatus), 4u);
    EXPECT_EQ(sizeof(VelSysCfgBool), 4u);
    EXPECT_EQ(sizeof(VelSysCfgFilterMode), 4u);
    EXPECT_EQ(sizeof(VelSysCfgPxiFanModes), 4u);
    EXPECT_EQ(sizeof(VelSysCfgTimestampUTC), 16u);
    // Measured against a pointer, not a number, so it holds on 32-bit and 64-bit builds.
    EXPECT_EQ(sizeof(VelSysCfgSessionHandle), sizeof(void *));
}

// Each code is checked against its own literal, so a shift in one is not hidden by its neighbours
// shifting too.
TEST(RuntimeHeader, EventAndTypeCodes) {
    EXPECT_EQ(EVENT_COMMIT, 1);
    EXPECT_EQ(EVENT_CLOSE, 11);
    EXPECT_EQ(_UPLibIntType, 4);
    EXPECT_EQ(_UPLibUIntType, 5);
    EXPECT_EQ(_UPLibDoubleType, 7);
    EXPECT_EQ(_UPLibStringType, 8);
    EXPECT_EQ(_UPLibVoidPtrType, 9);
}

}  // namespace
