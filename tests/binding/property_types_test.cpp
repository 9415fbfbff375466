// Both property type tables, transcribed by number, against the lookups;
// every other identifier of the property number space gives -1.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "property_types.h"
#include "quornrte.h"
#include "velsyscfg.h"

using velsyscfg::GetUPTypeFromPropertyIdForResourceOrFilter;
using velsyscfg::GetUPTypeFromPropertyIdForSystem;

namespace {

// The codes are plain numbers, not the run-time's constants. NamedIdentifiers ties the two
// together: 0x1032000 stands under code 4 here and is expected there to give _UPLibIntType.
struct TypeGroup {
    int code;
    std::vector<int32_t> identifiers;
};

// An identifier may stand in one group only, as flatten fails on a repeat. The groups hold 45, 30,
// 9, 39 and 5 identifiers, which makes the 128 the test expects; adding a property means changing
// that number too.
const TypeGroup resourceOrFilterTable[] = {
    {4, {0x1001000, 0x1002000, 0x1008000, 0x1009000, 0x100B000, 0x100C000, 0x1010000, 0x1014000, 0x101C000,
         0x1020000, 0x1023000, 0x1024000, 0x1026000, 0x1028000, 0x1030000, 0x1031000, 0x1032000, 0x1035000,
         0x1036000, 0x1039000, 0x104A000, 0x104C000, 0x1058000, 0x105B000, 0x1061000, 0x1064000, 0x1069000,
         0x106B000, 0x107B000, 0x107E000, 0x1084000, 0x109D000, 0x109F000, 0xD102000, 0xD105000, 0xD10F000,
         0xD111000, 0xD11A000, 0xD126000, 0xD12C000, 0xD13E000, 0xD155000, 0xD15E000, 0xD15F000, 0xD160000}},
    {5, {0x1003000, 0x1005000, 0x1018000, 0x1019000, 0x101A000, 0x101B000, 0x103A000, 0x1059000, 0x105A000, 0x1063000,
         0x107D000, 0x1080000, 0x1082000, 0x108D000, 0x10A1000, 0x10A2000, 0xD118000, 0xD11B000, 0xD12E000, 0xD12F000,
         0xD131000, 0xD132000, 0xD133000, 0xD134000, 0xD138000, 0xD139000, 0xD13A000, 0xD13B000, 0xD13F000, 0xD156000}},
    {7, {0x1012000, 0x1016000, 0x102E000, 0x105D000, 0x105E000, 0x105F000, 0x1060000, 0x1066000, 0x1067000}},
    {8, {0x1004000, 0x1006000, 0x1007000, 0x100A000, 0x101D000, 0x101E000, 0x101F000, 0x1025000, 0x1027000, 0x102C000,
         0x102D000, 0x102F000, 0x1033000, 0x103C000, 0x104B000, 0x104D000, 0x105C000, 0x1062000, 0x1065000, 0x106D000,
         0x106E000, 0x1075000, 0x107C000, 0x107F000, 0x1083000, 0x10A0000, 0xD104000, 0xD107000, 0xD109000, 0xD10A000,
         0xD10B000, 0xD12D000, 0xD137000, 0xD13C000, 0xD140000, 0xD141000, 0xD142000, 0xD147000, 0xD14E000}},
    {9, {0x1011000, 0x1015000, 0x1017000, 0x1051000, 0xD11F000}},
};

// The groups hold 4, 1, 7, 14 and 1 identifiers, 27 in all. Numbers such as 0x1028009 lie off the
// 0x1000 grid, which is why identifier_space needs its second loop.
const TypeGroup systemTable[] = {
    {4, {0x1028009, 0x102800A, 0x1028011, 0x1028012}},
    {5, {0x102801D}},
    {7, {0xD122000, 0xD123000, 0xD150000, 0xD151000, 0xD152000, 0xD153000, 0xD154000}},
    {8,
     {0x1028003, 0x1028006, 0x1028007, 0x1028008, 0x1028019, 0x102801B, 0x102801C, 0x102801F, 0x104F000, 0x1050000,
      0xD159000, 0xD15A000, 0xD15B000, 0xD15C000}},
    {9, {0x102801E}},
};

// Taking the array by reference lets N be deduced, so the range loop knows its length. emplace
// does not overwrite: a repeated identifier records a failure and keeps its first code.
template <size_t N>
std::map<int32_t, int> flatten(const TypeGroup (&table)[N]) {
    std::map<int32_t, int> codes;
    for (const TypeGroup &group : table)
        for (int32_t id : group.identifiers) EXPECT_TRUE(codes.emplace(id, group.code).second) << std::hex << id;
    return codes;
}

// The identifiers of the service: a 0x1000 grid from 0x1000000 to
// 0xDFFF000, and the system properties' low numbers under 0x1028000.
std::vector<int32_t> identifier_space() {
    std::vector<int32_t> ids;
    // The end is exclusive, so the last value is 0xDFFF000, and the loop adds 0xD000 identifiers
    // (53248).
    for (int32_t id = 0x1000000; id < 0xE000000; id += 0x1000) ids.push_back(id);
    // Starts at 1 because 0x1028000 itself is already on the grid, and ends at 0x10280FF.
    for (int32_t id = 0x1028001; id < 0x1028100; ++id) ids.push_back(id);
    // Values outside both ranges, with the two ends of the type, where arithmetic on the
    // identifier inside a lookup could overflow or wrap.
    ids.insert(ids.end(), {0, -1, 1, INT32_MIN, INT32_MAX});
    return ids;
}

struct TableCase {
    const char *name;
    std::map<int32_t, int> codes;
    // Stated apart from the table, so an identifier lost from the transcription also shows as a
    // wrong count.
    size_t size;
    int (*lookup)(int32_t);
};

TEST(PropertyTypes, BothTablesInFullAndNothingElse) {
    const TableCase tables[] = {
        {"resource and filter", flatten(resourceOrFilterTable), 128, GetUPTypeFromPropertyIdForResourceOrFilter},
        {"system", flatten(systemTable), 27, GetUPTypeFromPropertyIdForSystem},
    };
    for (const TableCase &table : tables) {
        SCOPED_TRACE(table.name);
        EXPECT_EQ(table.codes.size(), table.size);
        for (int32_t id : identifier_space()) {
            auto found = table.codes.find(id);
            // An identifier missing from the table must give -1, so both wrong codes and surplus
            // entries in a lookup are found. For example 0x1026000 gives 4 from the resource table
            // and -1 from the system table, while 0x1028009 gives the reverse.
            int expected = found == table.codes.end() ? -1 : found->second;
            EXPECT_EQ(table.lookup(id), expected) << std::hex << "0x" << id;
        }
    }
}

// Named cases: shared numbers of different enumerations, the unnamed
// identifier, and the expert properties the fan control writes.
TEST(PropertyTypes, NamedIdentifiers) {
    // These rows use the header's names, so they also fail if an enumerator's number changes while
    // the tables stay as they are. The rows with -1 include properties that the other lookup
    // knows, such as the host name asked of the resource lookup.
    struct Case {
        int32_t id;
        int (*lookup)(int32_t);
        int code;
    } cases[] = {
        {VelSysCfgFilterPropertyProvidesBusType, GetUPTypeFromPropertyIdForResourceOrFilter, _UPLibIntType},
        {VelSysCfgFilterPropertyResourceName, GetUPTypeFromPropertyIdForResourceOrFilter, _UPLibStringType},
        {VelSysCfgIndexedPropertyExpertResourceName, GetUPTypeFromPropertyIdForResourceOrFilter, _UPLibStringType},
        {VelSysCfgResourcePropertyCurrentTime, GetUPTypeFromPropertyIdForResourceOrFilter, _UPLibVoidPtrType},
        {VelSysCfgResourcePropertyTcpMacAddress, GetUPTypeFromPropertyIdForResourceOrFilter, _UPLibStringType},
        {0x1032000, GetUPTypeFromPropertyIdForResourceOrFilter, _UPLibIntType},
        {VelSysCfgPxiPropertyPxiChassisNumber, GetUPTypeFromPropertyIdForResourceOrFilter, -1},
        {VelSysCfgPxiPropertyFanMode, GetUPTypeFromPropertyIdForResourceOrFilter, -1},
        {VelSysCfgPxiPropertyFanUserRpm, GetUPTypeFromPropertyIdForResourceOrFilter, -1},
        {VelSysCfgSystemPropertyHostname, GetUPTypeFromPropertyIdForResourceOrFilter, -1},
        {VelSysCfgSystemPropertySystemResourceHandle, GetUPTypeFromPropertyIdForSystem, _UPLibVoidPtrType},
        {VelSysCfgSystemPropertyMemoryPhysTotal, GetUPTypeFromPropertyIdForSystem, _UPLibDoubleType},
        {VelSysCfgResourcePropertyIsDevice, GetUPTypeFromPropertyIdForSystem, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.lookup(c.id), c.code) << std::hex << "0x" << c.id;
}

}  // namespace
