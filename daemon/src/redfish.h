// The Redfish documents the daemon serves, built from the chassis' state,
// and the mapping of a PATCH body onto a chassis change.  Nothing here does
// I/O, so both are checked (and fuzzed) without a server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "station.h"

namespace velsyscfgd {

using nlohmann::json;

// One message of a Redfish error: a Base registry message and its arguments.
struct Message {
    std::string id;  // "PropertyValueOutOfRange", without the registry prefix
    std::vector<std::string> args;
    std::string property;  // the JSON pointer of the property it is about, or empty
};

struct RedfishError {
    int http = 400;
    std::vector<Message> messages;
};

RedfishError error(int http, std::string id, std::vector<std::string> args = {}, std::string property = {});
// {"error": {"code", "message", "@Message.ExtendedInfo": [...]}}.
json error_body(const RedfishError &e);
// One Message resource of the Base registry.
json message_json(const Message &m);

// The registry prefix of the Base messages, "Base.1.22".
extern const char baseRegistry[];

// The document at a path below /redfish/v1 for the chassis resources
// (Chassis and everything below it); nullopt when there is none.
std::optional<json> chassis_document(const std::string &path, const std::vector<ChassisState> &chassis);

// What the chassis document at a path is built from: nothing (there is no
// such document), the chassis without their readings (the collection), or
// the readings of the one chassis named by `id`.
struct ChassisNeed {
    enum class Kind { Nothing, List, One };
    Kind kind = Kind::Nothing;
    std::string id;
};
ChassisNeed chassis_need(const std::string &path);

json service_root(const std::string &uuid, const std::string &product, const std::string &version);
json chassis_collection(const std::vector<ChassisState> &chassis);

// What a PATCH of the Chassis (its Oem.Vantelo settings) or of the FanSpeed
// control asks for, checked against the current document: unknown and
// read-only properties, wrong types and values outside what the property
// can hold are refused here, every one of them; the service checks the
// rest when it saves.
enum class PatchTarget { Chassis, FanControl };
struct PatchRequest {
    ChassisChange change;
    std::optional<RedfishError> refused;
};
PatchRequest map_patch(PatchTarget target, const std::string &body, const json &current);

// The largest request body the daemon reads.
constexpr size_t maxBodyBytes = 64 * 1024;
// JSON bodies nest no deeper than this (a fan PATCH nests 3).
constexpr int maxBodyDepth = 32;

// A weak ETag of a document.
std::string etag_of(const json &document);

// Fan mode names: "Auto" / "SafeManual" (Oem), "Automatic" / "Manual" (Control).
const char *fan_mode_name(int32_t mode);
const char *control_mode_name(int32_t mode);

// The Prometheus text exposition of every chassis.
std::string metrics_text(const std::vector<ChassisState> &chassis, bool serviceUp);

// The reason full speed runs, or empty.
std::string full_speed_reason(const ChassisState &c);

}  // namespace velsyscfgd
