// Discovery: answers the SSDP searches for a Redfish service (and ssdp:all)
// with the address of the service root.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace velsyscfgd {

class SsdpResponder {
  public:
    // `address` is where the HTTPS server listens (0.0.0.0 / :: for all);
    // `httpsPort` the port it listens on.
    SsdpResponder(std::string address, uint16_t ssdpPort, bool multicast, uint16_t httpsPort, std::string uuid);
    ~SsdpResponder();
    void start();  // throws std::runtime_error when it cannot bind
    void stop();
    uint16_t port() const { return ssdpPort_; }  // the bound one, after start

  private:
    void run();
    std::string address_;
    uint16_t ssdpPort_;
    bool multicast_;
    uint16_t httpsPort_;
    std::string uuid_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The answer to one search datagram, or empty when it asks for something
// else; `localAddress` is the address the asker reaches us on.
std::string ssdp_answer(const std::string &request, const std::string &localAddress, uint16_t httpsPort,
                        const std::string &uuid);

}  // namespace velsyscfgd
