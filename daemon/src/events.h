// The event stream: what changed on the chassis, kept in a short ring for
// the Server-Sent Events streams that wait on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "station.h"

namespace velsyscfgd {

// One event before it is numbered: a message of the daemon's own registry.
struct EventMessage {
    std::string id;        // "FanModeChanged", without the registry prefix
    std::string severity;  // "OK", "Warning", "Critical"
    std::string message;
    std::vector<std::string> args;
    std::string origin;  // the resource it is about
};

extern const char eventRegistry[];  // "VanteloEvent.1.0"

// The events between two reads of the chassis: settings changed (by whom is
// not known here: another program), full speed started or ended, a fan
// stalled or turning again, a temperature past or back within its limits.
std::vector<EventMessage> changes(const std::vector<ChassisState> &before, const std::vector<ChassisState> &after);

class EventHub {
  public:
    void publish(const EventMessage &m);
    // The events after `after` (their numbers), waiting up to `timeoutMs`
    // for one; empty when none came or the hub is stopping.
    std::vector<std::pair<uint64_t, nlohmann::json>> wait(uint64_t after, int timeoutMs);
    uint64_t last();
    void stop();
    bool stopping();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<uint64_t, nlohmann::json>> ring_;
    uint64_t next_ = 1;
    bool stopping_ = false;
};

}  // namespace velsyscfgd
