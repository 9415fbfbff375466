// The simulated system as a description gives it: devices, experts and
// injected faults, before anything runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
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

// A model's values by property number: a few dozen, read on every call
// and written only while a system is built.  They stay sorted by number
// (so that equal tables compare equal whatever order they were filled in)
// and are found through a small open-addressed index of their positions,
// made again at each addition.  A reference from operator[] lasts only
// until the next number is added.
template <class V>
class PropertyTable {
  public:
    using Item = std::pair<int32_t, V>;
    PropertyTable() = default;
    // As a std::map takes a list: of a number given twice, the first stands.
    PropertyTable(std::initializer_list<Item> items) {
        for (const auto &[id, v] : items)
            if (!find(id)) (*this)[id] = v;
    }
    const V *find(int32_t id) const {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = slotOf(id);; i = (i + 1) & mask) {
            const uint16_t at = slots_[i];
            if (at == 0) return nullptr;
            if (items_[at - 1].first == id) return &items_[at - 1].second;
        }
    }
    V &operator[](int32_t id) {
        size_t at = 0;
        while (at < items_.size() && items_[at].first < id) ++at;
        if (at < items_.size() && items_[at].first == id) return items_[at].second;
        // Added last and swapped down into its place: an insertion into the
        // middle makes GCC warn, wrongly, of a text left uninitialised.
        items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(id), std::tuple<>());
        for (size_t i = items_.size() - 1; i > at; --i) std::swap(items_[i], items_[i - 1]);
        reindex();
        return items_[at].second;
    }
    size_t size() const { return items_.size(); }
    bool operator==(const PropertyTable &o) const { return items_ == o.items_; }

  private:
    size_t slotOf(int32_t id) const { return (static_cast<uint32_t>(id) * 0x9E3779B1u) >> shift_; }
    void reindex() {
        // At most half the slots taken, so that a probe ends soon.
        unsigned bits = 3;
        while ((size_t{1} << bits) < 2 * items_.size()) ++bits;
        shift_ = 32 - bits;
        slots_.assign(size_t{1} << bits, 0);
        const size_t mask = slots_.size() - 1;
        for (size_t k = 0; k < items_.size(); ++k) {
            size_t i = slotOf(items_[k].first);
            while (slots_[i]) i = (i + 1) & mask;
            slots_[i] = static_cast<uint16_t>(k + 1);
        }
    }
    std::vector<Item> items_;      // sorted by number, each number once
    std::vector<uint16_t> slots_;  // position in items_ plus one; 0 is a free slot
    unsigned shift_ = 32;
};

// What the resources of one model have in common: their properties, fans
// and sensors.  A system of thousands of alike chassis holds one of these,
// shared, and per chassis only what is its own (name, serial number, ...).
struct DeviceModel {
    PropertyTable<Value> props;
    PropertyTable<std::vector<Value>> indexed;
    FanSpec fans;
    std::vector<SensorSpec> sensors;
    bool operator==(const DeviceModel &) const = default;
};

// The model of a resource that has none of its own: nothing in it.
const std::shared_ptr<const DeviceModel> &emptyDeviceModel();

// A resource as the description gives it.  A system holds thousands, so
// what most share (the PXI expert's name, the model) is held once, and
// what few have (another expert's name, an earlier state key that the key
// does not tell, a reason the fan settings are out of reach, values of
// their own past the first) out of line.
struct DeviceSpec {
    std::string name;      // resource name, unique in the system
    std::string stateKey;  // key of its state file (stateKeyFor)
    bool isChassis = false;

    // The key of the state file, and the key earlier versions gave it, for
    // a resource known by this serial number (or name, without one).
    void setStateKeys(std::string_view serialOrName);
    // The key earlier versions gave it, where the state key does not tell
    // it (legacyStateKeyOf): nullptr when it does.  Empty when there is
    // none: a resource whose state key was set as it is has no earlier key.
    const std::string *ownLegacyStateKey() const;

    // The expert that serves it.
    const std::string &expert() const {
        if (pxiExpert_) return pxiExpertName();
        return rare_ ? rare_->expert : noText();
    }
    void setExpert(std::string_view expert);

    // Non-empty: the chassis's fan settings cannot be read or written, and why.
    const std::string &fanSettingsUnsupported() const { return rare_ ? rare_->fanSettingsUnsupported : noText(); }
    void setFanSettingsUnsupported(std::string why) { rare().fanSettingsUnsupported = std::move(why); }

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
    struct Rare {
        std::string expert;  // one other than the PXI expert
        std::string legacyStateKey;
        std::string fanSettingsUnsupported;
        std::vector<std::pair<int32_t, Value>> own;  // the own values after the first
    };
    static const std::string &noText();
    static const std::string &pxiExpertName();
    Rare &rare() {
        if (!rare_) rare_ = std::make_unique<Rare>();
        return *rare_;
    }

    bool legacyToldByKey_ = false;  // the state key tells the earlier key
    bool pxiExpert_ = false;        // served by the PXI expert, as every chassis is
    // The resource's own values, a few at most, looked through in order: the
    // first in place (a chassis's serial number, often its only one).
    bool hasFirstOwn_ = false;
    int32_t firstOwnId_ = 0;
    Value firstOwn_;
    std::shared_ptr<const DeviceModel> model_ = emptyDeviceModel();
    std::unique_ptr<Rare> rare_;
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
