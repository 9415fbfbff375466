// The built-in simulated system: its chassis and the defaults a system
// description starts from.
#include "description.h"

namespace velsyscfg {

DeviceSpec makeChassis(const std::string &name, const std::string &serial) {
    DeviceSpec d;
    d.name = name;
    d.expert = "vel-pxi";
    d.isChassis = true;
    d.stateKey = stateKeyFor(serial);
    d.legacyStateKey = legacyStateKeyFor(serial);
    d.props = {
        {VelSysCfgResourcePropertyIsDevice, int32_t{1}},
        {VelSysCfgResourcePropertyIsChassis, int32_t{1}},
        {VelSysCfgResourcePropertyIsPresent, int32_t{1}},
        {VelSysCfgResourcePropertyIsSimulated, int32_t{1}},
        {VelSysCfgResourcePropertyIsVelProduct, int32_t{1}},
        {VelSysCfgResourcePropertyHasDriver, int32_t{1}},
        {VelSysCfgResourcePropertyConnectsToBusType, int32_t{VelSysCfgBusTypeBuiltIn}},
        {VelSysCfgResourcePropertyProvidesBusType, int32_t{VelSysCfgBusTypePciPxi}},
        {VelSysCfgResourcePropertyProvidesLinkName, std::string("PXI System")},
        {VelSysCfgResourcePropertyVendorId, uint32_t{0x5EED}},
        {VelSysCfgResourcePropertyVendorName, std::string("Simulated Instruments Co.")},
        {VelSysCfgResourcePropertyProductId, uint32_t{0x0C08}},
        {VelSysCfgResourcePropertyProductName, std::string("SIM-PXC8 8-Slot PXI Chassis (simulated)")},
        {VelSysCfgResourcePropertySerialNumber, serial},
        {VelSysCfgResourcePropertyNumberOfSlots, int32_t{8}},
        {VelSysCfgResourcePropertyFirmwareRevision, std::string("2.3.1")},
        {VelSysCfgResourcePropertyHardwareRevision, std::string("B")},
        {VelSysCfgResourcePropertySupportsInternalCalibration, int32_t{0}},
        {VelSysCfgResourcePropertySupportsExternalCalibration, int32_t{0}},
        {VelSysCfgResourcePropertySupportsFirmwareUpdate, int32_t{0}},
        {VelSysCfgResourcePropertyNumberOfExperts, int32_t{1}},
        {VelSysCfgPxiPropertyPxiChassisNumber, uint32_t{1}},
    };
    d.fans.count = 3;
    d.fans.names = {"Fan 1 (left)", "Fan 2 (middle)", "Fan 3 (right)"};
    d.fans.minUserRpm = 1200;
    d.fans.maxUserRpm = 4800;
    d.fans.idleRpm = 1000;
    d.fans.fullRpm = 5200;
    d.fans.defaultMode = VelSysCfgPxiFanModesAuto;
    d.fans.defaultUserRpm = 2200;
    d.fans.autoLowCelsius = 30;
    d.fans.autoHighCelsius = 50;
    d.sensors = {
        {"Intake", 27.0, 1.0, 900, 0, 50},
        {"Backplane", 38.0, 2.0, 600, 0, 70},
        {"Exhaust", 34.0, 1.5, 720, 0, 60},
    };
    refreshDerivedProperties(d);
    return d;
}

void refreshDerivedProperties(DeviceSpec &d) {
    if (!d.isChassis) return;
    d.props[VelSysCfgResourcePropertyNumberOfFans] = static_cast<int32_t>(d.fans.count);
    d.props[VelSysCfgResourcePropertyNumberOfTemperatureSensors] = static_cast<int32_t>(d.sensors.size());
    d.props[VelSysCfgPxiPropertyFanUserRpmMinimum] = d.fans.minUserRpm;
    d.props[VelSysCfgPxiPropertyFanUserRpmMaximum] = d.fans.maxUserRpm;
    auto &fanNames = d.indexed[VelSysCfgIndexedPropertyFanName];
    auto &tempNames = d.indexed[VelSysCfgIndexedPropertyTemperatureName];
    auto &lower = d.indexed[VelSysCfgIndexedPropertyTemperatureLowerCritical];
    auto &upper = d.indexed[VelSysCfgIndexedPropertyTemperatureUpperCritical];
    fanNames.clear(), tempNames.clear(), lower.clear(), upper.clear();
    for (uint32_t i = 0; i < d.fans.count; ++i)
        fanNames.emplace_back(i < d.fans.names.size() ? d.fans.names[i] : "Fan " + std::to_string(i + 1));
    for (const auto &s : d.sensors) {
        tempNames.emplace_back(s.name);
        lower.emplace_back(s.lowerCritical);
        upper.emplace_back(s.upperCritical);
    }
}

namespace {

bool fileNameSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// The first 40 characters made file-name safe, for people who look into
// the directory, and a hash of the exact serial, which keeps the names of
// serials apart that differ only in case (file systems that ignore case)
// or only in unsafe characters.  The name stays far below the 255 bytes
// file systems allow, with every suffix the store adds.  The hash is
// 64-bit FNV-1a: fixed for good, since it names files already written.
std::string stateKeyFor(std::string_view serialOrName) {
    std::string readable;
    for (char c : serialOrName.substr(0, 40)) readable += fileNameSafe(c) ? c : '_';
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : serialOrName) hash = (hash ^ c) * 1099511628211ull;
    static const char kHex[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<size_t>(i)] = kHex[hash & 15];
    return "resource-" + readable + "-" + hex;
}

std::string legacyStateKeyFor(std::string_view serialOrName) {
    std::string key;
    for (char c : serialOrName) key += fileNameSafe(c) ? c : '_';
    return "resource-" + key;
}

SystemSpec defaultSystem() {
    SystemSpec s;
    s.source = "the built-in simulated system";
    s.devices.push_back(makeChassis("PXIChassis1", "SIM8C-0001"));
    s.experts = {{"vel-pxi", "PXI Platform Services", "1.0.0"}};
    return s;
}

}  // namespace velsyscfg
