#include "station.h"

#include <map>

namespace velsyscfgd {

namespace {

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

namespace {

ServiceFailure failure_of(const cli::ToolError &e) {
    // The tool's own refusals (a library that reports more fans than any
    // chassis has) carry no status of the service's.
    return ServiceFailure{e.status < 0 ? e.status : VelSysCfg_InternalError, e.message};
}

}  // namespace

Station::~Station() {
    std::lock_guard lock(mutex_);
    close();
}

void Station::close() {
    service_.reset();
    found_.clear();
}

// The tool's discovery, as the panel's: the hardware that provides the
// PCI/PXI bus, as the PXI expert sees it.  A chassis whose name cannot be
// read fails the whole station, as no document could name it.
void Station::open() {
    try {
        auto service = std::make_unique<cli::Service>();
        if (!service->unreadable().empty()) throw service->unreadable().front();
        std::vector<ChassisState> found;
        std::vector<std::string> serials;
        for (size_t i = 0; i < service->chassis().size(); ++i) {
            const cli::ChassisInfo &info = service->chassis()[i];
            ChassisState c;
            c.name = info.name;
            c.manufacturer = service->manufacturer(static_cast<int>(i));
            c.model = info.model;
            c.serial = info.serial;
            c.simulated = info.simulated;
            serials.push_back(c.serial);
            found.push_back(std::move(c));
        }
        std::vector<std::string> ids = chassis_ids(serials);
        for (size_t i = 0; i < found.size(); ++i) found[i].id = ids[i];
        service_ = std::move(service);
        found_ = std::move(found);
    } catch (const cli::ToolError &e) {
        throw failure_of(e);
    }
}

ChassisState Station::read_one(size_t index) {
    ChassisState c = found_[index];
    static_cast<cli::ChassisStatus &>(c) = service_->status(static_cast<int>(index));
    return c;
}

// Runs `read` under the service's mutex with the session open; a failure
// closes the session, so that the next call starts afresh: the service may
// have been replaced or its description changed under us.
template <typename Read>
auto Station::reading(Read &&read) {
    try {
        if (!service_) open();
        return read();
    } catch (const cli::ToolError &e) {
        close();
        throw failure_of(e);
    } catch (const ServiceFailure &) {
        close();
        throw;
    }
}

std::vector<ChassisState> Station::chassis() {
    std::lock_guard lock(mutex_);
    return reading([&] { return found_; });
}

std::optional<ChassisState> Station::read(const std::string &chassisId) {
    std::vector<ChassisState> one = readings_.get("chassis " + chassisId, [&] {
        return reading([&] {
            std::vector<ChassisState> out;
            for (size_t i = 0; i < found_.size(); ++i)
                if (found_[i].id == chassisId) out.push_back(read_one(i));
            return out;
        });
    });
    if (one.empty()) return std::nullopt;
    return std::move(one.front());
}

std::vector<ChassisState> Station::read() {
    return readings_.get("all", [&] {
        return reading([&] {
            std::vector<ChassisState> all;
            for (size_t i = 0; i < found_.size(); ++i) all.push_back(read_one(i));
            return all;
        });
    });
}

void Station::apply(const std::string &chassisId, const ChassisChange &change) {
    std::lock_guard lock(mutex_);
    reading([] { return true; });  // opens the session where none is open
    size_t index = found_.size();
    for (size_t i = 0; i < found_.size(); ++i)
        if (found_[i].id == chassisId) index = i;
    if (index == found_.size()) throw ServiceFailure{VelSysCfg_ResourceNotFound, "no chassis " + chassisId};
    std::vector<cli::Setting> settings;
    if (change.fanMode) settings.push_back({VelSysCfgPxiPropertyFanMode, *change.fanMode, 0});
    if (change.userRpm) settings.push_back({VelSysCfgPxiPropertyFanUserRpm, 0, *change.userRpm});
    // A failed write leaves the values written before it staged on the
    // handle, and the next save would take them; saving nothing is not
    // possible, so a failure drops the handle by closing the session.  A
    // value the save refused is used up by that save: nothing is left.
    try {
        service_->apply(static_cast<int>(index), settings);
    } catch (const cli::ToolError &e) {
        ServiceFailure failure = failure_of(e);
        if (failure.status != VelSysCfg_ValueOutOfRange) close();
        throw failure;
    }
}

}  // namespace velsyscfgd
