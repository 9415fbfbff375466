// The running system: its resources with their committed settings, and the
// fan and temperature model of a chassis.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>

#include "status.h"
#include "system.h"

namespace velsyscfg {

namespace {

// The resources of a system in one allocation, each over its description
// where the description was read into: one block for thousands, shared by
// every handle to any of them.
class DeviceBlock {
  public:
    explicit DeviceBlock(std::vector<DeviceSpec> specs)
        : specs_(std::move(specs)), storage_(std::make_unique_for_overwrite<Storage[]>(specs_.size())) {
        try {
            for (; built_ < specs_.size(); ++built_) new (&storage_[built_]) Device(specs_[built_]);
        } catch (...) {
            destroy();
            throw;
        }
    }
    DeviceBlock(const DeviceBlock &) = delete;
    DeviceBlock &operator=(const DeviceBlock &) = delete;
    ~DeviceBlock() { destroy(); }
    Device &at(size_t i) { return *std::launder(reinterpret_cast<Device *>(&storage_[i])); }
    size_t size() const { return specs_.size(); }

  private:
    void destroy() {
        while (built_) at(--built_).~Device();
    }
    struct Storage {
        alignas(Device) unsigned char bytes[sizeof(Device)];
    };
    std::vector<DeviceSpec> specs_;  // never resized: the devices refer to its entries
    std::unique_ptr<Storage[]> storage_;
    size_t built_ = 0;
};

}  // namespace

System::System(SystemSpec s, std::string stateDir)
    : spec(std::move(s)), store(std::move(stateDir)), fired_(spec.faults.size(), 0) {
    // The store asks a key's earlier name only once it uses the key, and
    // most keys tell it themselves; only the others are told now.
    store.legacyKeyOf = [](std::string_view key) { return std::string(legacyStateKeyOf(key)); };
    for (const DeviceSpec &d : spec.devices)
        if (const std::string *legacy = d.ownLegacyStateKey(); legacy && *legacy != legacyStateKeyOf(d.stateKey))
            store.addLegacyKey(d.stateKey, *legacy);
    // The resources take their descriptions over, and the description
    // keeps no second set of them.
    auto block = std::make_shared<DeviceBlock>(std::move(spec.devices));
    spec.devices.clear();
    devices.reserve(block->size());
    for (size_t i = 0; i < block->size(); ++i) devices.emplace_back(block, &block->at(i));
}

std::optional<FaultSpec> System::fault(std::string_view operation, const Device *device,
                                       std::optional<int32_t> property) {
    if (spec.faults.empty()) return std::nullopt;  // the usual case, fixed at start: no lock shared by every call
    std::lock_guard lock(faultMutex_);
    for (size_t i = 0; i < spec.faults.size(); ++i) {
        const auto &f = spec.faults[i];
        if (f.operation != operation) continue;
        if (!f.resource.empty() && (!device || device->spec.name != f.resource)) continue;
        if (f.property && f.property != property) continue;
        if (f.times && fired_[i] >= *f.times) continue;
        ++fired_[i];
        return f;
    }
    return std::nullopt;
}

double System::driftSeconds() const {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

VelSysCfgStatus System::refresh(Device &d) {
    StateMap values;
    bool changed = false;
    VelSysCfgStatus st = store.read(d.spec.stateKey, values, changed);
    if (st < 0 || !changed) return st;
    apply(d, values);
    return store.backend ? store.backend->refreshReadings(d) : VelSysCfg_OK;
}

bool System::answeredByDescription(const Device &d, int32_t id) const {
    switch (id) {
    // Answered from the settings or the readings, whatever a description
    // may hold under the same number (a filter's resource name among them).
    case VelSysCfgIndexedPropertyExpertResourceName:
    case VelSysCfgIndexedPropertyExpertUserAlias:
    case VelSysCfgIndexedPropertyFanReading:
    case VelSysCfgIndexedPropertyTemperatureReading:
    case VelSysCfgPxiPropertyFanMode:
    case VelSysCfgPxiPropertyFanUserRpm:
    case VelSysCfgPxiPropertyFanFullSpeedActive:
        return false;
    default:
        return !store.backend && d.spec.prop(id) != nullptr;
    }
}

void System::apply(Device &d, const StateMap &values) {
    // A value the file does not hold, or one this chassis cannot take (its
    // limits may have changed since it was saved), falls back to the default.
    // Nothing saved, the usual case in a large system: no key to look up.
    auto number = [&](const char *key) -> const int64_t * {
        auto it = values.empty() ? values.end() : values.find(key);
        return it == values.end() ? nullptr : std::get_if<int64_t>(&it->second);
    };
    auto it = values.empty() ? values.end() : values.find("name");
    auto *name = it == values.end() ? nullptr : std::get_if<std::string>(&it->second);
    // A name that breaks the rule of names (an earlier version's import let
    // some through) is not shown: the description's name stands in.
    d.name = name && textProblem(*name) == TextProblem::None ? *name : d.spec.name;
    if (name && d.name != *name)
        store.log(store.pathFor(d.spec.stateKey) + ": the name holds a control character or is too long; using " +
                  d.spec.name);
    d.fanMode = d.spec.fans().defaultMode;
    d.userRpm = d.spec.fans().defaultUserRpm;
    if (!d.spec.isChassis) return;
    if (const int64_t *m = number("fan_mode")) {
        if (*m == VelSysCfgPxiFanModesAuto || *m == VelSysCfgPxiFanModesSafeManual)
            d.fanMode = static_cast<int32_t>(*m);
        else
            store.log(store.pathFor(d.spec.stateKey) + ": fan_mode " + std::to_string(*m) +
                      " is not a fan mode; using the default");
    }
    if (const int64_t *r = number("fan_user_rpm")) {
        if (*r >= d.spec.fans().minUserRpm && *r <= d.spec.fans().maxUserRpm)
            d.userRpm = static_cast<uint32_t>(*r);
        else
            store.log(store.pathFor(d.spec.stateKey) + ": fan_user_rpm " + std::to_string(*r) +
                      " is outside this chassis's limits; using the default");
    }
}

// Each sensor drifts slowly around its mean, so that readings change over
// time the way a real chassis's do, without any thread driving them.
double temperatureNow(const System &sys, const SensorSpec &s) {
    double phase = 2 * std::numbers::pi * std::fmod(sys.driftSeconds(), s.periodSeconds) / s.periodSeconds;
    return s.celsius + s.swing * std::sin(phase);
}

bool fullSpeedActive(const System &sys, const Device &d) {
    if (d.reported && d.reported->fullSpeed) return *d.reported->fullSpeed;
    for (const auto &s : d.spec.sensors())
        if (temperatureNow(sys, s) > s.upperCritical) return true;
    return false;
}

uint32_t fanRpmNow(const System &sys, const Device &d, uint32_t fan) {
    if (d.reported && d.reported->fanRpm) return fan < d.reported->fanRpm->size() ? (*d.reported->fanRpm)[fan] : 0;
    const FanSpec &f = d.spec.fans();
    if (fan < f.stalled.size() && f.stalled[fan]) return 0;
    // The safe path, in either mode: a sensor past its limit means full speed.
    if (fullSpeedActive(sys, d)) return f.fullRpm;
    if (d.fanMode == VelSysCfgPxiFanModesSafeManual) return d.userRpm;
    double hottest = -1e9;
    for (const auto &s : d.spec.sensors()) hottest = std::max(hottest, temperatureNow(sys, s));
    double share = std::clamp((hottest - f.autoLowCelsius) / (f.autoHighCelsius - f.autoLowCelsius), 0.0, 1.0);
    if (d.spec.sensors().empty()) share = 1.0;  // nothing to follow: cool as hard as possible
    return static_cast<uint32_t>(std::lround(f.idleRpm + share * (double(f.fullRpm) - f.idleRpm)));
}

// The getters store straight from the description or from one value
// computed now, so a read copies no text and no list.
const Value *liveScalarIn(System &sys, Device &d, int32_t id, Value &scratch) {
    if (d.spec.isChassis) {
        bool settings = d.spec.fanSettingsUnsupported().empty();
        switch (id) {
        case VelSysCfgPxiPropertyFanMode:
            return settings ? &(scratch = d.fanMode) : nullptr;
        case VelSysCfgPxiPropertyFanUserRpm:
            return settings ? &(scratch = d.userRpm) : nullptr;
        case VelSysCfgPxiPropertyFanFullSpeedActive:
            return &(scratch = int32_t{fullSpeedActive(sys, d)});
        default:
            break;
        }
    }
    if (id == VelSysCfgFilterPropertySupportsCalibration) {
        auto flag = [&](int32_t p) {
            const Value *v = d.spec.prop(p);
            return v && *v == Value(int32_t{1});
        };
        return &(scratch = int32_t{flag(VelSysCfgResourcePropertySupportsInternalCalibration) ||
                                   flag(VelSysCfgResourcePropertySupportsExternalCalibration)});
    }
    return d.spec.prop(id);
}

std::optional<Value> liveScalar(System &sys, Device &d, int32_t id) {
    Value scratch;
    const Value *v = liveScalarIn(sys, d, id, scratch);
    return v ? std::optional<Value>(*v) : std::nullopt;
}

bool liveIndexedAt(System &sys, Device &d, int32_t id, uint32_t index, size_t &count, const Value *&item,
                   Value &scratch) {
    item = nullptr;
    auto one = [&](const std::string &text) {
        count = 1;
        if (index == 0) item = &(scratch = text);
        return true;
    };
    switch (id) {
    case VelSysCfgIndexedPropertyExpertResourceName:
    case VelSysCfgIndexedPropertyExpertUserAlias:
        return one(d.name);
    case VelSysCfgIndexedPropertyExpertName:
        return one(d.spec.expert());
    default:
        break;
    }
    if (d.spec.isChassis && id == VelSysCfgIndexedPropertyFanReading) {
        count = d.spec.fans().count;
        if (index < count) item = &(scratch = fanRpmNow(sys, d, index));
        return true;
    }
    if (d.spec.isChassis && id == VelSysCfgIndexedPropertyTemperatureReading) {
        count = d.spec.sensors().size();
        if (index < count) item = &(scratch = temperatureNow(sys, d.spec.sensors()[index]));
        return true;
    }
    const std::vector<Value> *list = d.spec.indexedProp(id);
    if (!list) return false;
    count = list->size();
    if (index < count) item = &(*list)[index];
    return true;
}

}  // namespace velsyscfg
