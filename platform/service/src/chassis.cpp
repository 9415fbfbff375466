// The built-in simulated system: its chassis and the defaults a system
// description starts from.
#include <array>

#include "description.h"

namespace velsyscfg {

const std::shared_ptr<const DeviceModel> &emptyDeviceModel() {
    static const std::shared_ptr<const DeviceModel> empty = std::make_shared<const DeviceModel>();
    return empty;
}

const std::string &DeviceSpec::noText() {
    static const std::string empty;
    return empty;
}

const Value *DeviceSpec::prop(int32_t id) const {
    if (hasFirstOwn_ && firstOwnId_ == id) return &firstOwn_;
    if (rare_)
        for (const auto &[k, v] : rare_->own)
            if (k == id) return &v;
    return model_->props.find(id);
}

std::string DeviceSpec::textProp(int32_t id) const {
    const Value *v = prop(id);
    const std::string *text = v ? std::get_if<std::string>(v) : nullptr;
    return text ? *text : std::string();
}

const std::vector<Value> *DeviceSpec::indexedProp(int32_t id) const { return model_->indexed.find(id); }

void DeviceSpec::setProp(int32_t id, Value v) {
    if (!hasFirstOwn_ || firstOwnId_ == id) {
        hasFirstOwn_ = true;
        firstOwnId_ = id;
        firstOwn_ = std::move(v);
        return;
    }
    for (auto &[k, mine] : rare().own)
        if (k == id) {
            mine = std::move(v);
            return;
        }
    rare_->own.emplace_back(id, std::move(v));
}

const std::string &DeviceSpec::pxiExpertName() {
    static const std::string pxi = VelSysCfgExpertPxi;
    return pxi;
}

void DeviceSpec::setExpert(std::string_view expert) {
    pxiExpert_ = expert == pxiExpertName();
    if (!pxiExpert_)
        rare().expert = expert;
    else if (rare_)
        rare_->expert.clear();
}

namespace {

// The simulated chassis's model, built once and shared by every chassis a
// description does not give fans or sensors of its own.
const std::shared_ptr<const DeviceModel> &simulatedChassisModel() {
    static const std::shared_ptr<const DeviceModel> model = [] {
        auto m = std::make_shared<DeviceModel>();
        m->props = {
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
            {VelSysCfgResourcePropertyNumberOfSlots, int32_t{8}},
            {VelSysCfgResourcePropertyFirmwareRevision, std::string("2.3.1")},
            {VelSysCfgResourcePropertyHardwareRevision, std::string("B")},
            {VelSysCfgResourcePropertySupportsInternalCalibration, int32_t{0}},
            {VelSysCfgResourcePropertySupportsExternalCalibration, int32_t{0}},
            {VelSysCfgResourcePropertySupportsFirmwareUpdate, int32_t{0}},
            {VelSysCfgResourcePropertyNumberOfExperts, int32_t{1}},
            {VelSysCfgPxiPropertyPxiChassisNumber, uint32_t{1}},
        };
        m->fans.count = 3;
        m->fans.names = {"Fan 1 (left)", "Fan 2 (middle)", "Fan 3 (right)"};
        m->fans.minUserRpm = 1200;
        m->fans.maxUserRpm = 4800;
        m->fans.idleRpm = 1000;
        m->fans.fullRpm = 5200;
        m->fans.defaultMode = VelSysCfgPxiFanModesAuto;
        m->fans.defaultUserRpm = 2200;
        m->fans.autoLowCelsius = 30;
        m->fans.autoHighCelsius = 50;
        m->sensors = {
            {"Intake", 27.0, 1.0, 900, 0, 50},
            {"Backplane", 38.0, 2.0, 600, 0, 70},
            {"Exhaust", 34.0, 1.5, 720, 0, 60},
        };
        refreshDerivedProperties(*m);
        return m;
    }();
    return model;
}

}  // namespace

void makeChassis(DeviceSpec &d, std::string_view name, std::string_view serial) {
    d.name = name;
    d.setExpert(VelSysCfgExpertPxi);
    d.isChassis = true;
    d.setStateKeys(serial);
    d.useModel(simulatedChassisModel());
    d.setProp(VelSysCfgResourcePropertySerialNumber, std::string(serial));
}

void refreshDerivedProperties(DeviceModel &m) {
    m.props[VelSysCfgResourcePropertyNumberOfFans] = static_cast<int32_t>(m.fans.count);
    m.props[VelSysCfgResourcePropertyNumberOfTemperatureSensors] = static_cast<int32_t>(m.sensors.size());
    m.props[VelSysCfgPxiPropertyFanUserRpmMinimum] = m.fans.minUserRpm;
    m.props[VelSysCfgPxiPropertyFanUserRpmMaximum] = m.fans.maxUserRpm;
    std::vector<Value> fanNames, tempNames, lower, upper;
    for (uint32_t i = 0; i < m.fans.count; ++i)
        fanNames.emplace_back(i < m.fans.names.size() ? m.fans.names[i] : "Fan " + std::to_string(i + 1));
    for (const auto &s : m.sensors) {
        tempNames.emplace_back(s.name);
        lower.emplace_back(s.lowerCritical);
        upper.emplace_back(s.upperCritical);
    }
    m.indexed[VelSysCfgIndexedPropertyFanName] = std::move(fanNames);
    m.indexed[VelSysCfgIndexedPropertyTemperatureName] = std::move(tempNames);
    m.indexed[VelSysCfgIndexedPropertyTemperatureLowerCritical] = std::move(lower);
    m.indexed[VelSysCfgIndexedPropertyTemperatureUpperCritical] = std::move(upper);
}

namespace {

// What each byte may be in a state key, by its value.
enum KeyByte : unsigned char { kSafe = 1, kHex = 2 };
constexpr std::array<unsigned char, 256> kKeyBytes = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool digit = c >= '0' && c <= '9';
        if (digit || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_') t[c] |= kSafe;
        if (digit || (c >= 'a' && c <= 'f')) t[c] |= kHex;
    }
    return t;
}();
bool is(char c, KeyByte what) { return kKeyBytes[static_cast<unsigned char>(c)] & what; }
bool fileNameSafe(char c) { return is(c, kSafe); }

constexpr std::string_view kKeyPrefix = "resource-";
constexpr size_t kReadableSerial = 40;  // of the serial, in a state key
constexpr size_t kKeyHash = 17;         // '-' and 16 hexadecimal digits

}  // namespace

// The first 40 characters made file-name safe, for people who look into
// the directory, and a hash of the exact serial, which keeps the names of
// serials apart that differ only in case (file systems that ignore case)
// or only in unsafe characters.  The name stays far below the 255 bytes
// file systems allow, with every suffix the store adds.  The hash is
// 64-bit FNV-1a: fixed for good, since it names files already written.
std::string stateKeyFor(std::string_view serialOrName) {
    std::string_view readable = serialOrName.substr(0, kReadableSerial);
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : serialOrName) hash = (hash ^ c) * 1099511628211ull;
    std::string key(kKeyPrefix.size() + readable.size() + kKeyHash, '-');
    char *out = key.data() + kKeyPrefix.size();
    kKeyPrefix.copy(key.data(), kKeyPrefix.size());
    for (char c : readable) *out++ = fileNameSafe(c) ? c : '_';
    static const char kHex[] = "0123456789abcdef";
    for (char *digit = key.data() + key.size(); digit != out + 1; hash >>= 4) *--digit = kHex[hash & 15];
    return key;
}

std::string legacyStateKeyFor(std::string_view serialOrName) {
    std::string key(kKeyPrefix.size() + serialOrName.size(), '_');
    kKeyPrefix.copy(key.data(), kKeyPrefix.size());
    char *out = key.data() + kKeyPrefix.size();
    for (char c : serialOrName) *out++ = fileNameSafe(c) ? c : '_';
    return key;
}

std::string_view legacyStateKeyOf(std::string_view stateKey) {
    const size_t n = stateKey.size();
    // A readable part of the full length may have lost the serial's end.
    if (n < kKeyPrefix.size() + kKeyHash || n - kKeyPrefix.size() - kKeyHash >= kReadableSerial ||
        !stateKey.starts_with(kKeyPrefix) || stateKey[n - kKeyHash] != '-')
        return {};
    const char *const hash = stateKey.data() + n - kKeyHash;
    for (const char *c = stateKey.data() + kKeyPrefix.size(); c != hash; ++c)
        if (!is(*c, kSafe)) return {};
    for (const char *c = hash + 1; c != stateKey.data() + n; ++c)
        if (!is(*c, kHex)) return {};
    return stateKey.substr(0, n - kKeyHash);
}

void DeviceSpec::setStateKeys(std::string_view serialOrName) {
    stateKey = stateKeyFor(serialOrName);
    // A serial short enough to stand whole in its state key gives the key
    // its earlier key too (legacyStateKeyOf); only a longer one is kept.
    legacyToldByKey_ = serialOrName.size() < kReadableSerial;
    if (legacyToldByKey_) {
        if (rare_) rare_->legacyStateKey.clear();
    } else {
        rare().legacyStateKey = legacyStateKeyFor(serialOrName);
    }
}

const std::string *DeviceSpec::ownLegacyStateKey() const {
    if (legacyToldByKey_) return nullptr;
    return rare_ ? &rare_->legacyStateKey : &noText();
}

DeviceModel &DeviceSpec::editModel() {
    // Only a model this resource alone holds is changed in place; it was
    // made non-const, by make_shared<DeviceModel>, below or in makeChassis.
    if (model_.use_count() != 1 || model_ == emptyDeviceModel()) model_ = std::make_shared<DeviceModel>(*model_);
    return const_cast<DeviceModel &>(*model_);
}

SystemSpec defaultSystem(const std::string &name, const std::string &serial, bool simulated) {
    SystemSpec s;
    s.source = simulated ? "the built-in simulated system" : "the built-in system";
    makeChassis(s.devices.emplace_back(), name, serial);
    if (!simulated) s.devices.back().setProp(VelSysCfgResourcePropertyIsSimulated, int32_t{0});
    s.experts = {{VelSysCfgExpertPxi, "PXI Platform Services", "1.0.0"}};
    return s;
}

}  // namespace velsyscfg
