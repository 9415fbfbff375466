// The simulated system as a description gives it: devices, experts and
// injected faults, before anything runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value.h"
#include "vantelo/bounded_input.hpp"

namespace velsyscfg {

struct FanSpec {
    uint32_t count = 0;
    std::vector<std::string> names;
    uint32_t minUserRpm = 0, maxUserRpm = 0, fullRpm = 0, idleRpm = 0;
    int32_t defaultMode = VelSysCfgPxiFanModesAuto;
    uint32_t defaultUserRpm = 0;
    double autoLowCelsius = 30, autoHighCelsius = 50;
    std::vector<bool> stalled;  // by fan: turns at 0 RPM whatever it is asked
    bool operator==(const FanSpec &) const = default;
};

struct SensorSpec {
    std::string name;
    double celsius = 25, swing = 0, periodSeconds = 600;
    double lowerCritical = 0, upperCritical = 70;
    bool operator==(const SensorSpec &) const = default;
};

// What the resources of one model have in common: their properties, fans
// and sensors.  A system of thousands of alike chassis holds one of these,
// shared, and per chassis only what is its own (name, serial number, ...).
struct DeviceModel {
    std::map<int32_t, Value> props;
    std::map<int32_t, std::vector<Value>> indexed;
    FanSpec fans;
    std::vector<SensorSpec> sensors;
    bool operator==(const DeviceModel &) const = default;
};

// The model of a resource that has none of its own: nothing in it.
const std::shared_ptr<const DeviceModel> &emptyDeviceModel();

struct DeviceSpec {
    std::string name;            // resource name, unique in the system
    std::string expert;          // the expert that serves it
    std::string stateKey;        // key of its state file (stateKeyFor)
    std::string legacyStateKey;  // the key earlier versions gave it
    bool isChassis = false;
    // Non-empty: the chassis's fan settings cannot be read or written, and why.
    std::string fanSettingsUnsupported;

    // A property: the resource's own value, else its model's; null when it
    // has neither.
    const Value *prop(int32_t id) const;
    // The text property, or an empty text when there is none.
    std::string textProp(int32_t id) const;
    const std::vector<Value> *indexedProp(int32_t id) const;
    // Gives the resource a value of its own, over its model's.
    void setProp(int32_t id, Value v);
    const FanSpec &fans() const { return model_->fans; }
    const std::vector<SensorSpec> &sensors() const { return model_->sensors; }
    const std::shared_ptr<const DeviceModel> &model() const { return model_; }
    void useModel(std::shared_ptr<const DeviceModel> m) { model_ = std::move(m); }
    // The model to change: the resource's own, copied first while it is
    // shared with others (caller holds what guards the resource).
    DeviceModel &editModel();

  private:
    std::shared_ptr<const DeviceModel> model_ = emptyDeviceModel();
    // The resource's own values, a few at most, looked through in order: the
    // first in place (a chassis's serial number, often its only one).
    std::optional<std::pair<int32_t, Value>> firstOwn_;
    std::vector<std::pair<int32_t, Value>> own_;
};

struct ExpertSpec {
    std::string name, displayName, version;
};

struct FaultSpec {
    std::string operation;            // export name
    std::string resource;             // empty: any resource, or an operation without one
    std::optional<int32_t> property;  // only this property
    VelSysCfgStatus status = VelSysCfg_InjectedFault;
    bool performs = false;          // the operation still takes effect
    std::optional<uint32_t> times;  // fires this many times, then never again
};

struct SystemSpec {
    std::string source;  // "the built-in simulated system" or the description's path
    std::vector<DeviceSpec> devices;
    std::vector<ExpertSpec> experts;
    std::vector<FaultSpec> faults;
};

// The built-in system: one chassis of this name and serial number, which
// says whether it is simulated.
SystemSpec defaultSystem(const std::string &name, const std::string &serial, bool simulated);
// Parses a system description; on failure the message names the source,
// line, column and problem.
bool parseSystemDescription(std::string_view text, const std::string &source, SystemSpec &out, std::string &error);
VelSysCfgStatus loadSystemDescription(const std::string &path, SystemSpec &out);

// Makes `d`, a new device, a chassis with the defaults of the simulated
// chassis, whose model it shares; the system description overrides what it
// names.
void makeChassis(DeviceSpec &d, std::string_view name, std::string_view serial);
// The properties a chassis model takes from its fans and sensors.
void refreshDerivedProperties(DeviceModel &m);
// The key of a resource's state file: a readable part and a hash of the
// exact serial.  Earlier versions used the serial alone made file-name safe
// (legacyStateKeyFor), which such files are still read by.
std::string stateKeyFor(std::string_view serialOrName);
std::string legacyStateKeyFor(std::string_view serialOrName);
// The earlier key within a state key, where it tells it: a serial of fewer
// than 40 characters is kept whole in its state key (made file-name safe as
// legacyStateKeyFor makes it), so its earlier key is the state key without
// the hash.  Empty for a longer serial and for a key stateKeyFor did not make.
std::string_view legacyStateKeyOf(std::string_view stateKey);

// System descriptions and imported configurations.
inline constexpr size_t kMaxDescriptionBytes = vantelo::kMaxInputFileBytes;

}  // namespace velsyscfg
