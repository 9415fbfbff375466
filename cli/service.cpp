/*
 * Wraps the C library in a Service that owns one session and the handles of the chassis found
 * through it. The constructor opens the session on the current station and discovers the chassis,
 * so use_station must come first. Callers then get an index from choose and pass it to the reading
 * and writing methods, which look it up in two parallel lists, resources_ and chassis_. A negative
 * status becomes a ToolError that carries the exit status and a message, and the destructor closes
 * whatever is still open.
 */
#include "service.h"

#include <cstring>

#include "velsyscfg_library.h"
#include "velsyscfg_protected.h"

namespace cli {

namespace {

constexpr char pxiExpert[] = VelSysCfgExpertPxi;

// The service keeps no text longer than 255 characters.
constexpr int textSize = 256;

// More fans or sensors than any chassis has: a library that reports more is
// refused rather than asked a billion times.
constexpr int32_t maxReadings = 256;

// Given a session, the description can carry that session's details; with null it comes from the
// status alone. The number is added so that a status without a description can still be told
// apart.
std::string failure_text(VelSysCfgSessionHandle session, VelSysCfgStatus status, const std::string &what) {
    return what + ": " + describe(session, status) + " (status " + std::to_string(status) + ")";
}

// Shared by all Services of the program. A null target stands for this computer.
Station &current_station() {
    static Station station;
    return station;
}

}  // namespace

// Copies the pointers, not the texts: the caller's strings must stay alive and unchanged as long
// as a Service may still be opened.
void use_station(const Station &station) { current_station() = station; }

bool using_a_station() { return current_station().target != nullptr; }

// Sorts the library's statuses into the program's exit statuses: the service is missing or
// unusable, it refused a value or file, or something else failed. A status not named here counts
// as a failure of the service.
int exit_status_for(VelSysCfgStatus status) {
    switch (status) {
    case VelSysCfg_SysConfigAPINotInstalled:
    case VelSysCfg_NotImplemented:
    case VelSysCfg_Unexpected:
        return ExitNoService;
    case VelSysCfg_ValueOutOfRange:
    case VelSysCfg_ConfigurationFileInvalid:
        return ExitRefused;
    default:
        return ExitServiceFailed;
    }
}

// The buffer is used only when the call returns 1; any other result gives the fixed text, so the
// answer is never empty for lack of a description.
std::string describe(VelSysCfgSessionHandle session, VelSysCfgStatus status) {
    // A remote station's failure carries its detail (the station, its own
    // message, the command that mends it): room for all of it.
    char text[4096];
    if (velsyscfgStatusText(session, status, text, sizeof text) == 1) return text;
    return "no description of this status";
}

// Either leaves a session with its chassis discovered or throws with nothing left open. Finding no
// chassis is not an error here; choose reports it.
Service::Service(const std::string &only) {
    const Station &at = current_station();
    VelSysCfgStatus status =
        _UP_VelSysCfgInitializeSession(at.target, at.user, at.password, VelSysCfgLocaleDefault, VelSysCfgBoolTrue,
                                       at.target ? 5000 : 1000, nullptr, &session_);
    // The handle is reset because no session was opened, and the message is made without one for
    // the same reason.
    if (status < 0) {
        session_ = nullptr;
        throw ToolError{exit_status_for(status),
                        failure_text(nullptr, status, "cannot open a session with the service"), status};
    }
    try {
        // One chassis by name: the service hands out only that one, so a
        // large system costs no handle per chassis.  When none has the
        // name, every chassis is found again, for the message that lists
        // them.
        discover(only);
        // After this second search chassis_ holds the others, none with the wanted name, and
        // choose can list them in its error.
        if (!only.empty() && chassis_.empty()) discover("");
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so the handles have to
        // be closed here.
        close_all();
        throw;
    }
}

Service::~Service() { close_all(); }

// Closes what discovery opened, the chassis in reverse order and the enumeration last, and leaves
// the session open. The lists are emptied together, so indexes given out earlier are no longer
// valid afterwards.
void Service::close_resources() {
    for (auto it = resources_.rbegin(); it != resources_.rend(); ++it) _UP_VelSysCfgCloseHandle(*it);
    resources_.clear();
    chassis_.clear();
    for (VelSysCfgResourceHandle h : unreadableHandles_) _UP_VelSysCfgCloseHandle(h);
    unreadableHandles_.clear();
    unreadable_.clear();
    if (enumeration_ != nullptr) _UP_VelSysCfgCloseHandle(enumeration_);
    enumeration_ = nullptr;
}

// The session goes last because the other handles were obtained through it. Each handle is cleared
// once closed, so a second call does nothing.
void Service::close_all() {
    close_resources();
    if (session_ != nullptr) _UP_VelSysCfgCloseHandle(session_);
    session_ = nullptr;
}

// Only negative statuses are errors; zero and positive ones, such as warnings, pass. The `what`
// text is built by the caller even on success, which is why loops over many chassis test the
// status first.
void Service::check(VelSysCfgStatus status, const std::string &what) const {
    if (status < 0) throw ToolError{exit_status_for(status), failure_text(session_, status, what), status};
}

// The same discovery as the panel program: the hardware that provides the
// PCI/PXI bus, as the PXI expert sees it.
void Service::discover(const std::string &only) {
    // Starts from empty lists, so that the constructor's second search replaces the first instead
    // of adding to it.
    close_resources();
    VelSysCfgFilterHandle filter = nullptr;
    check(_UP_VelSysCfgCreateFilter(session_, &filter), "cannot create a filter");
    VelSysCfgStatus status =
        _UP_VelSysCfgSetFilterProperty(filter, VelSysCfgFilterPropertyProvidesBusType, VelSysCfgBusTypePciPxi);
    // Each step runs only if the one before succeeded, and the first failure stays in `status`.
    // The filter can thus be closed in one place before the check below may throw.
    if (status >= 0 && !only.empty())
        status = _UP_VelSysCfgSetFilterProperty(filter, VelSysCfgFilterPropertyResourceName, only.c_str());
    if (status >= 0)
        status =
            _UP_VelSysCfgFindHardware(session_, VelSysCfgFilterModeMatchValuesAll, filter, pxiExpert, &enumeration_);
    _UP_VelSysCfgCloseHandle(filter);
    check(status, "cannot look for chassis");
    if (enumeration_ == nullptr) return;  // nothing found

    for (;;) {
        VelSysCfgResourceHandle resource = nullptr;
        status = _UP_VelSysCfgNextResource(session_, enumeration_, &resource);
        // The list ends either with EndOfEnum or with a success that brings no resource. This is
        // tested before check, so the normal end is not taken for a failure.
        if (status == VelSysCfg_EndOfEnum || (status >= 0 && resource == nullptr)) break;
        check(status, "cannot fetch the next chassis");
        // The serial number is fixed, and readable even when the chassis's
        // saved settings (its name among them) are not: such a chassis is
        // reported on its own, and the others still work.  The messages are
        // made only when a read fails: a large system has many chassis.
        char serial[textSize] = {}, name[textSize] = {}, model[textSize] = {};
        int32_t simulated = 0;
        status = _UP_VelSysCfgGetResourceProperty(resource, VelSysCfgResourcePropertySerialNumber, serial);
        // Ends the text even if the library filled the whole buffer, and before the status is
        // looked at, because the serial number is used in a later message.
        serial[textSize - 1] = '\0';
        if (status < 0) {
            // The handle is kept apart so that it still gets closed, while resources_ and chassis_
            // go on matching index by index.
            unreadableHandles_.push_back(resource);
            unreadable_.push_back(
                {exit_status_for(status), failure_text(session_, status, "cannot read a chassis's serial number")});
            continue;
        }
        status = _UP_VelSysCfgGetResourceIndexedProperty(resource, VelSysCfgIndexedPropertyExpertResourceName, 0, name);
        name[textSize - 1] = '\0';
        if (status < 0) {
            // The serial number already read goes into the message, since it is the only thing
            // left by which the user can recognise this chassis.
            unreadableHandles_.push_back(resource);
            unreadable_.push_back(
                {exit_status_for(status),
                 failure_text(session_, status,
                              std::string("cannot read the chassis name of serial number ") + serial)});
            continue;
        }
        // Stored before the remaining reads because those may throw: the handle is then already on
        // the list that close_all closes. The matching chassis_ entry follows at the end of the
        // round.
        resources_.push_back(resource);
        status = _UP_VelSysCfgGetResourceProperty(resource, VelSysCfgResourcePropertyProductName, model);
        model[textSize - 1] = '\0';
        if (status < 0) check(status, std::string("cannot read the model of ") + name);
        status = _UP_VelSysCfgGetResourceProperty(resource, VelSysCfgResourcePropertyIsSimulated, &simulated);
        if (status < 0) check(status, std::string("cannot read whether ") + name + " is simulated");
        chassis_.push_back({name, model, serial, simulated != 0});
    }
}

// The library gets only a pointer and no size, so the buffer must have room for the longest text,
// 255 characters and the terminator.
std::string Service::text_property(VelSysCfgResourceHandle resource, VelSysCfgResourceProperty id,
                                   const std::string &what) {
    char text[textSize] = {};
    check(_UP_VelSysCfgGetResourceProperty(resource, id, text), "cannot read " + what);
    text[textSize - 1] = '\0';
    return text;
}

// `index` counts from 0; callers put the number counted from 1 into `what` for the message.
std::string Service::text_indexed(VelSysCfgResourceHandle resource, VelSysCfgIndexedProperty id, uint32_t index,
                                  const std::string &what) {
    char text[textSize] = {};
    check(_UP_VelSysCfgGetResourceIndexedProperty(resource, id, index, text), "cannot read " + what);
    text[textSize - 1] = '\0';
    return text;
}

// Returns the index that the other methods take as `chassis`. With chassis A and B, "B" gives 1,
// an empty name throws ExitUsage listing "A, B", and "C" throws ExitNoChassis with the same list.
int Service::choose(const std::string &name) const {
    std::string names;
    for (const ChassisInfo &c : chassis_) names += (names.empty() ? "" : ", ") + c.name;
    // Comes before the next test: with only unreadable chassis present, "no PXI chassis" would be
    // untrue.
    if (chassis_.empty() && !unreadable_.empty()) throw unreadable_.front();
    if (chassis_.empty()) throw ToolError{ExitNoChassis, "no PXI chassis in the system"};
    if (name.empty()) {
        // An unreadable chassis also counts as a second one: choosing the readable one silently
        // might not be what the user meant.
        if (chassis_.size() == 1 && unreadable_.empty()) return 0;
        throw ToolError{ExitUsage, "the system has several chassis, choose one with --chassis: " + names};
    }
    // The comparison is exact, including case, and the first match wins.
    for (size_t i = 0; i < chassis_.size(); ++i)
        if (chassis_[i].name == name) return static_cast<int>(i);
    if (!unreadable_.empty()) throw unreadable_.front();  // perhaps the one whose name cannot be read
    throw ToolError{ExitNoChassis, "no chassis named \"" + name + "\"; the system has: " + names};
}

// T must be the type the property really has, because the library writes through an untyped
// pointer: a smaller T would be written past its end. An index outside the list makes at() throw
// std::out_of_range, and -1 does so too, as the cast turns it into a huge number.
template <typename T>
T Service::property(int chassis, int32_t id, const char *what) {
    T value{};
    check(_UP_VelSysCfgGetResourceProperty(resources_.at(static_cast<size_t>(chassis)), id, &value),
          std::string("cannot read ") + what + " of " + chassis_.at(static_cast<size_t>(chassis)).name);
    return value;
}

// The same rule for T applies as in property. Index 0 with "the speed of fan" reads in the message
// as "the speed of fan 1 of" and the chassis name.
template <typename T>
T Service::indexed(int chassis, VelSysCfgIndexedProperty id, uint32_t index, const char *what) {
    T value{};
    check(_UP_VelSysCfgGetResourceIndexedProperty(resources_.at(static_cast<size_t>(chassis)), id, index, &value),
          std::string("cannot read ") + what + " " + std::to_string(index + 1) + " of " +
              chassis_.at(static_cast<size_t>(chassis)).name);
    return value;
}

std::string Service::manufacturer(int chassis) {
    return text_property(resources_.at(static_cast<size_t>(chassis)), VelSysCfgResourcePropertyVendorName,
                         "the maker of " + chassis_.at(static_cast<size_t>(chassis)).name);
}

int32_t Service::fan_mode(int chassis) {
    return property<int32_t>(chassis, VelSysCfgPxiPropertyFanMode, "the fan mode");
}

uint32_t Service::fan_rpm(int chassis) {
    return property<uint32_t>(chassis, VelSysCfgPxiPropertyFanUserRpm, "the user fan speed");
}

// Zero is valid and leads to an empty list. Refusing negative numbers here is what lets status
// cast the result to uint32_t; -1 would otherwise become over four billion rounds.
int32_t Service::count(int chassis, VelSysCfgResourceProperty id, const char *what) {
    std::string name = std::string("the number of ") + what;
    int32_t n = property<int32_t>(chassis, id, name.c_str());
    if (n < 0 || n > maxReadings)
        throw ToolError{ExitServiceFailed, "the service reports " + std::to_string(n) + " " + what + " for " +
                                               chassis_.at(static_cast<size_t>(chassis)).name +
                                               ", which no chassis has"};
    return n;
}

// Reads everything anew, one property after another, and returns it only when complete: apart from
// a missing fan mode, the first failed read throws and no partial status comes back.
ChassisStatus Service::status(int chassis) {
    ChassisStatus s;
    // A station that offers no fan settings (a Redfish service without the
    // fan control) still has its readings: its fans are judged as in Auto.
    int32_t mode = VelSysCfgPxiFanModesAuto;
    // Read directly rather than through fan_mode, which would throw on VelSysCfg_PropertyNotFound,
    // the one failure tolerated here.
    VelSysCfgStatus modeStatus = _UP_VelSysCfgGetResourceProperty(resources_.at(static_cast<size_t>(chassis)),
                                                                  VelSysCfgPxiPropertyFanMode, &mode);
    s.fanMode = VelSysCfgPxiFanModesAuto;
    // The user speed is read only when there is a fan mode. Without one it keeps its default,
    // which judge_fan does not use in Auto.
    if (modeStatus != VelSysCfg_PropertyNotFound) {
        check(modeStatus, "cannot read the fan mode of " + chassis_.at(static_cast<size_t>(chassis)).name);
        s.fanMode = mode;
        s.userRpm = fan_rpm(chassis);
    }
    s.rpmMinimum = property<uint32_t>(chassis, VelSysCfgPxiPropertyFanUserRpmMinimum, "the lowest user fan speed");
    s.rpmMaximum = property<uint32_t>(chassis, VelSysCfgPxiPropertyFanUserRpmMaximum, "the highest user fan speed");
    s.fullSpeedActive =
        property<int32_t>(chassis, VelSysCfgPxiPropertyFanFullSpeedActive, "whether full speed is active") != 0;
    VelSysCfgResourceHandle resource = resources_.at(static_cast<size_t>(chassis));
    int32_t fans = count(chassis, VelSysCfgResourcePropertyNumberOfFans, "fans");
    // The service counts from 0, the messages from 1: the fan at i = 0 is "fan 1".
    for (uint32_t i = 0; i < static_cast<uint32_t>(fans); ++i) {
        FanReading fan;
        fan.name =
            text_indexed(resource, VelSysCfgIndexedPropertyFanName, i, "the name of fan " + std::to_string(i + 1));
        fan.rpm = indexed<uint32_t>(chassis, VelSysCfgIndexedPropertyFanReading, i, "the speed of fan");
        s.fans.push_back(fan);
    }
    int32_t sensors = count(chassis, VelSysCfgResourcePropertyNumberOfTemperatureSensors, "temperature sensors");
    for (uint32_t i = 0; i < static_cast<uint32_t>(sensors); ++i) {
        TemperatureReading t;
        t.name = text_indexed(resource, VelSysCfgIndexedPropertyTemperatureName, i,
                              "the name of temperature sensor " + std::to_string(i + 1));
        // Only the call's status is checked, not the value: a NaN that arrives with a success is
        // stored, and judge_temperature later calls it critical.
        t.celsius =
            indexed<double>(chassis, VelSysCfgIndexedPropertyTemperatureReading, i, "the temperature of sensor");
        t.lowerLimit =
            indexed<double>(chassis, VelSysCfgIndexedPropertyTemperatureLowerCritical, i, "the lower limit of sensor");
        t.upperLimit =
            indexed<double>(chassis, VelSysCfgIndexedPropertyTemperatureUpperCritical, i, "the upper limit of sensor");
        s.temperatures.push_back(t);
    }
    return s;
}

// Writes the settings in the order given and saves them once at the end, so they take effect
// together or not at all as far as this command saves them. An empty list still leads to the save.
void Service::apply(int chassis, const std::vector<Setting> &settings) {
    VelSysCfgResourceHandle resource = resources_.at(static_cast<size_t>(chassis));
    const std::string &name = chassis_.at(static_cast<size_t>(chassis)).name;
    // What was written stays on this handle only; a failed write ends the
    // command before the save, and closing the handle drops the rest.
    for (const Setting &s : settings) {
        // The property decides which field of the Setting is sent: everything other than the fan
        // mode is written from fanRpm. A further kind of setting would need its own case here and
        // in the message below.
        VelSysCfgStatus status = s.property == VelSysCfgPxiPropertyFanMode
                                     ? _UP_VelSysCfgSetResourceProperty(resource, s.property, s.fanMode)
                                     : _UP_VelSysCfgSetResourceProperty(resource, s.property, s.fanRpm);
        check(status, std::string("cannot write the ") +
                          (s.property == VelSysCfgPxiPropertyFanMode ? "fan mode" : "user fan speed") + " of " + name);
    }
    VelSysCfgBool restart = VelSysCfgBoolFalse;
    check(_UP_VelSysCfgSaveResourceChanges(resource, &restart, nullptr), "cannot save the settings of " + name);
}

// `file` is the path the library writes to; `shownAs` appears only in the error message. Without
// `overwrite` the library is told not to replace an existing file.
void Service::export_configuration(const std::string &file, bool overwrite, const std::string &shownAs) {
    check(_UP_VelSysCfgExportConfiguration(session_, file.c_str(), nullptr,
                                           overwrite ? VelSysCfgBoolTrue : VelSysCfgBoolFalse),
          "cannot export the configuration to " + shownAs);
}

// With `replace` the import runs in the library's replace mode, otherwise it merges. `shownAs` is
// the name the user knows the file by.
void Service::import_configuration(const std::string &file, bool replace, const std::string &shownAs) {
    char *detail = nullptr;
    VelSysCfgStatus status = _UP_VelSysCfgImportConfiguration(
        session_, file.c_str(), nullptr, replace ? VelSysCfgImportReplace : VelSysCfgImportMerge, &detail);
    // The detail text belongs to the caller once returned, on success as well, so it is freed
    // before the early return. The error message is made from the session instead.
    if (detail != nullptr) _UP_VelSysCfgFreeDetailedString(detail);
    if (status >= 0) return;
    // The service names the file it read; the user knows it by another name
    // when it is a copy of standard input or a rewritten file.
    std::string message = failure_text(session_, status, "cannot import the configuration from " + shownAs);
    // The search goes on behind the inserted name, so a `shownAs` that itself contains the path
    // cannot be replaced again without end.
    if (shownAs != file)
        for (size_t at = message.find(file); at != std::string::npos; at = message.find(file, at + shownAs.size()))
            message.replace(at, file.size(), shownAs);
    throw ToolError{exit_status_for(status), message, status};
}

}  // namespace cli
