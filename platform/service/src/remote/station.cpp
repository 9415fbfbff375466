// Reads the chassis of any Redfish service: the fans of ThermalSubsystem,
// the temperature sensors of Sensors, and the older Thermal resource where
// a service offers nothing newer.  Fan mode and speed are written through
// the chassis's Oem.Vantelo settings or a fan-speed Control, whichever the
// service offers.
#include "remote/station.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "remote/redfish.h"

namespace velsyscfg::remote {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds on what a station may make the client walk.
constexpr size_t kMaxChassis = 64;
// Limits one collection or reading array. Entries beyond the 64th are dropped without an error, so
// a very large station shows up shortened rather than not at all.
constexpr size_t kMaxMembers = 64;
// A write that keeps meeting other clients' writes gives up after this many
// attempts, each after a short random pause so that two clients fall out of
// step.
constexpr int kMaxWriteAttempts = 16;
// Readings are taken again when older than this; settings every time.
constexpr auto kReadingsFresh = std::chrono::milliseconds(1000);

// Follows Redfish's way of linking, an object holding "@odata.id". A missing or malformed link
// gives an empty string, which callers take to mean that the service does not offer the resource.
std::string link(const json &j, const char *key) {
    if (!j.is_object() || !j.contains(key)) return {};
    const json &l = j[key];
    if (l.is_object() && l.contains("@odata.id") && l["@odata.id"].is_string()) return l["@odata.id"];
    return {};
}

// Walks nested members and gives nothing if a step is missing or the end is no number, so a null
// reading is "unknown" rather than 0. The path {"Thresholds", "UpperCritical", "Reading"} goes
// down three levels.
template <class T>
std::optional<T> number(const json &j, std::initializer_list<const char *> path) {
    const json *p = &j;
    for (const char *k : path) {
        if (!p->is_object() || !p->contains(k)) return std::nullopt;
        p = &(*p)[k];
    }
    if (!p->is_number()) return std::nullopt;
    double v = p->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    if constexpr (std::is_same_v<T, uint32_t>) {
        // The range is checked before rounding: 1199.5 becomes 1200, while -0.4 is dropped instead
        // of becoming 0.
        if (v < 0 || v > 4294967295.0) return std::nullopt;
        return static_cast<uint32_t>(std::lround(v));
    } else {
        return static_cast<T>(v);
    }
}

// Text from the station ends up in names and messages, so control characters become spaces and the
// length is limited to kMaxText. A missing or non-text member gives an empty string, the same as
// an empty one.
std::string text(const json &j, const char *key) {
    if (j.is_object() && j.contains(key) && j[key].is_string()) {
        std::string s = j[key];
        for (char &c : s)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        return s.substr(0, kMaxText);
    }
    return {};
}

// The pointer leads into the argument, so it is valid only while the caller keeps that JSON
// unchanged.
const json *oemVantelo(const json &chassis) {
    if (chassis.contains("Oem") && chassis["Oem"].is_object() && chassis["Oem"].contains("Vantelo") &&
        chassis["Oem"]["Vantelo"].is_object())
        return &chassis["Oem"]["Vantelo"];
    return nullptr;
}

// Anything but "SafeManual" reads as automatic, a missing value included, so an unknown mode does
// not fail the read.
int32_t modeOfOem(const std::string &m) {
    return m == "SafeManual" ? VelSysCfgPxiFanModesSafeManual : VelSysCfgPxiFanModesAuto;
}
// Two control modes stand for manual here, though update writes back only "Manual". Other modes
// read as automatic.
int32_t modeOfControl(const std::string &m) {
    return m == "Manual" || m == "Override" ? VelSysCfgPxiFanModesSafeManual : VelSysCfgPxiFanModesAuto;
}

// Where one chassis's readings and settings are, found once at the start.
struct ChassisLink {
    // The key equals the stateKey of the matching device and is what find looks for. The path is
    // the chassis resource itself, where the Oem settings are read and written.
    std::string key, path, id;
    std::string name;  // the resource's name: the station's service's, or the Id
    // Decides both where settings are read and what a change looks like. Oem is chosen over
    // Control when a chassis has both.
    enum class Writer { None, Oem, Control } writer = Writer::None;
    // Filled in whenever a fan-speed control is found, even if the Oem writer is then chosen; it
    // is used for requests only with the Control writer.
    std::string controlPath;
    // Fans: each a Fan resource, or the Fans array of Thermal.
    std::vector<std::string> fanPaths;
    // Used only if the chassis lists no Fan resources, so that a fan is not counted once as a fan
    // and again as its sensor.
    std::vector<std::string> rotationalSensorPaths;
    // Temperatures: each a Sensor, or ThermalMetrics, or Thermal.
    std::vector<std::string> temperatureSensorPaths;
    // The metrics come into play when there are no temperature sensors, the older Thermal resource
    // when nothing newer was found.
    std::string thermalMetricsPath, thermalPath;
    // At most one of the two temperature flags is set. With neither, the sensor paths are read,
    // and empty lists simply give no readings.
    bool fansFromThermal = false, temperaturesFromThermal = false, temperaturesFromMetrics = false;

    // Has a meaning only while haveReadings is true.
    Clock::time_point readAt{};
    bool haveReadings = false;
    // Position i here is fan i of the device's model, and likewise for celsius and the sensors.
    // The link between them is the order alone, so reading must keep the order of discovery.
    std::vector<uint32_t> rpm;
    std::vector<double> celsius;
};

struct TemperatureSeen {
    std::string name;
    // Stays 0 when the station gives no number, and so do the limits below. A 0 can therefore mean
    // "not stated".
    double celsius = 0;
    double lower = 0, upper = 0;
};

// Makes a station look like a local state store: keys lead to chassis, reads fetch settings and
// updates send patches. discover must run first and once; after that links_ no longer grows, so
// the pointers find hands out stay valid. m_ guards the cached readings, while the client has its
// own lock for requests.
class Station final : public StateBackend {
  public:
    explicit Station(std::unique_ptr<Client> c) : client_(std::move(c)) {}

    VelSysCfgStatus discover(SystemSpec &spec);

    // Settings are fetched on each call and not cached, so changes made at the station or by other
    // clients are seen. The tag is dropped here because nothing is written back.
    VelSysCfgStatus read(const std::string &key, StateMap &values) override {
        values.clear();
        ChassisLink *l = find(key);
        if (!l) return VelSysCfg_OK;  // the system's own keys (its comment) hold nothing remotely
        std::string etag;
        return settings(*l, values, etag);
    }
    VelSysCfgStatus update(std::vector<StateChange> &changes) override;
    VelSysCfgStatus refreshReadings(Device &d) override;
    // Only the host name can be answered, and it is the name the user gave without its port. The
    // empty result says that the station has no value for the others.
    std::optional<Value> systemProperty(int32_t id) override {
        if (id == VelSysCfgSystemPropertyHostname) return client_->target().host;
        return std::nullopt;
    }
    void setTimeout(uint32_t msec) override { client_->setCallTimeout(msec); }
    std::string where() const override { return client_->target().hostPort(); }

  private:
    // A linear search, enough for at most 64 chassis. Null means that the key belongs to no
    // chassis, which callers treat in different ways: reading gives nothing, updating is refused.
    ChassisLink *find(const std::string &key) {
        for (auto &l : links_)
            if (l.key == key) return &l;
        return nullptr;
    }
    VelSysCfgStatus members(const std::string &path, std::vector<std::string> &out);
    VelSysCfgStatus settings(ChassisLink &l, StateMap &values, std::string &etag);
    VelSysCfgStatus readFans(ChassisLink &l, std::vector<std::string> *names, std::vector<uint32_t> &rpm);
    VelSysCfgStatus readTemperatures(ChassisLink &l, std::vector<TemperatureSeen> &out);
    VelSysCfgStatus discoverChassis(const std::string &path, DeviceSpec &d, ChassisLink &l);

    std::unique_ptr<Client> client_;
    std::mutex m_;  // the links' readings
    std::vector<ChassisLink> links_;
    // Keeps "not stated" apart from false, so a station that does not report full speed is not
    // shown as reporting that it is off.
    std::optional<bool> fullSpeedOf(const json &chassis) {
        if (const json *o = oemVantelo(chassis); o && o->contains("FullSpeed") && (*o)["FullSpeed"].is_boolean())
            return (*o)["FullSpeed"].get<bool>();
        return std::nullopt;
    }
};

// Lists the links of one collection. Entries without a usable link are skipped and do not count
// towards the limit; a resource without a Members array is an error, since an empty list would
// hide that the path was wrong.
VelSysCfgStatus Station::members(const std::string &path, std::vector<std::string> &out) {
    out.clear();
    json c;
    if (VelSysCfgStatus st = client_->get(path, c); st < 0) return st;
    if (!c.contains("Members") || !c["Members"].is_array())
        return fail(VelSysCfg_RemoteProtocolError, where() + path + " is not a collection");
    for (const json &m : c["Members"]) {
        if (out.size() >= kMaxMembers) break;
        if (m.is_object() && m.contains("@odata.id") && m["@odata.id"].is_string()) out.push_back(m["@odata.id"]);
    }
    return VelSysCfg_OK;
}

// Reads the fan mode and speed from wherever the writer says. The tag belongs to the same resource
// that update patches, the chassis for Oem and the control for Control, and would be useless if
// the two differed. A chassis without a writer gives an empty map and OK.
VelSysCfgStatus Station::settings(ChassisLink &l, StateMap &values, std::string &etag) {
    values.clear();
    etag.clear();
    json j;
    switch (l.writer) {
    case ChassisLink::Writer::None:
        return VelSysCfg_OK;
    case ChassisLink::Writer::Oem: {
        if (VelSysCfgStatus st = client_->get(l.path, j, &etag); st < 0) return st;
        const json *o = oemVantelo(j);
        // The Oem part was there at discovery, so its absence now is reported instead of passing
        // for default settings.
        if (!o) return fail(VelSysCfg_RemoteProtocolError, where() + l.path + " no longer holds its fan settings");
        // Numbers go into the map as int64_t because update and discoverChassis take them out with
        // std::get<int64_t>, which throws for another type.
        values["fan_mode"] = int64_t{modeOfOem(text(*o, "FanMode"))};
        // A speed the station does not state leaves the key out instead of storing 0, which would
        // look like a real setting.
        if (auto rpm = number<uint32_t>(*o, {"UserFanSpeedRPM"})) values["fan_user_rpm"] = int64_t{*rpm};
        return VelSysCfg_OK;
    }
    case ChassisLink::Writer::Control: {
        if (VelSysCfgStatus st = client_->get(l.controlPath, j, &etag); st < 0) return st;
        values["fan_mode"] = int64_t{modeOfControl(text(j, "ControlMode"))};
        if (auto rpm = number<uint32_t>(j, {"SetPoint"})) values["fan_user_rpm"] = int64_t{*rpm};
        return VelSysCfg_OK;
    }
    }
    return VelSysCfg_OK;
}

// Applies the changes one after another, each as read, modify and conditional write. There is no
// rollback: if the second of three fails, the first stays on the station and the third is not
// tried, which is why stored collects the names for the error detail.
VelSysCfgStatus Station::update(std::vector<StateChange> &changes) {
    std::string stored;
    for (auto &c : changes) {
        ChassisLink *l = find(c.key);
        if (!l) return fail(VelSysCfg_NotSupported, "the system comment of a remote station cannot be changed");
        for (int attempt = 1;; ++attempt) {
            StateMap current, next;
            std::string etag;
            if (VelSysCfgStatus st = settings(*l, current, etag); st < 0) return st;
            // The name is not among the fetched settings but is added, so that the change sees a
            // complete state and an attempt to rename can be noticed below. It is not sent to the
            // station.
            current["name"] = l->name;
            next = current;
            c.change(next);
            // A change that removes the name passes; only a different one is refused.
            auto nameIt = next.find("name");
            if (nameIt != next.end() && nameIt->second != StateValue(l->name))
                return fail(VelSysCfg_NotSupported, "a chassis of a remote station cannot be renamed");
            // A setting the change took away (an import that replaces) is
            // left as the station has it: its defaults are the station's.
            json body = json::object();
            // True if the change has the key and its value is new or different. If the station has
            // automatic mode and 1200 and the change sets 1500, only the speed is sent, so a mode
            // set by someone else is not touched.
            auto changed = [&](const char *k) {
                auto a = current.find(k), b = next.find(k);
                return b != next.end() && (a == current.end() || a->second != b->second);
            };
            if (changed("fan_mode")) {
                int64_t m = std::get<int64_t>(next["fan_mode"]);
                if (l->writer == ChassisLink::Writer::Oem)
                    body["Oem"]["Vantelo"]["FanMode"] = m == VelSysCfgPxiFanModesSafeManual ? "SafeManual" : "Auto";
                else
                    body["ControlMode"] = m == VelSysCfgPxiFanModesSafeManual ? "Manual" : "Automatic";
            }
            if (changed("fan_user_rpm")) {
                int64_t r = std::get<int64_t>(next["fan_user_rpm"]);
                if (l->writer == ChassisLink::Writer::Oem)
                    body["Oem"]["Vantelo"]["UserFanSpeedRPM"] = r;
                else
                    body["SetPoint"] = r;
            }
            // Nothing differs, so no request is made. This comes before the writer check so that
            // storing unchanged values also succeeds on a chassis without fan settings.
            if (body.empty()) break;
            if (l->writer == ChassisLink::Writer::None)
                return fail(VelSysCfg_NotSupported, where() + " offers no fan settings for " + l->name +
                                                        " (neither Oem.Vantelo nor a fan-speed Control)");
            // The patch carries the tag of the read above. Either it applies to exactly the state
            // the change was worked out from, or the station refuses it and stale is set.
            bool stale = false;
            VelSysCfgStatus st =
                client_->patch(l->writer == ChassisLink::Writer::Oem ? l->path : l->controlPath, body, etag, stale);
            if (st >= 0) break;
            // Another client changed the settings between the read and the
            // write: read them again and apply this change to theirs.
            if (stale && attempt < kMaxWriteAttempts) {
                // The pause is 1 to 5 ms after the first attempt and 1 to 75 ms after the
                // fifteenth, so clients that keep colliding spread out. The sixteenth collision is
                // returned as an error. Each thread has its own generator, so no lock is needed.
                thread_local std::minstd_rand random{std::random_device{}()};
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % (5 * attempt)));
                continue;
            }
            // Without this the caller would learn only of the failure and could take the whole
            // batch as not stored.
            if (!stored.empty()) setStatusDetail(st, "already stored: " + stored + "; the others are unchanged");
            return st;
        }
        stored += (stored.empty() ? "" : ", ") + l->name;
        // Held just for the flag and not during the requests above, so a slow write does not block
        // readers of the cached values.
        std::lock_guard lock(m_);
        l->haveReadings = false;  // a new speed shows in the next reading
    }
    return VelSysCfg_OK;
}

// Reads the fans from the source chosen at discovery. Discovery passes a list for the names, while
// a refresh passes null and takes only the speeds. A fan without a usable speed is added with 0
// rather than left out, because dropping it would shift the fans after it to wrong positions.
VelSysCfgStatus Station::readFans(ChassisLink &l, std::vector<std::string> *names, std::vector<uint32_t> &rpm) {
    rpm.clear();
    auto add = [&](const json &j, uint32_t value) {
        if (names) {
            std::string n = text(j, "Name");
            // Falls back from Name to FanName and then to a number. The speed is appended after
            // the name, so the size is still the count of earlier fans: with two before it, the
            // next is "Fan 3".
            if (n.empty()) n = text(j, "FanName");
            names->push_back(n.empty() ? "Fan " + std::to_string(rpm.size() + 1) : n);
        }
        rpm.push_back(value);
    };
    if (l.fansFromThermal) {
        json t;
        if (VelSysCfgStatus st = client_->get(l.thermalPath, t); st < 0) return st;
        if (t.contains("Fans") && t["Fans"].is_array())
            for (const json &f : t["Fans"]) {
                if (rpm.size() >= kMaxMembers) break;
                auto v = number<uint32_t>(f, {"ReadingRPM"});
                // Reading alone may be a percentage. A value of 45 with units "Percent" is
                // therefore not taken as 45 RPM, and the fan shows 0.
                if (!v && text(f, "ReadingUnits") != "Percent") v = number<uint32_t>(f, {"Reading"});
                add(f, v.value_or(0));
            }
        return VelSysCfg_OK;
    }
    for (const auto &p : l.fanPaths) {
        json f;
        if (VelSysCfgStatus st = client_->get(p, f); st < 0) return st;
        auto v = number<uint32_t>(f, {"SpeedPercent", "SpeedRPM"});
        // A fan may give its speed as a percentage and point to a sensor for it. That sensor is
        // followed only for its RPM value, and if the request fails the fan shows 0 instead of
        // failing the whole reading.
        if (!v && f.contains("SpeedPercent") && f["SpeedPercent"].contains("DataSourceUri") &&
            f["SpeedPercent"]["DataSourceUri"].is_string()) {
            json s;
            if (client_->get(f["SpeedPercent"]["DataSourceUri"], s) >= 0 && text(s, "ReadingUnits") == "RPM")
                v = number<uint32_t>(s, {"Reading"});
        }
        add(f, v.value_or(0));
    }
    for (const auto &p : l.rotationalSensorPaths) {
        json s;
        if (VelSysCfgStatus st = client_->get(p, s); st < 0) return st;
        add(s, number<uint32_t>(s, {"Reading"}).value_or(0));
    }
    return VelSysCfg_OK;
}

// Uses one source only: Thermal, the metrics or the single sensors, as set at discovery. Mixing
// them could list the same temperature twice. Entries without a reading keep their place with 0,
// for the same reason as with the fans.
VelSysCfgStatus Station::readTemperatures(ChassisLink &l, std::vector<TemperatureSeen> &out) {
    out.clear();
    if (l.temperaturesFromThermal) {
        json t;
        if (VelSysCfgStatus st = client_->get(l.thermalPath, t); st < 0) return st;
        if (t.contains("Temperatures") && t["Temperatures"].is_array())
            for (const json &s : t["Temperatures"]) {
                if (out.size() >= kMaxMembers) break;
                TemperatureSeen r;
                r.name = text(s, "Name");
                r.celsius = number<double>(s, {"ReadingCelsius"}).value_or(0);
                r.lower = number<double>(s, {"LowerThresholdCritical"}).value_or(0);
                r.upper = number<double>(s, {"UpperThresholdCritical"}).value_or(0);
                out.push_back(r);
            }
        return VelSysCfg_OK;
    }
    if (l.temperaturesFromMetrics) {
        json t;
        if (VelSysCfgStatus st = client_->get(l.thermalMetricsPath, t); st < 0) return st;
        if (t.contains("TemperatureReadingsCelsius") && t["TemperatureReadingsCelsius"].is_array())
            for (const json &s : t["TemperatureReadingsCelsius"]) {
                if (out.size() >= kMaxMembers) break;
                TemperatureSeen r;
                r.name = text(s, "DeviceName");
                if (r.name.empty()) {
                    std::string uri = text(s, "DataSourceUri");
                    // The last part of the sensor's path serves as its name, so
                    // ".../Sensors/Intake" gives "Intake". If there is no slash, rfind gives npos,
                    // and adding 1 wraps to 0, which keeps the whole text.
                    r.name = uri.substr(uri.rfind('/') + 1);
                }
                // This source is read without limits, so lower and upper stay 0.
                r.celsius = number<double>(s, {"Reading"}).value_or(0);
                out.push_back(r);
            }
        return VelSysCfg_OK;
    }
    for (const auto &p : l.temperatureSensorPaths) {
        json s;
        if (VelSysCfgStatus st = client_->get(p, s); st < 0) return st;
        TemperatureSeen r;
        r.name = text(s, "Name");
        r.celsius = number<double>(s, {"Reading"}).value_or(0);
        r.lower = number<double>(s, {"Thresholds", "LowerCritical", "Reading"}).value_or(0);
        r.upper = number<double>(s, {"Thresholds", "UpperCritical", "Reading"}).value_or(0);
        out.push_back(r);
    }
    return VelSysCfg_OK;
}

// Copies the station's readings into the device's report and model, fetching them first if they
// are too old. After 400 ms the cached values are used, after 1200 ms they are read again. The
// lock is held during the requests, so a second caller waits and then finds fresh values instead
// of asking the station too.
VelSysCfgStatus Station::refreshReadings(Device &d) {
    std::lock_guard lock(m_);
    ChassisLink *l = find(d.spec.stateKey);
    if (!l) return VelSysCfg_OK;
    if (!l->haveReadings || Clock::now() - l->readAt > kReadingsFresh) {
        std::vector<uint32_t> rpm;
        std::vector<TemperatureSeen> temps;
        // Both reads go into local lists first. If one fails, the cached readings and their time
        // are unchanged, and the next call tries again.
        if (VelSysCfgStatus st = readFans(*l, nullptr, rpm); st < 0) return st;
        if (VelSysCfgStatus st = readTemperatures(*l, temps); st < 0) return st;
        l->rpm = std::move(rpm);
        l->celsius.clear();
        for (const auto &t : temps) l->celsius.push_back(t.celsius);
        l->readAt = Clock::now();
        l->haveReadings = true;
        // Full speed is reported only in the Oem part of the chassis, so other stations are spared
        // the extra request.
        if (l->writer == ChassisLink::Writer::Oem) {
            json j;
            if (VelSysCfgStatus st = client_->get(l->path, j); st < 0) return st;
            d.report().fullSpeed = fullSpeedOf(j);
        }
    }
    // The readings stand still between two reads, so every reader of the
    // model (properties, self-test, report) sees the station's values.
    std::vector<uint32_t> rpm(d.spec.fans().count, 0);
    // The fan count stays as discovered. If four fans were found and the station now lists three,
    // the fourth shows 0; a fifth would be ignored.
    for (size_t i = 0; i < rpm.size() && i < l->rpm.size(); ++i) rpm[i] = l->rpm[i];
    d.report().fanRpm = std::move(rpm);
    // Each chassis of a station has a model of its own, so this copies nothing.
    std::vector<SensorSpec> &sensors = d.spec.editModel().sensors;
    for (size_t i = 0; i < sensors.size(); ++i) {
        sensors[i].swing = 0;
        // Unlike a fan, a sensor missing from the new list keeps its last temperature.
        if (i < l->celsius.size()) sensors[i].celsius = l->celsius[i];
    }
    return VelSysCfg_OK;
}

// Describes one chassis for the model in d and records in l where its values are. The order
// matters: the writer must be known before settings is called, and the reading sources before
// readFans and readTemperatures, since these go by what l holds.
VelSysCfgStatus Station::discoverChassis(const std::string &path, DeviceSpec &d, ChassisLink &l) {
    json c;
    if (VelSysCfgStatus st = client_->get(path, c); st < 0) return st;
    l.path = path;
    l.id = text(c, "Id");
    // Without an Id the last part of the path is used, so "/redfish/v1/Chassis/Main" gives "Main".
    if (l.id.empty()) l.id = path.substr(path.rfind('/') + 1);
    std::string serial = text(c, "SerialNumber");
    // Points into c, which therefore has to stay as it is until the end of this function.
    const json *oem = oemVantelo(c);
    // A station of this service names each chassis as its service does;
    // another service's Name is a title, its Id the name.
    d.name = l.name = oem && !text(c, "Name").empty() ? text(c, "Name") : l.id;
    d.setExpert(VelSysCfgExpertPxi);
    d.isChassis = true;
    // Built from host, port and Id, so that chassis with the same Id on two stations get different
    // input for their keys. Device and link must share the key, or find would not connect them.
    d.stateKey = l.key = stateKeyFor(where() + "-" + l.id);
    // A station's chassis are described one by one: each its own model.
    DeviceModel &m = d.editModel();
    // A chassis counts as present unless its state is exactly "Absent", so a service that gives no
    // status still shows its chassis. Simulated needs an explicit true.
    m.props = {
        {VelSysCfgResourcePropertyIsDevice, int32_t{1}},
        {VelSysCfgResourcePropertyIsChassis, int32_t{1}},
        {VelSysCfgResourcePropertyIsPresent,
         int32_t{!(c.contains("Status") && c["Status"].is_object() && text(c["Status"], "State") == "Absent")}},
        {VelSysCfgResourcePropertyIsSimulated,
         int32_t{oem && oem->contains("Simulated") && (*oem)["Simulated"].is_boolean() &&
                 (*oem)["Simulated"].get<bool>()}},
        {VelSysCfgResourcePropertyIsVelProduct, int32_t{oem != nullptr}},
        {VelSysCfgResourcePropertyConnectsToBusType, int32_t{VelSysCfgBusTypeTcpIp}},
        // Served by the PXI expert, as every chassis of a station is.
        {VelSysCfgResourcePropertyProvidesBusType, int32_t{VelSysCfgBusTypePciPxi}},
        {VelSysCfgResourcePropertyTcpHostName, client_->target().host},
        {VelSysCfgResourcePropertyNumberOfExperts, int32_t{1}},
    };
    // An empty or missing text leaves the property out instead of setting it to an empty value.
    // The serial number is the exception and is set to an empty string below.
    auto setText = [&](int32_t id, const char *key) {
        if (std::string v = text(c, key); !v.empty()) m.props[id] = v;
    };
    setText(VelSysCfgResourcePropertyVendorName, "Manufacturer");
    setText(VelSysCfgResourcePropertyProductName, "Model");
    setText(VelSysCfgResourcePropertySerialNumber, "SerialNumber");
    setText(VelSysCfgResourcePropertyHardwareRevision, "Version");
    if (serial.empty()) m.props[VelSysCfgResourcePropertySerialNumber] = std::string();
    // A station of this service may name any of the resource's properties
    // by the service's own names; whatever it names wins over the above.
    if (oem && oem->contains("Properties") && (*oem)["Properties"].is_object())
        for (const auto &[name, v] : (*oem)["Properties"].items()) {
            const PropertyInfo *info = findPropertyByName(name, kResource);
            // Names the service does not know are passed over. The three fan properties are left
            // out because they change while running and come from the settings and readings; a
            // fixed value here would go stale.
            if (!info || info->id == VelSysCfgPxiPropertyFanMode || info->id == VelSysCfgPxiPropertyFanUserRpm ||
                info->id == VelSysCfgPxiPropertyFanFullSpeedActive)
                continue;
            // The JSON type must fit the property's type, with booleans also accepted for integers
            // as 0 or 1. A value of another type is ignored, and what was set above remains.
            if (info->type == Type::String && v.is_string())
                m.props[info->id] = text((*oem)["Properties"], name.c_str());
            else if (info->type == Type::Int && v.is_number_integer())
                m.props[info->id] = v.get<int32_t>();
            else if (info->type == Type::Int && v.is_boolean())
                m.props[info->id] = int32_t{v.get<bool>()};
            else if (info->type == Type::UInt && v.is_number_unsigned())
                m.props[info->id] = v.get<uint32_t>();
            else if (info->type == Type::Double && v.is_number())
                m.props[info->id] = v.get<double>();
        }

    // Settings: the service's own properties, else a fan-speed Control.
    std::optional<uint32_t> minRpm, maxRpm;
    if (std::string controls = link(c, "Controls"); !controls.empty()) {
        std::vector<std::string> ms;
        // A Controls collection that cannot be read is tolerated, since the chassis may still have
        // Oem settings. Once it is listed, though, a control that fails to load ends discovery.
        if (members(controls, ms) >= 0)
            for (const auto &p : ms) {
                json k;
                if (VelSysCfgStatus st = client_->get(p, k); st < 0) return st;
                // One of three signs is enough, because services fill in different members. The
                // first match ends the search, so later controls are not requested.
                if (text(k, "ControlType") == "RotationalVelocity" || text(k, "SetPointUnits") == "RPM" ||
                    text(k, "Id") == "FanSpeed") {
                    l.controlPath = p;
                    minRpm = number<uint32_t>(k, {"SettingRangeMin"});
                    if (!minRpm) minRpm = number<uint32_t>(k, {"SettingMin"});
                    maxRpm = number<uint32_t>(k, {"SettingRangeMax"});
                    if (!maxRpm) maxRpm = number<uint32_t>(k, {"SettingMax"});
                    break;
                }
            }
    }
    // Only an Oem part with FanMode can be written through. Its limits replace those of a control
    // one by one: if it states a minimum of 1200 and no maximum, the control's maximum stays.
    if (oem && oem->contains("FanMode")) {
        l.writer = ChassisLink::Writer::Oem;
        if (auto v = number<uint32_t>(*oem, {"UserFanSpeedMinRPM"})) minRpm = v;
        if (auto v = number<uint32_t>(*oem, {"UserFanSpeedMaxRPM"})) maxRpm = v;
    } else if (!l.controlPath.empty())
        l.writer = ChassisLink::Writer::Control;
    // The reason is kept with the device, in the same words update uses.
    if (l.writer == ChassisLink::Writer::None)
        d.setFanSettingsUnsupported(where() + " offers no fan settings for " + l.name +
                                    " (neither Oem.Vantelo nor a fan-speed Control)");

    // Readings: the newest schema the service offers.
    std::string subsystem = link(c, "ThermalSubsystem"), sensors = link(c, "Sensors");
    l.thermalPath = link(c, "Thermal");
    if (!subsystem.empty()) {
        json t;
        if (VelSysCfgStatus st = client_->get(subsystem, t); st < 0) return st;
        if (std::string fans = link(t, "Fans"); !fans.empty())
            if (VelSysCfgStatus st = members(fans, l.fanPaths); st < 0) return st;
        // Remembered here but used only if no temperature sensors turn up, since the sensors also
        // carry limits.
        l.thermalMetricsPath = link(t, "ThermalMetrics");
    }
    // Has to follow the ThermalSubsystem step: rotational sensors are taken only while fanPaths is
    // empty. The type is known only after loading a sensor, so this costs one request for each of
    // up to 64 sensors.
    if (!sensors.empty()) {
        std::vector<std::string> ms;
        if (VelSysCfgStatus st = members(sensors, ms); st < 0) return st;
        for (const auto &p : ms) {
            json s;
            if (VelSysCfgStatus st = client_->get(p, s); st < 0) return st;
            std::string type = text(s, "ReadingType");
            if (type == "Temperature")
                l.temperatureSensorPaths.push_back(p);
            else if (type == "Rotational" && l.fanPaths.empty())
                l.rotationalSensorPaths.push_back(p);
        }
    }
    // Fans and temperatures fall back separately, so a chassis may take its fans from Thermal and
    // its temperatures from Sensors.
    if (l.fanPaths.empty() && l.rotationalSensorPaths.empty() && !l.thermalPath.empty()) l.fansFromThermal = true;
    if (l.temperatureSensorPaths.empty()) {
        if (!l.thermalMetricsPath.empty())
            l.temperaturesFromMetrics = true;
        else if (!l.thermalPath.empty())
            l.temperaturesFromThermal = true;
    }

    std::vector<uint32_t> rpm;
    std::vector<TemperatureSeen> temps;
    // The names are collected by the same function that later refreshes the speeds, so both have
    // the same order. The speeds themselves are not kept; the first refresh reads them again.
    if (VelSysCfgStatus st = readFans(l, &m.fans.names, rpm); st < 0) return st;
    if (VelSysCfgStatus st = readTemperatures(l, temps); st < 0) return st;
    m.fans.count = static_cast<uint32_t>(m.fans.names.size());
    // Limits the station does not state are left for it to check; a chassis
    // without fan settings has none to offer.
    m.fans.minUserRpm = minRpm.value_or(0);
    m.fans.maxUserRpm = maxRpm.value_or(l.writer == ChassisLink::Writer::None ? 0 : UINT32_MAX);
    m.sensors.clear();
    // Added in the order of reading, which refreshReadings relies on when it assigns temperatures
    // by position.
    for (const auto &t : temps) m.sensors.push_back({t.name, t.celsius, 0, 600, t.lower, t.upper});
    refreshDerivedProperties(m);
    StateMap now;
    std::string etag;
    // The settings found now become the model's defaults. A chassis without a writer gives an
    // empty map, and a setting the station does not state is skipped, so the model's own defaults
    // stay in those cases.
    if (VelSysCfgStatus st = settings(l, now, etag); st < 0) return st;
    if (auto it = now.find("fan_mode"); it != now.end())
        m.fans.defaultMode = static_cast<int32_t>(std::get<int64_t>(it->second));
    if (auto it = now.find("fan_user_rpm"); it != now.end())
        m.fans.defaultUserRpm = static_cast<uint32_t>(std::get<int64_t>(it->second));
    return VelSysCfg_OK;
}

// Fills the system description from the station's chassis collection. One chassis that cannot be
// read fails the whole discovery, so an incomplete system is not taken for the full one.
VelSysCfgStatus Station::discover(SystemSpec &spec) {
    json root;
    if (VelSysCfgStatus st = client_->get("/redfish/v1", root); st < 0) return st;
    spec.source = "the station " + where();
    spec.experts = {{VelSysCfgExpertPxi, "PXI Platform Services", "1.0.0"}};
    std::string chassis = link(root, "Chassis");
    if (chassis.empty()) return VelSysCfg_OK;  // a service without chassis: nothing to find
    std::vector<std::string> paths;
    if (VelSysCfgStatus st = members(chassis, paths); st < 0) return st;
    for (const auto &p : paths) {
        if (spec.devices.size() >= kMaxChassis) break;
        DeviceSpec d;
        ChassisLink l;
        if (VelSysCfgStatus st = discoverChassis(p, d, l); st < 0) return st;
        // Device and link are stored together, after the chassis has been read completely. The
        // shared key ties them, so moving them into their lists does no harm.
        spec.devices.push_back(std::move(d));
        links_.push_back(std::move(l));
    }
    return VelSysCfg_OK;
}

}  // namespace

// Parses the name, connects, logs in and discovers, in that order, and sets the output only after
// all of it has succeeded. On an earlier failure the client is destroyed on the way out, and its
// destructor ends a session that was already opened.
VelSysCfgStatus openStation(const char *target, const char *user, const char *password, uint32_t connectMsec,
                            std::shared_ptr<System> &out) {
    Target t;
    if (VelSysCfgStatus st = parseTarget(target, t); st < 0) return st;
    auto client = std::make_unique<Client>(t, connectMsec);
    if (VelSysCfgStatus st = client->open(user, password); st < 0) return st;
    // The station takes over the client, so the session lasts as long as the station does.
    auto station = std::make_shared<Station>(std::move(client));
    SystemSpec spec;
    if (VelSysCfgStatus st = station->discover(spec); st < 0) return st;
    // No local state directory: every setting lives on the station.
    out = std::make_shared<System>(std::move(spec), std::string());
    // From here on the system's store goes to the station. The backend is shared, so it stays
    // alive while the store holds it, after this function has returned.
    out->store.backend = station;
    return VelSysCfg_OK;
}

}  // namespace velsyscfg::remote
