#include "station.h"

#include <cstring>
#include <map>

#include "service.h"  // the command-line tool's description of a status
#include "velsyscfg_protected.h"

namespace velsyscfgd {

namespace {

constexpr char pxiExpert[] = "vel-pxi";
constexpr int textSize = 256;      // the service keeps no longer text
constexpr int32_t maxReadings = 256;  // more than any chassis has

bool url_safe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

}  // namespace

std::vector<std::string> chassis_ids(const std::vector<std::string> &serials) {
    std::vector<std::string> ids;
    std::map<std::string, int> seen;
    for (const std::string &serial : serials) {
        std::string base;
        for (char c : serial) base += url_safe(c) ? c : '_';
        // "." and ".." are path segments of their own meaning.
        if (base.empty() || base == "." || base == "..") base = "chassis" + base;
        std::string id = base;
        for (int n = 2; seen.count(id); ++n) id = base + "-" + std::to_string(n);
        seen[id] = 1;
        ids.push_back(id);
    }
    return ids;
}

std::string describe_status(VelSysCfgSessionHandle session, VelSysCfgStatus status) {
    return cli::describe(session, status);
}

Station::~Station() {
    std::lock_guard lock(mutex_);
    close();
}

void Station::check(VelSysCfgStatus status, const std::string &what) {
    if (status < 0) throw ServiceFailure{status, what + ": " + describe_status(session_, status)};
}

void Station::close() {
    for (auto it = chassis_.rbegin(); it != chassis_.rend(); ++it) _UP_VelSysCfgCloseHandle(it->handle);
    chassis_.clear();
    if (enumeration_ != nullptr) _UP_VelSysCfgCloseHandle(enumeration_);
    enumeration_ = nullptr;
    if (session_ != nullptr) _UP_VelSysCfgCloseHandle(session_);
    session_ = nullptr;
}

// The panel's discovery: the hardware that provides the PCI/PXI bus, as the
// PXI expert sees it.
void Station::open() {
    VelSysCfgSessionHandle session = nullptr;
    VelSysCfgStatus status = _UP_VelSysCfgInitializeSession(nullptr, nullptr, nullptr, VelSysCfgLocaleDefault,
                                                            VelSysCfgBoolTrue, 1000, nullptr, &session);
    if (status < 0) throw ServiceFailure{status, "cannot open a session with the service: " + describe_status(nullptr, status)};
    session_ = session;
    try {
        VelSysCfgFilterHandle filter = nullptr;
        check(_UP_VelSysCfgCreateFilter(session_, &filter), "cannot create a filter");
        status = _UP_VelSysCfgSetFilterProperty(filter, VelSysCfgFilterPropertyProvidesBusType, VelSysCfgBusTypePciPxi);
        if (status >= 0)
            status = _UP_VelSysCfgFindHardware(session_, VelSysCfgFilterModeMatchValuesAll, filter, pxiExpert, &enumeration_);
        _UP_VelSysCfgCloseHandle(filter);
        check(status, "cannot look for chassis");
        std::vector<std::string> serials;
        while (enumeration_ != nullptr) {
            VelSysCfgResourceHandle resource = nullptr;
            status = _UP_VelSysCfgNextResource(session_, enumeration_, &resource);
            if (status == VelSysCfg_EndOfEnum || (status >= 0 && resource == nullptr)) break;
            check(status, "cannot fetch the next chassis");
            Chassis c;
            c.handle = resource;
            chassis_.push_back(c);
            char text[textSize] = {};
            check(_UP_VelSysCfgGetResourceIndexedProperty(resource, VelSysCfgIndexedPropertyExpertResourceName, 0, text),
                  "cannot read the chassis name");
            chassis_.back().fixed.name = std::string(text, strnlen(text, textSize));
            auto textOf = [&](VelSysCfgResourceProperty p, const char *what) {
                char t[textSize] = {};
                check(_UP_VelSysCfgGetResourceProperty(resource, p, t), std::string("cannot read the ") + what);
                return std::string(t, strnlen(t, textSize));
            };
            chassis_.back().fixed.manufacturer = textOf(VelSysCfgResourcePropertyVendorName, "vendor");
            chassis_.back().fixed.model = textOf(VelSysCfgResourcePropertyProductName, "model");
            chassis_.back().fixed.serial = textOf(VelSysCfgResourcePropertySerialNumber, "serial number");
            int32_t simulated = 0;
            check(_UP_VelSysCfgGetResourceProperty(resource, VelSysCfgResourcePropertyIsSimulated, &simulated),
                  "cannot read whether the chassis is simulated");
            chassis_.back().fixed.simulated = simulated != 0;
            serials.push_back(chassis_.back().fixed.serial);
        }
        std::vector<std::string> ids = chassis_ids(serials);
        for (size_t i = 0; i < chassis_.size(); ++i) chassis_[i].fixed.id = ids[i];
    } catch (...) {
        close();
        throw;
    }
}

ChassisState Station::read_one(const Chassis &c) {
    ChassisState s = c.fixed;
    VelSysCfgResourceHandle r = c.handle;
    const std::string of = " of " + s.name;
    check(_UP_VelSysCfgGetResourceProperty(r, VelSysCfgPxiPropertyFanMode, &s.fanMode), "cannot read the fan mode" + of);
    check(_UP_VelSysCfgGetResourceProperty(r, VelSysCfgPxiPropertyFanUserRpm, &s.userRpm), "cannot read the user fan speed" + of);
    check(_UP_VelSysCfgGetResourceProperty(r, VelSysCfgPxiPropertyFanUserRpmMinimum, &s.minRpm),
          "cannot read the lowest user fan speed" + of);
    check(_UP_VelSysCfgGetResourceProperty(r, VelSysCfgPxiPropertyFanUserRpmMaximum, &s.maxRpm),
          "cannot read the highest user fan speed" + of);
    int32_t full = 0;
    check(_UP_VelSysCfgGetResourceProperty(r, VelSysCfgPxiPropertyFanFullSpeedActive, &full),
          "cannot read whether full speed is active" + of);
    s.fullSpeed = full != 0;

    auto count = [&](VelSysCfgResourceProperty p, const char *what) {
        int32_t n = 0;
        check(_UP_VelSysCfgGetResourceProperty(r, p, &n), std::string("cannot read the number of ") + what + of);
        if (n < 0 || n > maxReadings)
            throw ServiceFailure{VelSysCfg_InternalError, "the service reports " + std::to_string(n) + " " + what + of +
                                                              ", which no chassis has"};
        return static_cast<uint32_t>(n);
    };
    auto text = [&](VelSysCfgIndexedProperty p, uint32_t i, const char *what) {
        char t[textSize] = {};
        check(_UP_VelSysCfgGetResourceIndexedProperty(r, p, i, t),
              std::string("cannot read the name of ") + what + " " + std::to_string(i + 1) + of);
        return std::string(t, strnlen(t, textSize));
    };
    uint32_t fans = count(VelSysCfgResourcePropertyNumberOfFans, "fans");
    for (uint32_t i = 0; i < fans; ++i) {
        FanState f;
        f.name = text(VelSysCfgIndexedPropertyFanName, i, "fan");
        check(_UP_VelSysCfgGetResourceIndexedProperty(r, VelSysCfgIndexedPropertyFanReading, i, &f.rpm),
              "cannot read the speed of " + f.name + of);
        s.fans.push_back(f);
    }
    uint32_t sensors = count(VelSysCfgResourcePropertyNumberOfTemperatureSensors, "temperature sensors");
    for (uint32_t i = 0; i < sensors; ++i) {
        TemperatureState t;
        t.name = text(VelSysCfgIndexedPropertyTemperatureName, i, "temperature sensor");
        const std::pair<VelSysCfgIndexedProperty, double TemperatureState::*> readings[] = {
            {VelSysCfgIndexedPropertyTemperatureReading, &TemperatureState::celsius},
            {VelSysCfgIndexedPropertyTemperatureLowerCritical, &TemperatureState::lowerLimit},
            {VelSysCfgIndexedPropertyTemperatureUpperCritical, &TemperatureState::upperLimit},
        };
        for (const auto &[property, member] : readings)
            check(_UP_VelSysCfgGetResourceIndexedProperty(r, property, i, &(t.*member)), "cannot read " + t.name + of);
        s.temperatures.push_back(t);
    }
    return s;
}

std::vector<ChassisState> Station::read() {
    std::lock_guard lock(mutex_);
    try {
        if (session_ == nullptr) open();
        std::vector<ChassisState> all;
        for (const Chassis &c : chassis_) all.push_back(read_one(c));
        return all;
    } catch (const ServiceFailure &) {
        // A fresh session next time: the service may have been replaced or
        // its description changed under us.
        close();
        throw;
    }
}

void Station::apply(const std::string &chassisId, const ChassisChange &change) {
    std::lock_guard lock(mutex_);
    if (session_ == nullptr) open();
    const Chassis *target = nullptr;
    for (const Chassis &c : chassis_)
        if (c.fixed.id == chassisId) target = &c;
    if (target == nullptr) throw ServiceFailure{VelSysCfg_ResourceNotFound, "no chassis " + chassisId};
    const std::string of = " of " + target->fixed.name;
    // A failed write leaves the staged values on the handle; the save below
    // is never reached then, and the next save would take them.  Saving
    // nothing is not possible, so a failed write drops the handle's staging
    // by reopening the session.
    try {
        if (change.fanMode)
            check(_UP_VelSysCfgSetResourceProperty(target->handle, VelSysCfgPxiPropertyFanMode, *change.fanMode),
                  "cannot write the fan mode" + of);
        if (change.userRpm)
            check(_UP_VelSysCfgSetResourceProperty(target->handle, VelSysCfgPxiPropertyFanUserRpm, *change.userRpm),
                  "cannot write the user fan speed" + of);
        VelSysCfgBool restart = VelSysCfgBoolFalse;
        char *detail = nullptr;
        VelSysCfgStatus status = _UP_VelSysCfgSaveResourceChanges(target->handle, &restart, &detail);
        std::string detailText = detail != nullptr ? detail : "";
        if (detail != nullptr) _UP_VelSysCfgFreeDetailedString(detail);
        if (status < 0) {
            std::string message = "cannot save the settings" + of + ": " + describe_status(session_, status);
            if (!detailText.empty() && message.find(detailText) == std::string::npos) message += " (" + detailText + ")";
            throw ServiceFailure{status, message};
        }
    } catch (const ServiceFailure &failure) {
        if (failure.status != VelSysCfg_ValueOutOfRange) close();
        throw;
    }
}

}  // namespace velsyscfgd
