// What the tool shows of a chassis, judged and flattened: each setting and
// reading one row, so that the text, CSV, JSON Lines and watch outputs carry
// the same fields from one place.
#ifndef VELSYSCFG_CLI_READINGS_H
#define VELSYSCFG_CLI_READINGS_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "service.h"

namespace cli {

// A temperature is a warning this close to a critical limit: the sensors
// have critical limits only, and a lab wants to hear before the fans go to
// full speed.
inline constexpr double warningMarginCelsius = 5.0;

// A fan is stalled below this share of the speed its mode calls for.
inline constexpr double stallShare = 0.5;

struct TemperatureState {
    const char *state;  // "ok", "warning" or "critical"
    double limit;       // the critical limit the reading is judged against: the nearer one
};
TemperatureState judge_temperature(const TemperatureReading &t);

struct FanHealth {
    const char *health;   // "ok" or "stalled"
    uint32_t stallBelow;  // the reading below which the fan counts as stalled
};
// What the fan's chassis calls for: at full speed at least the highest user
// speed, in Safe Manual the user speed, in Auto the lowest user speed (the
// Auto curve starts a little below it, never near half of it).
FanHealth judge_fan(const FanReading &fan, const ChassisStatus &s);

// The fan mode by its command-line name ("auto", "safe-manual"), or its
// number when the tool has no name for it.
std::string fan_mode_name(int32_t mode);
nlohmann::json fan_mode_json(int32_t mode);
// A fan mode from a name in any case ("Auto", "SAFE-MANUAL", "Safe Manual").
bool fan_mode_from_name(std::string name, int32_t &mode);

// One setting or reading of one chassis.  `value` and `limit` are JSON
// values (a number, a text or a boolean); a field that does not apply is
// null (name, unit, state, limit).
struct Row {
    std::string chassis;
    std::string reading;  // fan-mode, fan-rpm, full-speed-active, fan-rpm-minimum, fan-rpm-maximum, fan, temperature
    nlohmann::json name;
    nlohmann::json value;
    nlohmann::json unit;
    nlohmann::json state;
    nlohmann::json limit;
};

// What one chassis shows: the settings asked for and, when asked, its status.
struct ChassisView {
    std::string chassis;
    bool hasFanMode = false, hasFanRpm = false, hasStatus = false;
    int32_t fanMode = 0;
    uint32_t fanRpm = 0;
    ChassisStatus status;
};

std::vector<Row> rows_of(const ChassisView &view);

// The nested JSON object of `get --json`.
nlohmann::json json_of(const ChassisView &view);

}  // namespace cli

#endif
