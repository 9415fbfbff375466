/*
 * Compares two snapshots of the chassis and turns the differences into messages, then numbers such
 * messages and hands them to waiting readers. The comparison keeps no state of its own, so it
 * reports a transition once as long as each snapshot is compared with the one before it. The hub
 * wraps a message in a Redfish event, stores it in a bounded ring and wakes the waiters, who ask
 * for what follows the last number they saw. One mutex guards the ring, the counter and the stop
 * flag.
 */
#include "events.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "log.h"
#include "redfish.h"

namespace velsyscfgd {

// Has external linkage only because the header declares it extern; a const at namespace scope is
// otherwise local to its file. Joined with a message id it gives, for instance,
// VanteloEvent.1.0.FanStalled.
const char eventRegistry[] = "VanteloEvent.1.0";

namespace {

// A reader that falls further behind than this loses the oldest events. After 300 events the ring
// holds 45 to 300, so a wait after 10 starts at 45.
constexpr size_t ringSize = 256;

// The offset is written out as +00:00, which is right because gmtime_r fills in UTC; it also
// avoids the shared buffer of gmtime.
std::string now_text() {
    char stamp[40];
    time_t t = time(nullptr);
    struct tm utc {};
    gmtime_r(&t, &utc);
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return stamp;
}

std::string one_decimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

}  // namespace

// Walks only the newer snapshot, so a chassis that has disappeared yields no event.
std::vector<EventMessage> changes(const std::vector<ChassisState> &before, const std::vector<ChassisState> &after) {
    std::vector<EventMessage> out;
    for (const ChassisState &now : after) {
        const ChassisState *was = nullptr;
        // Paired by id, not by position, so a changed order of chassis is harmless. One without an
        // earlier state is skipped, and an empty first snapshot therefore raises nothing.
        for (const ChassisState &b : before)
            if (b.id == now.id) was = &b;
        if (was == nullptr) continue;
        std::string uri = "/redfish/v1/Chassis/" + now.id;
        if (was->fanMode != now.fanMode)
            out.push_back({"FanModeChanged",
                           "OK",
                           "The fan mode of " + now.name + " changed from " + fan_mode_name(was->fanMode) + " to " +
                               fan_mode_name(now.fanMode) + " by another program.",
                           {now.name, fan_mode_name(now.fanMode), "", ""},
                           uri});
        if (was->userRpm != now.userRpm)
            out.push_back({"UserFanSpeedChanged",
                           "OK",
                           "The user fan speed of " + now.name + " changed from " + std::to_string(was->userRpm) +
                               " to " + std::to_string(now.userRpm) + " RPM by another program.",
                           {now.name, std::to_string(now.userRpm), "", ""},
                           uri});
        // Fires on the change only; while full speed lasts, later comparisons stay silent.
        if (!was->fullSpeedActive && now.fullSpeedActive)
            out.push_back({"FullSpeedStarted",
                           "Warning",
                           "The fans of " + now.name + " run at full speed: " + full_speed_reason(now) + ".",
                           {now.name, full_speed_reason(now)},
                           uri});
        if (was->fullSpeedActive && !now.fullSpeedActive)
            out.push_back(
                {"FullSpeedEnded", "OK", "The fans of " + now.name + " no longer run at full speed.", {now.name}, uri});
        // Fans are paired by index up to the shorter list, and the resource names count from 1:
        // index 0 is Fan1.
        for (size_t i = 0; i < now.fans.size() && i < was->fans.size(); ++i) {
            const std::string fanUri = uri + "/ThermalSubsystem/Fans/Fan" + std::to_string(i + 1);
            if (was->fans[i].rpm > 0 && now.fans[i].rpm == 0)
                out.push_back({"FanStalled",
                               "Critical",
                               now.fans[i].name + " of " + now.name + " has stopped.",
                               {now.name, now.fans[i].name},
                               fanUri});
            if (was->fans[i].rpm == 0 && now.fans[i].rpm > 0)
                out.push_back({"FanTurning",
                               "OK",
                               now.fans[i].name + " of " + now.name + " turns again.",
                               {now.name, now.fans[i].name},
                               fanUri});
        }
        for (size_t i = 0; i < now.temperatures.size() && i < was->temperatures.size(); ++i) {
            const TemperatureState &t = now.temperatures[i], &p = was->temperatures[i];
            const std::string sensorUri = uri + "/Sensors/Temperature" + std::to_string(i + 1);
            // Strict comparisons: a reading equal to a limit is still within it. Each snapshot is
            // judged by its own limits, so moving a limit can raise an event with the temperature
            // unchanged.
            bool above = t.celsius > t.upperLimit, wasAbove = p.celsius > p.upperLimit;
            bool below = t.celsius < t.lowerLimit, wasBelow = p.celsius < p.lowerLimit;
            // With an upper limit of 80, going from 79.5 to 80.5 reports once and 80.5 to 82 adds
            // nothing. A jump from above the upper to below the lower limit reports again, since
            // that side is new.
            if ((above && !wasAbove) || (below && !wasBelow))
                out.push_back({"TemperatureOutOfLimits",
                               "Critical",
                               t.name + " of " + now.name + " reads " + one_decimal(t.celsius) + " °C, " +
                                   (above ? "above its upper" : "below its lower") + " limit of " +
                                   one_decimal(above ? t.upperLimit : t.lowerLimit) + " °C.",
                               {now.name, t.name, one_decimal(t.celsius)},
                               sensorUri});
            if ((!above && !below) && (wasAbove || wasBelow))
                out.push_back(
                    {"TemperatureWithinLimits",
                     "OK",
                     t.name + " of " + now.name + " reads " + one_decimal(t.celsius) + " °C, within its limits again.",
                     {now.name, t.name, one_decimal(t.celsius)},
                     sensorUri});
        }
    }
    return out;
}

// Numbering, storing and logging share one lock, so the ring and the log both follow the order of
// the numbers.
void EventHub::publish(const EventMessage &m) {
    std::lock_guard lock(mutex_);
    uint64_t n = next_++;
    nlohmann::json record = {
        {"MemberId", "0"},
        {"EventType", m.id == "FanModeChanged" || m.id == "UserFanSpeedChanged" ? "ResourceUpdated" : "Alert"},
        {"EventId", std::to_string(n)},
        {"EventTimestamp", now_text()},
        {"MessageId", std::string(eventRegistry) + "." + m.id},
        {"Message", m.message},
        {"MessageArgs", m.args},
        {"MessageSeverity", m.severity},
        {"OriginOfCondition", {{"@odata.id", m.origin}}}};
    // The array is spelled out because a braced list with a single json value can be taken as a
    // copy of that value instead of a list of one.
    nlohmann::json event = {{"@odata.type", "#Event.v1_13_0.Event"},
                            {"Id", std::to_string(n)},
                            {"Name", "Vantelo station event"},
                            {"Events", nlohmann::json::array({record})}};
    ring_.emplace_back(n, std::move(event));
    while (ring_.size() > ringSize) ring_.pop_front();
    log_line("event " + m.id + ": " + m.message);
    changed_.notify_all();
}

// Passing 0 returns everything still in the ring; passing last() returns only what comes later.
std::vector<std::pair<uint64_t, nlohmann::json>> EventHub::wait(uint64_t after, int timeoutMs) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a reader already behind returns at once, and
    // spurious wakeups go back to waiting. With five events next_ is 6: after 5 it sleeps until
    // the sixth.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stopping_ || next_ - 1 > after; });
    std::vector<std::pair<uint64_t, nlohmann::json>> out;
    // Stopping wins over events still in the ring. An empty result can also be a timeout, so
    // callers tell the two apart with stopping().
    if (stopping_) return out;
    for (const auto &e : ring_)
        if (e.first > after) out.push_back(e);
    return out;
}

// 0 before the first event, as numbering starts at 1.
uint64_t EventHub::last() {
    std::lock_guard lock(mutex_);
    return next_ - 1;
}

// Wakes every waiter at once instead of leaving each to its timeout. The flag is never cleared.
void EventHub::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

bool EventHub::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

}  // namespace velsyscfgd
