// The tool's access to the system-configuration service: one session, the
// chassis it finds, their settings and readings.  Every call goes through
// the binding layer's protected entry points; a failed call becomes a
// ToolError carrying the service's own description of the status and the
// exit status that the failure stands for.
#ifndef VELSYSCFG_CLI_SERVICE_H
#define VELSYSCFG_CLI_SERVICE_H

#include <cstdint>
#include <optional>
#include <deque>
#include <string>
#include <vector>

#include "velsyscfg.h"

namespace cli {

// The process exit statuses, documented in velsyscfg(1) and the user guide.
enum ExitStatus {
    ExitOk = 0,
    ExitServiceFailed = 1,  // the service failed an operation
    ExitUsage = 2,          // the command line is wrong, or names no chassis where several exist
    ExitNoChassis = 3,      // no chassis in the system, or none of the given name
    ExitRefused = 4,        // a value was refused: by the tool's parsing or by the service
    ExitNoService = 5,      // the service library cannot be loaded or lacks an operation
};

struct ToolError {
    int exitStatus;
    std::string message;
    VelSysCfgStatus status = 0;  // the service's status behind it; 0 where the tool refused on its own
};

// The exit status a failed service status stands for.
int exit_status_for(VelSysCfgStatus status);

struct ChassisInfo {
    std::string name;
    std::string model;
    std::string serial;
    bool simulated = false;
};

struct FanReading {
    std::string name;
    uint32_t rpm = 0;
};

struct TemperatureReading {
    std::string name;
    double celsius = 0;
    double lowerLimit = 0;
    double upperLimit = 0;
};

struct ChassisStatus {
    int32_t fanMode = 0;  // the settings the fans' health is judged by
    uint32_t userRpm = 0;
    uint32_t rpmMinimum = 0;
    uint32_t rpmMaximum = 0;
    bool fullSpeedActive = false;
    std::vector<FanReading> fans;
    std::vector<TemperatureReading> temperatures;
};

// A value to write: the property and what to write into it.
struct Setting {
    VelSysCfgPxiProperty property;
    int32_t fanMode = 0;  // for the fan mode
    uint32_t fanRpm = 0;  // for the user fan speed
};

// The station the sessions open, with its login; all null (the default) for
// this computer.  The texts must outlive every Service.
struct Station {
    const char *target = nullptr;
    const char *user = nullptr;
    const char *password = nullptr;
};
void use_station(const Station &station);
// Whether the sessions are a remote station's (whose logins end at exit).
bool using_a_station();

// Opens a session on construction and closes every handle it opened on
// destruction, newest first.
class Service {
  public:
    // With a name, only the chassis of that name is looked up.
    explicit Service(const std::string &only = "");
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // The chassis the PXI expert finds, in the service's order.
    const std::deque<ChassisInfo> &chassis() const { return chassis_; }
    // Those found but whose settings could not be read: what each read said.
    // The others work as usual.
    const std::vector<ToolError> &unreadable() const { return unreadable_; }

    // The chassis of that name, or the only one when name is empty; a
    // ToolError when none matches or the choice is ambiguous.
    int choose(const std::string &name) const;

    // Read when asked, not while finding the chassis: the tool's listings
    // show no maker, and a large system would pay for it in each of them.
    std::string manufacturer(int chassis);
    int32_t fan_mode(int chassis);
    uint32_t fan_rpm(int chassis);
    ChassisStatus status(int chassis);

    // Writes every setting, then saves once: all of them or none.
    void apply(int chassis, const std::vector<Setting> &settings);

    // `shownAs` is the file as the user named it, for the messages.
    void export_configuration(const std::string &file, bool overwrite, const std::string &shownAs);
    void import_configuration(const std::string &file, bool replace, const std::string &shownAs);

  private:
    void check(VelSysCfgStatus status, const std::string &what) const;
    std::string text_property(VelSysCfgResourceHandle resource, VelSysCfgResourceProperty property,
                              const std::string &what);
    std::string text_indexed(VelSysCfgResourceHandle resource, VelSysCfgIndexedProperty property, uint32_t index,
                             const std::string &what);
    template <typename T>
    T property(int chassis, int32_t property, const char *what);
    template <typename T>
    T indexed(int chassis, VelSysCfgIndexedProperty property, uint32_t index, const char *what);
    int32_t count(int chassis, VelSysCfgResourceProperty id, const char *what);
    void discover(const std::string &only);
    void close_resources();
    void close_all();

    VelSysCfgSessionHandle session_ = nullptr;
    VelSysCfgEnumResourceHandle enumeration_ = nullptr;
    std::vector<VelSysCfgResourceHandle> resources_;
    std::deque<ChassisInfo> chassis_;  // no copies while a system of thousands is discovered
    std::vector<VelSysCfgResourceHandle> unreadableHandles_;
    std::vector<ToolError> unreadable_;
};

// The service's description of a status, or the binding layer's words for
// the statuses it answers itself when no library does.
std::string describe(VelSysCfgSessionHandle session, VelSysCfgStatus status);

}  // namespace cli

#endif
