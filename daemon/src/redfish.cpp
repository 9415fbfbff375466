/*
 * Turns chassis readings into the JSON documents, error bodies and Prometheus text of the daemon's
 * answers, and turns a PATCH body into a checked change. Nothing here does I/O or keeps state:
 * results follow from the arguments and the constant tables. For a GET, chassis_need tells from
 * the path alone which chassis is wanted, and chassis_document finds it and picks the builder,
 * with URIs made by shared helpers. For a PATCH, map_patch parses the body and walk matches its
 * keys against a table of writable properties; the outcome is a change or a refusal, never both. A
 * refusal becomes a response body through error_body, which takes its wording from the message
 * table.
 */
#include "redfish.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <span>
#include <sstream>

#include "velsyscfg.h"

namespace velsyscfgd {

// Prefix that message_json and error_body put before a message id, giving for example
// "Base.1.22.EmptyJSON".
const char baseRegistry[] = "Base.1.22";

namespace {

// The Base registry's texts for the messages the daemon sends, with %1, %2
// for their arguments.
struct BaseMessage {
    const char *id;
    // The highest %n tells how many arguments a caller gives, in that order:
    // PropertyValueTypeError takes the value first and the property second.
    const char *text;
    const char *severity;
    const char *resolution;
};
// clang-format off
constexpr BaseMessage baseMessages[] = {
    {"Success", "The request completed successfully.", "OK", "None."},
    {"Created", "The resource was created successfully.", "OK", "None."},
    {"GeneralError", "A general error has occurred.  See Resolution for information on how to resolve the error, or @Message.ExtendedInfo if Resolution is not provided.", "Critical", "None."},
    {"PropertyUnknown", "The property %1 is not in the list of valid properties for the resource.", "Warning", "Remove the unknown property from the request body and resubmit the request if the operation failed."},
    {"PropertyValueTypeError", "The value '%1' for the property %2 is not a type that the property can accept.", "Warning", "Correct the value for the property in the request body and resubmit the request if the operation failed."},
    {"PropertyValueNotInList", "The value '%1' for the property %2 is not in the list of acceptable values.", "Warning", "Choose a value from the enumeration list that the implementation can support and resubmit the request if the operation failed."},
    {"PropertyValueOutOfRange", "The value '%1' for the property %2 is not in the supported range of acceptable values.", "Warning", "Correct the value for the property in the request body and resubmit the request if the operation failed."},
    {"PropertyNotWritable", "The property %1 is a read-only property and cannot be assigned a value.", "Warning", "Remove the property from the request body and resubmit the request if the operation failed."},
    {"PropertyMissing", "The property %1 is a required property and must be included in the request.", "Warning", "Ensure that the property is in the request body and has a valid value and resubmit the request if the operation failed."},
    {"MalformedJSON", "The request body submitted was malformed JSON and could not be parsed by the receiving service.", "Critical", "Ensure that the request body is valid JSON and resubmit the request."},
    {"EmptyJSON", "The request body submitted contained an empty JSON object and the service is unable to process it.", "Warning", "Add properties in the JSON object and resubmit the request."},
    {"UnrecognizedRequestBody", "The service detected a malformed request body that it was unable to interpret.", "Warning", "Correct the request body and resubmit the request if it failed."},
    {"PayloadTooLarge", "The supplied payload exceeds the maximum size supported by the service.", "Critical", "Correct the request body and resubmit the request if it failed."},
    {"NoValidSession", "There is no valid session established with the implementation.", "Critical", "Establish a session before attempting any operations."},
    {"InsufficientPrivilege", "There are insufficient privileges for the account or credentials associated with the current session to perform the requested operation.", "Critical", "Either abandon the operation or change the associated access rights and resubmit the request if the operation failed."},
    {"ResourceNotFound", "The requested resource of type %1 named '%2' was not found.", "Critical", "Provide a valid resource identifier and resubmit the request."},
    {"OperationNotAllowed", "The HTTP method is not allowed on this resource.", "Critical", "None."},
    {"PreconditionFailed", "The ETag supplied did not match the ETag required to change this resource.", "Critical", "Try the operation again using the appropriate ETag."},
    {"HeaderInvalid", "Header '%1' is invalid.", "Critical", "Resubmit the request with a valid header."},
    {"InternalError", "The request failed due to an internal service error.  The service is still operational.", "Critical", "Resubmit the request.  If the problem persists, consider resetting the service."},
    {"ServiceTemporarilyUnavailable", "The service is temporarily unavailable.  Retry in %1 seconds.", "Critical", "Wait for the indicated retry duration and retry the operation."},
    {"SessionLimitExceeded", "The session establishment failed due to the number of simultaneous sessions exceeding the limit of the implementation.", "Critical", "Reduce the number of other sessions before trying to establish the session or increase the limit of simultaneous sessions, if supported."},
    {"ResourceCannotBeDeleted", "The delete request failed because the resource requested cannot be deleted.", "Critical", "Do not attempt to delete a non-deletable resource."},
    {"QueryNotSupported", "Querying is not supported by the implementation.", "Warning", "Remove the query parameters and resubmit the request if the operation failed."},
};
// clang-format on

const BaseMessage &base(const std::string &id) {
    for (const BaseMessage &m : baseMessages)
        if (id == m.id) return m;
    // An id that is not in the table still yields a message that can be sent. The index counts
    // rows, so adding or moving a row above GeneralError changes this fallback without a compile
    // error.
    return baseMessages[2];  // GeneralError
}

// Copies the text and swaps each %1 to %9 for its argument, counted from one: %2 takes args[1]. A
// missing argument leaves an empty string. Arguments are not scanned again, so a client's value
// that contains "%1" appears as it was sent.
std::string fill(const char *text, const std::vector<std::string> &args) {
    std::string out;
    for (const char *p = text; *p; ++p) {
        // At the end of the text p[1] is the terminating zero, which fails the digit test, so a
        // last lone % is copied as it stands.
        if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
            size_t n = static_cast<size_t>(p[1] - '1');
            out += n < args.size() ? args[n] : "";
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Ten significant digits and no trailing zeros: 45.5 gives "45.5" and 40.0 gives "40". Ten is
// enough to write the largest uint32_t, 4294967295, in full rather than with an exponent.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

json link(const std::string &uri) { return json{{"@odata.id", uri}}; }

// State is the same for each resource; only the health follows from the readings.
json status(const char *health) { return json{{"State", "Enabled"}, {"Health", health}}; }

// Both comparisons are strict, so a reading exactly at a limit is still OK. With limits of 0 and
// 50, 50.0 is OK and 50.1 is Critical.
const char *temperature_health(const TemperatureState &t) {
    return t.celsius > t.upperLimit || t.celsius < t.lowerLimit ? "Critical" : "OK";
}
const char *fan_health(const FanState &f) { return f.rpm == 0 ? "Critical" : "OK"; }

// The worst finding wins: a stopped fan or a temperature outside its limits is Critical before
// full speed is looked at. Full speed alone, with sound readings, is only a Warning.
const char *chassis_health(const ChassisState &c) {
    for (const FanState &f : c.fans)
        if (f.rpm == 0) return "Critical";
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    for (const TemperatureState &t : c.temperatures)
        if (std::string(temperature_health(t)) != "OK") return "Critical";
    return c.fullSpeedActive ? "Warning" : "OK";
}

// The fan's speed as a share of the highest user speed: the top of the
// range an operator sets, which full speed passes; never above 100.
double percent(const ChassisState &c, uint32_t rpm) {
    // A chassis that reports no maximum would otherwise cause a division by zero, and infinity or
    // NaN cannot be written as a JSON number.
    if (c.rpmMaximum == 0) return 0;
    // The 100.0 comes first so that the whole expression is computed in double; in uint32_t the
    // product could wrap and the quotient would lose its fraction.
    double p = 100.0 * rpm / c.rpmMaximum;
    // Capped, then rounded to one decimal: 2500 of 3000 RPM is 83.33, times ten rounds to 833,
    // giving 83.3. At 3600 RPM the 120 becomes 100.
    return std::round(std::min(p, 100.0) * 10) / 10;
}

std::string base_uri(const ChassisState &c) { return "/redfish/v1/Chassis/" + c.id; }
// Ids come from the position in the vector, counted from one, so index 0 is "Fan1". The same id
// names the fan under Fans and under Sensors, and a change in the order of the vector changes what
// each URI stands for.
std::string fan_id(size_t i) { return "Fan" + std::to_string(i + 1); }
std::string temperature_id(size_t i) { return "Temperature" + std::to_string(i + 1); }

// Collection types carry no version, so the name is written twice, as in
// "#FanCollection.FanCollection". The count is taken from the same vector as the links, so the two
// agree, also for an empty collection.
json collection(const std::string &type, const std::string &uri, const std::string &name,
                const std::vector<std::string> &members) {
    json list = json::array();
    for (const std::string &m : members) list.push_back(link(m));
    return json{{"@odata.type", "#" + type + "." + type},
                {"@odata.id", uri},
                {"Name", name},
                {"Members", list},
                {"Members@odata.count", members.size()}};
}

// The main chassis resource, with links to the subresources that chassis_document serves below the
// same URI. A link added here needs a matching branch there, or it leads to nothing.
json chassis_json(const ChassisState &c) {
    std::string uri = base_uri(c);
    // FanMode and UserFanSpeedRPM are also the keys that chassisWritable points at, so renaming
    // one here means changing its pointer there. The other keys of this object are read-only to a
    // PATCH.
    json oem = {{"@odata.type", "#VanteloChassis.v1_0_0.VanteloChassis"},
                {"FanMode", fan_mode_name(c.fanMode)},
                {"UserFanSpeedRPM", c.userRpm},
                {"UserFanSpeedMinRPM", c.rpmMinimum},
                {"UserFanSpeedMaxRPM", c.rpmMaximum},
                {"FullSpeed", c.fullSpeedActive},
                {"FullSpeedReason", full_speed_reason(c)},
                {"Simulated", c.simulated}};
    return json{{"@odata.type", "#Chassis.v1_28_0.Chassis"},
                {"@odata.id", uri},
                {"Id", c.id},
                {"Name", c.name},
                {"ChassisType", "Enclosure"},
                {"Manufacturer", c.manufacturer},
                {"Model", c.model},
                {"SerialNumber", c.serial},
                {"Status", status(chassis_health(c))},
                {"ThermalSubsystem", link(uri + "/ThermalSubsystem")},
                {"Thermal", link(uri + "/Thermal")},
                {"Sensors", link(uri + "/Sensors")},
                {"Controls", link(uri + "/Controls")},
                {"Links", json::object()},
                {"Oem", {{"Vantelo", oem}}}};
}

// The index is not checked, so the caller must keep i below c.fans.size(). DataSourceUri leads to
// the document that fan_sensor builds for the same i, which is why both use fan_id.
json fan_json(const ChassisState &c, size_t i) {
    const FanState &f = c.fans[i];
    std::string uri = base_uri(c);
    return json{
        {"@odata.type", "#Fan.v1_6_0.Fan"},
        {"@odata.id", uri + "/ThermalSubsystem/Fans/" + fan_id(i)},
        {"Id", fan_id(i)},
        {"Name", f.name},
        {"Status", status(fan_health(f))},
        {"SpeedPercent",
         {{"Reading", percent(c, f.rpm)}, {"SpeedRPM", f.rpm}, {"DataSourceUri", uri + "/Sensors/" + fan_id(i)}}}};
}

// As with fans, i must be a valid index into c.temperatures. The thresholds are the very limits
// that temperature_health compares with, so a client can work out the same status from this
// document.
json temperature_sensor(const ChassisState &c, size_t i) {
    const TemperatureState &t = c.temperatures[i];
    return json{{"@odata.type", "#Sensor.v1_12_0.Sensor"},
                {"@odata.id", base_uri(c) + "/Sensors/" + temperature_id(i)},
                {"Id", temperature_id(i)},
                {"Name", t.name},
                {"ReadingType", "Temperature"},
                {"ReadingUnits", "Cel"},
                {"Reading", t.celsius},
                {"Thresholds",
                 {{"UpperCritical", {{"Reading", t.upperLimit}}}, {"LowerCritical", {{"Reading", t.lowerLimit}}}}},
                {"Status", status(temperature_health(t))}};
}

json fan_sensor(const ChassisState &c, size_t i) {
    const FanState &f = c.fans[i];
    return json{{"@odata.type", "#Sensor.v1_12_0.Sensor"},
                {"@odata.id", base_uri(c) + "/Sensors/" + fan_id(i)},
                {"Id", fan_id(i)},
                {"Name", f.name},
                {"ReadingType", "Rotational"},
                {"ReadingUnits", "RPM"},
                {"Reading", f.rpm},
                {"SpeedRPM", f.rpm},
                {"Status", status(fan_health(f))}};
}

// One control governs the whole chassis, so each fan's sensor is listed as associated with it.
// ControlMode and SetPoint are the properties that controlWritable accepts.
json control_json(const ChassisState &c) {
    std::string uri = base_uri(c);
    json sensors = json::array();
    for (size_t i = 0; i < c.fans.size(); ++i) sensors.push_back(link(uri + "/Sensors/" + fan_id(i)));
    return json{{"@odata.type", "#Control.v1_7_0.Control"},
                {"@odata.id", uri + "/Controls/FanSpeed"},
                {"Id", "FanSpeed"},
                {"Name", "Fan speed"},
                {"ControlType", "RotationalVelocity"},
                {"ControlMode", control_mode_name(c.fanMode)},
                {"SetPoint", c.userRpm},
                {"SetPointUnits", "RPM"},
                {"SettingMin", c.rpmMinimum},
                {"SettingMax", c.rpmMaximum},
                {"AllowableMin", c.rpmMinimum},
                {"AllowableMax", c.rpmMaximum},
                {"AssociatedSensors", sensors},
                {"AssociatedSensors@odata.count", sensors.size()},
                {"Status", status("OK")}};
}

// The older Thermal resource, for the clients that read only that.
json thermal_json(const ChassisState &c) {
    // Kept apart from the chassis URI because the members are addressed as fragments of this one
    // document rather than as resources of their own.
    std::string uri = base_uri(c) + "/Thermal";
    json temperatures = json::array(), fans = json::array();
    for (size_t i = 0; i < c.temperatures.size(); ++i) {
        const TemperatureState &t = c.temperatures[i];
        // The fragment is a JSON pointer into the array below and counts from zero, while MemberId
        // counts from one: the first sensor is "#/Temperatures/0" with MemberId "Temperature1".
        // The array must therefore keep the order of the vector.
        temperatures.push_back({{"@odata.id", uri + "#/Temperatures/" + std::to_string(i)},
                                {"MemberId", temperature_id(i)},
                                {"Name", t.name},
                                {"ReadingCelsius", t.celsius},
                                {"UpperThresholdCritical", t.upperLimit},
                                {"LowerThresholdCritical", t.lowerLimit},
                                {"Status", status(temperature_health(t))}});
    }
    for (size_t i = 0; i < c.fans.size(); ++i) {
        const FanState &f = c.fans[i];
        fans.push_back({{"@odata.id", uri + "#/Fans/" + std::to_string(i)},
                        {"MemberId", fan_id(i)},
                        {"Name", f.name},
                        {"Reading", f.rpm},
                        {"ReadingUnits", "RPM"},
                        {"MinReadingRange", 0},
                        {"Status", status(fan_health(f))}});
    }
    return json{{"@odata.type", "#Thermal.v1_7_3.Thermal"},
                {"@odata.id", uri},
                {"Id", "Thermal"},
                {"Name", "Thermal"},
                {"Temperatures", temperatures},
                {"Fans", fans}};
}

// Empty parts are dropped, so "/redfish/v1/Chassis" and "/redfish/v1/Chassis/" give the same three
// parts, and callers need not treat a trailing or doubled slash.
std::vector<std::string> split(const std::string &path) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream s(path);
    while (std::getline(s, part, '/'))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

// Shorthand for a refusal with a single message. The property, when given, is a JSON pointer to
// the offending member and ends up in RelatedProperties.
RedfishError error(int http, std::string id, std::vector<std::string> args, std::string property) {
    return RedfishError{http, {Message{std::move(id), std::move(args), std::move(property)}}};
}

json message_json(const Message &m) {
    const BaseMessage &b = base(m.id);
    json j = {{"@odata.type", "#Message.v1_3_0.Message"},
              {"MessageId", std::string(baseRegistry) + "." + b.id},
              {"Message", fill(b.text, m.args)},
              {"MessageArgs", m.args},
              {"MessageSeverity", b.severity},
              {"Resolution", b.resolution}};
    // Left out altogether when the message concerns the request as a whole, such as a body that is
    // not JSON.
    if (!m.property.empty()) j["RelatedProperties"] = json::array({m.property});
    return j;
}

// A single message is lifted into the top-level code and text. With several, the top level says
// GeneralError and the details stand in the ExtendedInfo list: two bad properties give
// "Base.1.22.GeneralError" and two entries.
json error_body(const RedfishError &e) {
    json info = json::array();
    for (const Message &m : e.messages) info.push_back(message_json(m));
    const Message &first = e.messages.empty() ? Message{"GeneralError", {}, {}} : e.messages.front();
    bool one = e.messages.size() == 1;
    return json{{"error",
                 {{"code", std::string(baseRegistry) + "." + (one ? first.id : std::string("GeneralError"))},
                  {"message", one ? fill(base(first.id).text, first.args) : fill(base("GeneralError").text, {})},
                  {"@Message.ExtendedInfo", info}}}};
}

// Modes other than the two known ones get a name instead of failing. "Auto" and "SafeManual" are
// also what walk accepts for this property, so a client can send back what it read; change them in
// both places.
const char *fan_mode_name(int32_t mode) {
    return mode == VelSysCfgPxiFanModesAuto         ? "Auto"
           : mode == VelSysCfgPxiFanModesSafeManual ? "SafeManual"
                                                    : "Unknown";
}
// The same modes in the words of the Control resource, and again the words walk accepts.
// "Disabled" is only ever reported: a PATCH that sends it is refused as not in the list.
const char *control_mode_name(int32_t mode) {
    return mode == VelSysCfgPxiFanModesAuto         ? "Automatic"
           : mode == VelSysCfgPxiFanModesSafeManual ? "Manual"
                                                    : "Disabled";
}

// Empty while full speed is off. Otherwise it names each sensor above its upper limit, joined by
// "; ". A reading of 52.26 with a limit of 50 gives "at 52.3 °C, above its limit of 50 °C".
std::string full_speed_reason(const ChassisState &c) {
    if (!c.fullSpeedActive) return "";
    std::string reason;
    for (const TemperatureState &t : c.temperatures)
        if (t.celsius > t.upperLimit)
            reason += (reason.empty() ? "" : "; ") + t.name + " at " + number(std::round(t.celsius * 10) / 10) +
                      " °C, above its limit of " + number(t.upperLimit) + " °C";
    // Full speed can be active with no reading above its limit, and then only this general text is
    // true.
    return reason.empty() ? "the chassis runs its fans at full speed" : reason;
}

// Works from the path alone, before there is any chassis data. "/redfish/v1/Chassis" gives List,
// "/redfish/v1/Chassis/A/Thermal" gives One with "A", and a path elsewhere gives the default
// value. Neither the id nor what follows it is checked; chassis_document does that.
ChassisNeed chassis_need(const std::string &path) {
    std::vector<std::string> p = split(path);
    if (p.size() < 3 || p[0] != "redfish" || p[1] != "v1" || p[2] != "Chassis") return {};
    if (p.size() == 3) return {ChassisNeed::Kind::List, {}};
    return {ChassisNeed::Kind::One, p[3]};
}

// Returns the document for a path below Chassis, or nullopt when the chassis, the resource or the
// member does not exist. The prefix test must stay the same as in chassis_need, so that both agree
// on which paths are chassis paths.
std::optional<json> chassis_document(const std::string &path, const std::vector<ChassisState> &chassis) {
    std::vector<std::string> p = split(path);
    // p: redfish v1 Chassis {id} ...
    if (p.size() < 3 || p[0] != "redfish" || p[1] != "v1" || p[2] != "Chassis") return std::nullopt;
    if (p.size() == 3) return chassis_collection(chassis);
    // Points into the caller's vector, so nothing is copied. The loop runs to the end, so if two
    // entries had the same id the later one would be used.
    const ChassisState *c = nullptr;
    for (const ChassisState &s : chassis)
        if (s.id == p[3]) c = &s;
    if (c == nullptr) return std::nullopt;
    std::string uri = base_uri(*c);
    // What follows the chassis id, for instance {"Sensors", "Fan1"}. The fourth part exists here
    // because the shorter path returned above.
    std::vector<std::string> rest(p.begin() + 4, p.end());
    // True when the remaining parts equal the list exactly. Comparing the sizes first keeps
    // rest[i++] within bounds and stops a longer path from matching its own beginning.
    auto is = [&](std::initializer_list<const char *> want) {
        if (rest.size() != want.size()) return false;
        size_t i = 0;
        for (const char *w : want)
            if (rest[i++] != w) return false;
        return true;
    };
    if (rest.empty()) return chassis_json(*c);
    if (is({"ThermalSubsystem"}))
        return json{{"@odata.type", "#ThermalSubsystem.v1_5_0.ThermalSubsystem"},
                    {"@odata.id", uri + "/ThermalSubsystem"},
                    {"Id", "ThermalSubsystem"},
                    {"Name", "Thermal subsystem"},
                    {"Fans", link(uri + "/ThermalSubsystem/Fans")},
                    {"ThermalMetrics", link(uri + "/ThermalSubsystem/ThermalMetrics")},
                    {"Status", status(chassis_health(*c))}};
    if (is({"ThermalSubsystem", "Fans"})) {
        std::vector<std::string> members;
        for (size_t i = 0; i < c->fans.size(); ++i) members.push_back(uri + "/ThermalSubsystem/Fans/" + fan_id(i));
        return collection("FanCollection", uri + "/ThermalSubsystem/Fans", "Fans", members);
    }
    // The path is compared with generated ids instead of being parsed as a number, so "Fan01" or
    // "Fan0" does not match. An unknown fan falls through to the nullopt at the end.
    if (rest.size() == 3 && rest[0] == "ThermalSubsystem" && rest[1] == "Fans")
        for (size_t i = 0; i < c->fans.size(); ++i)
            if (rest[2] == fan_id(i)) return fan_json(*c, i);
    if (is({"ThermalSubsystem", "ThermalMetrics"})) {
        json readings = json::array();
        for (size_t i = 0; i < c->temperatures.size(); ++i)
            readings.push_back({{"DataSourceUri", uri + "/Sensors/" + temperature_id(i)},
                                {"DeviceName", c->temperatures[i].name},
                                {"Reading", c->temperatures[i].celsius}});
        return json{{"@odata.type", "#ThermalMetrics.v1_3_2.ThermalMetrics"},
                    {"@odata.id", uri + "/ThermalSubsystem/ThermalMetrics"},
                    {"Id", "ThermalMetrics"},
                    {"Name", "Thermal metrics"},
                    {"TemperatureReadingsCelsius", readings},
                    {"TemperatureReadingsCelsius@odata.count", readings.size()}};
    }
    if (is({"Thermal"})) return thermal_json(*c);
    if (is({"Sensors"})) {
        std::vector<std::string> members;
        for (size_t i = 0; i < c->temperatures.size(); ++i) members.push_back(uri + "/Sensors/" + temperature_id(i));
        for (size_t i = 0; i < c->fans.size(); ++i) members.push_back(uri + "/Sensors/" + fan_id(i));
        return collection("SensorCollection", uri + "/Sensors", "Sensors", members);
    }
    // Temperatures and fans share this collection. Their ids cannot clash because the prefixes
    // differ, so the order of the two loops does not matter for the result.
    if (rest.size() == 2 && rest[0] == "Sensors") {
        for (size_t i = 0; i < c->temperatures.size(); ++i)
            if (rest[1] == temperature_id(i)) return temperature_sensor(*c, i);
        for (size_t i = 0; i < c->fans.size(); ++i)
            if (rest[1] == fan_id(i)) return fan_sensor(*c, i);
    }
    if (is({"Controls"}))
        return collection("ControlCollection", uri + "/Controls", "Controls", {uri + "/Controls/FanSpeed"});
    if (is({"Controls", "FanSpeed"})) return control_json(*c);
    return std::nullopt;
}

// Built from its arguments and fixed links only, so it needs no chassis readings.
json service_root(const std::string &uuid, const std::string &product, const std::string &version) {
    return json{{"@odata.type", "#ServiceRoot.v1_20_0.ServiceRoot"},
                {"@odata.id", "/redfish/v1"},
                {"Id", "RootService"},
                {"Name", "Vantelo station"},
                {"RedfishVersion", "1.20.0"},
                {"UUID", uuid},
                {"Product", product},
                {"Vendor", "Vantelo"},
                {"ServiceIdentification", version},
                {"Chassis", link("/redfish/v1/Chassis")},
                {"SessionService", link("/redfish/v1/SessionService")},
                {"AccountService", link("/redfish/v1/AccountService")},
                {"EventService", link("/redfish/v1/EventService")},
                {"Links", {{"Sessions", link("/redfish/v1/SessionService/Sessions")}}}};
}

json chassis_collection(const std::vector<ChassisState> &chassis) {
    std::vector<std::string> members;
    for (const ChassisState &c : chassis) members.push_back(base_uri(c));
    return collection("ChassisCollection", "/redfish/v1/Chassis", "Chassis", members);
}

// A weak tag made from a hash of the serialised document: equal text gives an equal tag, and a
// changed reading, such as a fan's RPM, gives a new one. A tag taken from a document with live
// readings therefore goes stale as soon as they move.
std::string etag_of(const json &document) {
    std::string text = document.dump();
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    // The bytes must be unsigned: a signed char of 0x80 or more, as in the degree sign, would be
    // sign-extended and disturb the upper bits of h. The multiplication wraps modulo 2^64, which
    // is well defined for unsigned integers.
    for (unsigned char ch : text) h = (h ^ ch) * 1099511628211ull;
    char out[32];
    std::snprintf(out, sizeof out, "W/\"%016llx\"", static_cast<unsigned long long>(h));
    return out;
}

namespace {

// The PATCH checks, in one table per target: the writable properties and
// how each becomes part of the change.
enum class Kind { FanMode, ControlMode, Rpm };
struct Writable {
    const char *pointer;  // JSON pointer below the resource
    Kind kind;
};
// A new writable property needs a row here and, if it fits none of the kinds, a new case in walk.
// The pointers must match the layout that chassis_json writes.
constexpr Writable chassisWritable[] = {{"/Oem/Vantelo/FanMode", Kind::FanMode},
                                        {"/Oem/Vantelo/UserFanSpeedRPM", Kind::Rpm}};
constexpr Writable controlWritable[] = {{"/ControlMode", Kind::ControlMode}, {"/SetPoint", Kind::Rpm}};

// Drops the leading slash for use in message texts: "/Oem/X" becomes "Oem/X". The pointer must not
// be empty, which holds because walk puts a slash before each key.
std::string property_name(const std::string &pointer) { return pointer.substr(1); }

// A key as one segment of a JSON pointer.
std::string pointer_segment(const std::string &key) {
    // The two characters with a meaning in a JSON pointer are escaped, so the key "a/b" becomes
    // "a~1b" and stays one segment. Unescaped it would address member b of a, and a stray ~ would
    // make the json_pointer constructor throw.
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Strings are shown without quotes, since the message texts add their own; other values appear as
// compact JSON. The replace handler substitutes invalid UTF-8, where the default one would throw.
std::string shown(const json &v) {
    return v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Visits each key of body, where pointer is the path walked so far and current is the resource as
// it stands. Accepted values go into out.change, and each refused one adds a message while the
// walk goes on, so the client learns of all its mistakes at once. The change may thus be half
// filled; map_patch clears it when there are messages.
void walk(const json &body, const std::string &pointer, const json &current, std::span<const Writable> writable,
          PatchRequest &out, std::vector<Message> &messages) {
    for (const auto &[key, value] : body.items()) {
        std::string here = pointer + "/" + pointer_segment(key);
        const Writable *w = nullptr;
        for (const Writable &candidate : writable)
            if (here == candidate.pointer) w = &candidate;
        json::json_pointer jp(here);
        // Only chooses the wording of a refusal: a key the resource has is read-only, one it lacks
        // is unknown.
        bool known = current.contains(jp);
        if (w == nullptr) {
            // An object that holds writable properties further down is walked.
            bool parent = false;
            // The added slash makes the prefix end at a whole segment: "/Oem" leads to "/Oem/...",
            // but "/Oe" does not. Recursion follows only such prefixes, so the table's longest
            // pointer bounds its depth, not the body.
            for (const Writable &candidate : writable)
                if (std::string(candidate.pointer).rfind(here + "/", 0) == 0) parent = true;
            if (parent) {
                if (!value.is_object())
                    messages.push_back({"PropertyValueTypeError", {shown(value), property_name(here)}, here});
                else
                    walk(value, here, current, writable, out, messages);
            } else if (known) {
                messages.push_back({"PropertyNotWritable", {property_name(here)}, here});
            } else {
                messages.push_back({"PropertyUnknown", {property_name(here)}, here});
            }
            continue;
        }
        switch (w->kind) {
        case Kind::FanMode:
        case Kind::ControlMode: {
            if (!value.is_string()) {
                messages.push_back({"PropertyValueTypeError", {shown(value), property_name(here)}, here});
                break;
            }
            std::string v = value.get<std::string>();
            // Both kinds set the same field of the change; only the words differ, and they are
            // matched with regard to case.
            const char *autoName = w->kind == Kind::FanMode ? "Auto" : "Automatic";
            const char *manualName = w->kind == Kind::FanMode ? "SafeManual" : "Manual";
            if (v == autoName)
                out.change.fanMode = VelSysCfgPxiFanModesAuto;
            else if (v == manualName)
                out.change.fanMode = VelSysCfgPxiFanModesSafeManual;
            else
                messages.push_back({"PropertyValueNotInList", {v, property_name(here)}, here});
            break;
        }
        case Kind::Rpm: {
            // JSON true and the string "3000" are not numbers and are refused as a wrong type;
            // nothing is converted.
            if (!value.is_number()) {
                messages.push_back({"PropertyValueTypeError", {shown(value), property_name(here)}, here});
                break;
            }
            double d = value.get<double>();
            // A whole number may be written with a decimal point: 3000.0 passes and 3000.5 is
            // refused.
            if (value.is_number_float() && d != std::floor(d)) {
                messages.push_back({"PropertyValueTypeError", {shown(value), property_name(here)}, here});
                break;
            }
            // Must come before the cast, since converting a double outside the range of uint32_t
            // is undefined. Written as a negation so that NaN would be refused too. The chassis's
            // own minimum and maximum are not compared here.
            if (!(d >= 0 && d <= 4294967295.0)) {
                messages.push_back({"PropertyValueOutOfRange", {shown(value), property_name(here)}, here});
                break;
            }
            out.change.userRpm = static_cast<uint32_t>(d);
            break;
        }
        }
    }
}

}  // namespace

// Checks run from cheap to detailed: size, syntax and depth, type, emptiness, then the single
// properties. Each early return leaves the change empty and sets refused, so a caller looks at
// refused first.
PatchRequest map_patch(PatchTarget target, const std::string &body, const json &current) {
    PatchRequest out;
    // Tested before parsing, so that an oversized body costs no parsing work or memory for its
    // tree.
    if (body.size() > maxBodyBytes) {
        out.refused = error(413, "PayloadTooLarge");
        return out;
    }
    bool tooDeep = false;
    // The callback sees the nesting depth of each event. Once the limit is passed tooDeep stays
    // set, and returning false drops values from then on, so the tree stops growing. The final
    // false turns off exceptions: a syntax error gives a discarded value instead.
    json parsed = json::parse(
        body,
        [&](int depth, json::parse_event_t, json &) {
            if (depth > maxBodyDepth) tooDeep = true;
            return !tooDeep;
        },
        false);
    // Both tests are needed: the flag tells of nesting beyond the limit, the discarded value of a
    // body that is not JSON.
    if (tooDeep || parsed.is_discarded()) {
        out.refused = error(400, "MalformedJSON");
        return out;
    }
    // Valid JSON such as [1] or 5 ends here; walk relies on having an object with keys.
    if (!parsed.is_object()) {
        out.refused = error(400, "UnrecognizedRequestBody");
        return out;
    }
    if (parsed.empty()) {
        out.refused = error(400, "EmptyJSON");
        return out;
    }
    std::vector<Message> messages;
    std::span<const Writable> writable = target == PatchTarget::Chassis ? std::span<const Writable>(chassisWritable)
                                                                        : std::span<const Writable>(controlWritable);
    walk(parsed, "", current, writable, out, messages);
    if (!messages.empty()) {
        // All or nothing: if one property is wrong, the valid ones in the same body are dropped
        // too, so a refused PATCH carries no change.
        out.change = {};
        out.refused = RedfishError{400, messages};
    } else if (out.change.empty()) {
        // A body may hold objects and still ask for nothing: {"Oem": {}} is not empty, and walk
        // finds no fault in it, yet no property was set.
        out.refused = error(400, "EmptyJSON");
    }
    return out;
}

// Writes the Prometheus text format from the given readings. With an empty vector the chassis
// families still get their HELP and TYPE lines, just no samples, while velsyscfg_up has its one
// sample either way.
std::string metrics_text(const std::vector<ChassisState> &chassis, bool serviceUp) {
    // One family at a time, with its HELP and TYPE once, as the format asks.
    struct Family {
        const char *name;
        const char *help;
    };
    std::ostringstream out;
    // Label values stand in double quotes, so a quote or backslash gets a backslash before it, and
    // a line feed becomes the two characters \n; a raw one would end the sample line.
    auto escape = [](const std::string &v) {
        std::string e;
        for (char ch : v) {
            if (ch == '\\' || ch == '"') e += '\\';
            if (ch == '\n') {
                e += "\\n";
                continue;
            }
            e += ch;
        }
        return e;
    };
    // Every family here is a gauge, as its values can fall as well as rise; a counter would need a
    // TYPE of its own.
    auto head = [&](const Family &f) {
        out << "# HELP " << f.name << " " << f.help << "\n# TYPE " << f.name << " gauge\n";
    };
    // Goes through number because a stream's default of six digits would print 1234567 as
    // 1.23457e+06. It also ends the line, so the name and labels must be written first.
    auto value = [&](double v) { out << number(v) << "\n"; };

    head({"velsyscfg_up", "1 when the daemon reads the chassis from the service, 0 when the service fails"});
    out << "velsyscfg_up ";
    value(serviceUp ? 1 : 0);

    head({"velsyscfg_fan_speed_rpm", "Speed of a fan, in revolutions per minute"});
    for (const ChassisState &c : chassis)
        for (const FanState &f : c.fans) {
            // The label is the fan's name as the chassis gives it, not the "Fan1" id used in the
            // URIs.
            out << "velsyscfg_fan_speed_rpm{chassis=\"" << escape(c.id) << "\",fan=\"" << escape(f.name) << "\"} ";
            value(f.rpm);
        }
    // clang-format off
    const std::pair<Family, double TemperatureState::*> perSensor[] = {
        {{"velsyscfg_temperature_celsius", "Reading of a temperature sensor, in degrees Celsius"}, &TemperatureState::celsius},
        {{"velsyscfg_temperature_upper_critical_celsius", "Upper limit of a temperature sensor; above it the fans run at full speed"},
         &TemperatureState::upperLimit},
        {{"velsyscfg_temperature_lower_critical_celsius", "Lower limit of a temperature sensor"}, &TemperatureState::lowerLimit},
    };
    // clang-format on
    for (const auto &[family, member] : perSensor) {
        // The table pairs each family with a pointer to the member it reports, so a new per-sensor
        // metric takes one more row and no new loop. The family is the outer loop because its
        // samples must stand together.
        head(family);
        for (const ChassisState &c : chassis)
            for (const TemperatureState &t : c.temperatures) {
                out << family.name << "{chassis=\"" << escape(c.id) << "\",sensor=\"" << escape(t.name) << "\"} ";
                value(t.*member);
            }
    }
    // clang-format off
    const std::pair<Family, uint32_t ChassisState::*> perChassis[] = {
        {{"velsyscfg_user_fan_speed_rpm", "User fan speed of the chassis (used in Safe Manual mode), in RPM"}, &ChassisState::userRpm},
        {{"velsyscfg_user_fan_speed_min_rpm", "Lowest user fan speed the chassis accepts, in RPM"}, &ChassisState::rpmMinimum},
        {{"velsyscfg_user_fan_speed_max_rpm", "Highest user fan speed the chassis accepts, in RPM"}, &ChassisState::rpmMaximum},
    };
    // clang-format on
    for (const auto &[family, member] : perChassis) {
        head(family);
        for (const ChassisState &c : chassis) {
            out << family.name << "{chassis=\"" << escape(c.id) << "\"} ";
            // The member is a uint32_t, which a double holds exactly.
            value(c.*member);
        }
    }
    head({"velsyscfg_fan_mode", "Fan mode of the chassis: 1 for the mode named in the label"});
    for (const ChassisState &c : chassis)
        for (int32_t mode : {VelSysCfgPxiFanModesAuto, VelSysCfgPxiFanModesSafeManual}) {
            out << "velsyscfg_fan_mode{chassis=\"" << escape(c.id) << "\",mode=\"" << fan_mode_name(mode) << "\"} ";
            // Each chassis gets one sample per known mode, with 1 on the current one: Auto gives 1
            // and 0. If the chassis reports some other mode, both are 0.
            value(c.fanMode == mode ? 1 : 0);
        }
    head({"velsyscfg_full_speed", "1 while the chassis runs its fans at full speed"});
    for (const ChassisState &c : chassis) {
        out << "velsyscfg_full_speed{chassis=\"" << escape(c.id) << "\"} ";
        value(c.fullSpeedActive ? 1 : 0);
    }
    return out.str();
}

}  // namespace velsyscfgd
