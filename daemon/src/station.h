// The station's chassis as the daemon sees them: one session with the
// system-configuration service through the binding layer's protected entry
// points, the chassis it finds, their readings and their two settings.
//
// The binding layer and the run-time's error reports are made for one
// caller at a time, so every call here runs under one mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service.h"
#include "velsyscfg.h"

namespace velsyscfgd {

// A fan's and a temperature sensor's readings, as the command-line tool
// has them.
using FanState = cli::FanReading;
using TemperatureState = cli::TemperatureReading;

struct ChassisState {
    std::string id;  // the URL segment, from the serial number
    std::string name;
    std::string manufacturer;
    std::string model;
    std::string serial;
    bool simulated = false;
    int32_t fanMode = 0;  // VelSysCfgPxiFanModes
    uint32_t userRpm = 0;
    uint32_t minRpm = 0;
    uint32_t maxRpm = 0;
    bool fullSpeed = false;
    std::vector<FanState> fans;
    std::vector<TemperatureState> temperatures;
};

// A failed service call: the status and the service's description of it.
struct ServiceFailure {
    VelSysCfgStatus status = 0;
    std::string message;
};

// What to change on one chassis; unset members stay as they are.
struct ChassisChange {
    std::optional<int32_t> fanMode;
    std::optional<uint32_t> userRpm;
    bool empty() const { return !fanMode && !userRpm; }
};

// The URL segment for each serial number: the characters a URL path keeps
// as they are, everything else '_', and a suffix where two would meet.
std::vector<std::string> chassis_ids(const std::vector<std::string> &serials);

class Station {
  public:
    Station() = default;
    ~Station();
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    // Every chassis with fresh readings.  Opens the session on first use and
    // again after a failure, so a service that comes back is served again.
    std::vector<ChassisState> read();

    // Writes what `change` names and saves it at once: all of it or none.
    // The service checks the values; its refusal comes back as thrown
    // ServiceFailure, as does any other failure.
    void apply(const std::string &chassisId, const ChassisChange &change);

  private:
    struct Chassis {
        VelSysCfgResourceHandle handle = nullptr;
        ChassisState fixed;  // the parts that never change: names, serial
    };
    void open();
    void close();
    void check(VelSysCfgStatus status, const std::string &what);
    ChassisState read_one(const Chassis &c);

    std::mutex mutex_;
    VelSysCfgSessionHandle session_ = nullptr;
    VelSysCfgEnumResourceHandle enumeration_ = nullptr;
    std::vector<Chassis> chassis_;
};

// The service's own description of a status, or a fixed text for the
// statuses the binding layer answers when no library is loaded.
std::string describe_status(VelSysCfgSessionHandle session, VelSysCfgStatus status);

}  // namespace velsyscfgd
