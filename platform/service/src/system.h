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

// A resource of the system with its committed settings.  `m` guards every
// member that changes after loading.
struct Device {
    DeviceSpec spec;
    std::mutex m;
    std::string name;  // current resource name, after renames
    int32_t fanMode = VelSysCfgPxiFanModesAuto;
    uint32_t userRpm = 0;
    // What a remote station reported last, in place of the model's values.
    std::optional<std::vector<uint32_t>> reportedFanRpm;
    std::optional<bool> reportedFullSpeed;
};

class System {
public:
    System(SystemSpec s, std::string stateDir);
    SystemSpec spec;
    StateStore store;
    std::vector<std::shared_ptr<Device>> devices;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // The injected fault for this operation, if one fires now.
    std::optional<FaultSpec> fault(std::string_view operation, const Device *device,
                                   std::optional<int32_t> property = std::nullopt);
    // Brings the device's committed settings up to date with its state file
    // (caller holds device.m).
    VelSysCfgStatus refresh(Device &device);
    // Takes the committed settings from the values of a state file.
    void apply(Device &device, const StateMap &values);
    double secondsSinceStart() const;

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
std::optional<std::vector<Value>> liveIndexed(System &sys, Device &d, int32_t id);

}  // namespace velsyscfg
