/*
 * Turns what was read from a chassis into what the tool prints, judging each temperature and fan
 * on the way. rows_of flattens a ChassisView into rows for the line-based outputs, and json_of
 * nests the same view as one object. Both call judge_temperature, judge_fan and fan_mode_json, so
 * a verdict or mode name changed there changes in both shapes. Nothing here talks to the service
 * or keeps state: each result depends only on the arguments.
 */
#include "readings.h"

#include <cctype>
#include <cmath>

namespace cli {

using nlohmann::json;

namespace {

// The fan modes by their command-line names, in both directions.
struct FanModeName {
    int32_t mode;
    const char *name;
};
// One entry here serves all three lookups below. A mode without an entry is still shown, as its
// number, but cannot be given by name.
constexpr FanModeName fanModeNames[] = {
    {VelSysCfgPxiFanModesAuto, "auto"},
    {VelSysCfgPxiFanModesSafeManual, "safe-manual"},
};

}  // namespace

std::string fan_mode_name(int32_t mode) {
    for (const FanModeName &known : fanModeNames)
        if (known.mode == mode) return known.name;
    return std::to_string(mode);
}

// A known mode becomes a JSON text and an unknown one a JSON number, so mode 99 would appear as
// 99, not as "99".
json fan_mode_json(int32_t mode) {
    for (const FanModeName &known : fanModeNames)
        if (known.mode == mode) return known.name;
    return mode;
}

// Works on its own copy of the name: "SAFE_MANUAL" and "Safe Manual" both become "safe-manual"
// before the comparison. When nothing matches, `mode` is left as it was.
bool fan_mode_from_name(std::string name, int32_t &mode) {
    for (char &c : name) {
        // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == ' ' || c == '_') c = '-';
    }
    for (const FanModeName &known : fanModeNames)
        if (name == known.name) {
            mode = known.mode;
            return true;
        }
    return false;
}

// With limits 0 and 70, a reading of 66 is nearer the upper limit and at least 65, so it gives
// "warning" with limit 70; 71 gives "critical", 40 gives "ok".
TemperatureState judge_temperature(const TemperatureReading &t) {
    // A tie goes to the upper limit. With a NaN reading the comparison is false, so the lower
    // limit is reported.
    bool nearerUpper = std::fabs(t.upperLimit - t.celsius) <= std::fabs(t.celsius - t.lowerLimit);
    double limit = nearerUpper ? t.upperLimit : t.lowerLimit;
    // A reading the service could not make (NaN) is no reason for calm.
    if (std::isnan(t.celsius) || t.celsius > t.upperLimit || t.celsius < t.lowerLimit) return {"critical", limit};
    if (t.celsius >= t.upperLimit - warningMarginCelsius || t.celsius <= t.lowerLimit + warningMarginCelsius)
        return {"warning", limit};
    return {"ok", limit};
}

// Active full speed outranks the mode, whatever the user speed is. In Safe Manual at 3000 RPM
// stallBelow is 1500: a fan at 1499 is "stalled", one at 1500 is "ok". If the wanted speed is 0,
// no fan can be stalled.
FanHealth judge_fan(const FanReading &fan, const ChassisStatus &s) {
    uint32_t wanted = s.rpmMinimum;
    if (s.fullSpeedActive)
        wanted = s.rpmMaximum;
    else if (s.fanMode == VelSysCfgPxiFanModesSafeManual)
        wanted = s.userRpm;
    auto stallBelow = static_cast<uint32_t>(std::lround(wanted * stallShare));
    return {fan.rpm < stallBelow ? "stalled" : "ok", stallBelow};
}

std::vector<Row> rows_of(const ChassisView &view) {
    std::vector<Row> rows;
    auto add = [&](const char *reading, json name, json value, json unit, json state = nullptr, json limit = nullptr) {
        rows.push_back({view.chassis, reading, std::move(name), std::move(value), std::move(unit), std::move(state),
                        std::move(limit)});
    };
    if (view.hasFanMode) add("fan-mode", nullptr, fan_mode_json(view.fanMode), nullptr);
    if (view.hasFanRpm) add("fan-rpm", nullptr, view.fanRpm, "RPM");
    // Without a status the rows end here; limits and health would otherwise be judged from default
    // values.
    if (!view.hasStatus) return rows;
    const ChassisStatus &s = view.status;
    add("full-speed-active", nullptr, s.fullSpeedActive, nullptr);
    add("fan-rpm-minimum", nullptr, s.rpmMinimum, "RPM");
    add("fan-rpm-maximum", nullptr, s.rpmMaximum, "RPM");
    for (const FanReading &f : s.fans) {
        FanHealth h = judge_fan(f, s);
        add("fan", f.name, f.rpm, "RPM", h.health, h.stallBelow);
    }
    for (const TemperatureReading &t : s.temperatures) {
        TemperatureState judged = judge_temperature(t);
        add("temperature", t.name, t.celsius, "°C", judged.state, judged.limit);
    }
    return rows;
}

// Unlike the rows, a setting that was not asked for has no key at all, rather than a null.
json json_of(const ChassisView &view) {
    json result = {{"chassis", view.chassis}};
    if (view.hasFanMode) result["fan-mode"] = fan_mode_json(view.fanMode);
    if (view.hasFanRpm) result["fan-rpm"] = view.fanRpm;
    if (!view.hasStatus) return result;
    const ChassisStatus &s = view.status;
    // Created as an array so that a chassis without fans prints [] and not null; the temperatures
    // are treated the same way.
    json fans = json::array();
    for (const FanReading &f : s.fans) {
        FanHealth h = judge_fan(f, s);
        fans.push_back({{"name", f.name}, {"rpm", f.rpm}, {"health", h.health}, {"stall-below", h.stallBelow}});
    }
    json temperatures = json::array();
    for (const TemperatureReading &t : s.temperatures) {
        TemperatureState judged = judge_temperature(t);
        temperatures.push_back({{"name", t.name},
                                {"celsius", t.celsius},
                                {"lower-limit", t.lowerLimit},
                                {"upper-limit", t.upperLimit},
                                {"state", judged.state},
                                {"limit", judged.limit}});
    }
    result["status"] = {{"full-speed-active", s.fullSpeedActive},
                        {"fan-rpm-minimum", s.rpmMinimum},
                        {"fan-rpm-maximum", s.rpmMaximum},
                        {"fans", fans},
                        {"temperatures", temperatures}};
    return result;
}

}  // namespace cli
