// The station's chassis as the daemon sees them: the command-line tool's
// session with the system-configuration service (cli::Service, through the
// binding layer's protected entry points), the chassis it finds, their
// readings and their two settings.
//
// The binding layer and the run-time's error reports are made for one
// caller at a time, so every call to the service runs under one mutex.  A
// request reads only the chassis it shows, and requests that want the same
// reading at the same time share one (SharedReadings).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service.h"
#include "velsyscfg.h"

namespace velsyscfgd {

// A fan's and a temperature sensor's readings, as the command-line tool
// has them.
using FanState = cli::FanReading;
using TemperatureState = cli::TemperatureReading;

// A chassis: what never changes, found with the session, and its settings
// and readings as the command-line tool reads them.
struct ChassisState : cli::ChassisStatus {
    std::string id;  // the URL segment, from the serial number
    std::string name;
    std::string manufacturer;
    std::string model;
    std::string serial;
    bool simulated = false;
};

// A failed service call: the status and the words the command-line tool
// reports it with.
struct ServiceFailure {
    VelSysCfgStatus status = 0;
    std::string message;
};

// What to change on one chassis; unset members stay as they are.
struct ChassisChange {
    std::optional<int32_t> fanMode;
    std::optional<uint32_t> userRpm;
    bool empty() const { return !fanMode && !userRpm; }
};

// The URL segment for each serial number: the characters a URL path keeps
// as they are, everything else '_', and a suffix where two would meet.
std::vector<std::string> chassis_ids(const std::vector<std::string> &serials);

// One reading for the callers that ask for the same thing together.  A
// caller joins a reading that has not begun yet, or else queues the next
// one; so whatever it is given was read after it asked, and a change made
// before it asked (by the daemon or by another program) is in it.  The
// readings run one at a time under `serial`, which the owner's other calls
// to the service take too.
template <typename T>
class SharedReadings {
  public:
    explicit SharedReadings(std::mutex &serial) : serial_(serial) {}

    template <typename Read>
    T get(const std::string &key, Read &&read) {
        std::shared_ptr<Batch> batch;
        bool reads = false;
        {
            std::lock_guard lock(mutex_);
            std::shared_ptr<Batch> &next = waiting_[key];
            if (!next) {
                next = std::make_shared<Batch>();
                reads = true;
            }
            batch = next;
            ++batch->callers;
        }
        if (reads) {
            std::unique_lock serial(serial_);  // after the reading in progress, if any
            {
                // From here on a caller of the same key waits for the next
                // reading: this one may miss what it changed.
                std::lock_guard lock(mutex_);
                waiting_.erase(key);
            }
            try {
                batch->value = read();
            } catch (...) {
                batch->failure = std::current_exception();
            }
            serial.unlock();
            {
                std::lock_guard lock(mutex_);
                batch->done = true;
            }
            done_.notify_all();
        } else {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return batch->done; });
        }
        if (batch->failure) std::rethrow_exception(batch->failure);
        return batch->value;
    }

    // How many callers wait for the reading of `key` that has not begun.
    size_t waiting(const std::string &key) {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(key);
        return it == waiting_.end() ? 0 : it->second->callers;
    }

  private:
    struct Batch {
        bool done = false;
        size_t callers = 0;
        T value{};
        std::exception_ptr failure;
    };
    std::mutex &serial_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<std::string, std::shared_ptr<Batch>> waiting_;
};

class Station {
  public:
    Station() = default;
    ~Station();
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    // The chassis found, with their names and ids but no readings.  Each
    // call here opens the session on first use and again after a failure,
    // so a service that comes back is served again; a failure comes back as
    // thrown ServiceFailure.
    std::vector<ChassisState> chassis();
    // The chassis of that id with fresh readings; none when there is none.
    std::optional<ChassisState> read(const std::string &chassisId);
    // Every chassis with fresh readings.
    std::vector<ChassisState> read();

    // Writes what `change` names and saves it at once: all of it or none.
    // The service checks the values; its refusal comes back as thrown
    // ServiceFailure, as does any other failure.
    void apply(const std::string &chassisId, const ChassisChange &change);

  private:
    void open();
    void close();
    ChassisState read_one(size_t index);
    template <typename Read>
    auto reading(Read &&read);

    std::mutex mutex_;
    std::unique_ptr<cli::Service> service_;
    std::vector<ChassisState> found_;  // the parts that never change: names, serial, id
    SharedReadings<std::vector<ChassisState>> readings_{mutex_};
};

}  // namespace velsyscfgd
