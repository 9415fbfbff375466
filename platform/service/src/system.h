// The running system: its resources with their committed settings, the
// injected faults that fire, and the live readings of a chassis.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "description.h"
#include "state_store.h"

namespace velsyscfg {

// A resource of the system with its committed settings, over its
// description, which the system keeps where the description was read into
// (so that thousands of them are neither moved nor held twice).  `m`
// guards every member that changes after loading, the description's
// included.
struct Device {
    explicit Device(DeviceSpec &s) : spec(s), name(s.name) {
        fanMode = s.fans().defaultMode;
        userRpm = s.fans().defaultUserRpm;
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    DeviceSpec &spec;
    std::mutex m;
    std::string name;  // current resource name, after renames
    int32_t fanMode = VelSysCfgPxiFanModesAuto;
    uint32_t userRpm = 0;
    // What a remote station reported last, in place of the model's values;
    // made at its first report, so a local chassis carries none.
    struct Reported {
        std::optional<std::vector<uint32_t>> fanRpm;
        std::optional<bool> fullSpeed;
    };
    std::unique_ptr<Reported> reported;
    Reported &report() {
        if (!reported) reported = std::make_unique<Reported>();
        return *reported;
    }
};

class System {
  public:
    System(SystemSpec s, std::string stateDir);
    SystemSpec spec;
    StateStore store;
    std::vector<std::shared_ptr<Device>> devices;

    // The injected fault for this operation, if one fires now.
    std::optional<FaultSpec> fault(std::string_view operation, const Device *device,
                                   std::optional<int32_t> property = std::nullopt);
    // Brings the device's committed settings up to date with its state file
    // (caller holds device.m).
    VelSysCfgStatus refresh(Device &device);
    // Whether the property is one the description fixes, the same whatever
    // was saved, so that reading it needs no look at the state file: true
    // for a local resource's described properties; a remote station's are
    // always read afresh.
    bool answeredByDescription(const Device &device, int32_t id) const;
    // Takes the committed settings from the values of a state file.
    void apply(Device &device, const StateMap &values);
    // The time the readings drift by: seconds of the wall clock, so that
    // every process reads the same at the same moment.
    double driftSeconds() const;

  private:
    std::mutex faultMutex_;
    std::vector<uint32_t> fired_;
};

// Live readings of a chassis at the current moment (caller holds device.m).
double temperatureNow(const System &sys, const SensorSpec &s);
bool fullSpeedActive(const System &sys, const Device &d);
uint32_t fanRpmNow(const System &sys, const Device &d, uint32_t fan);
// A resource's property as a getter sees it, committed settings and live
// readings included (caller holds d.m and has refreshed it).
std::optional<Value> liveScalar(System &sys, Device &d, int32_t id);
// The same without a copy: the description's own value, or `scratch`
// holding the one computed now; nullptr when there is no such property.
const Value *liveScalarIn(System &sys, Device &d, int32_t id, Value &scratch);
// One value of an indexed property, the others left uncomputed: false when
// there is no such property, else the number of values in `count` and, when
// `index` is below it, the value in `item` (else nullptr).
bool liveIndexedAt(System &sys, Device &d, int32_t id, uint32_t index, size_t &count, const Value *&item,
                   Value &scratch);

}  // namespace velsyscfg
