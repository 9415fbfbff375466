// The HTTPS server: Redfish resources, sessions, the event stream and
// /metrics, on libmicrohttpd with GnuTLS, plus the chassis poll that feeds
// the events.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "auth.h"
#include "config.h"
#include "events.h"
#include "station.h"
#include "tls.h"

struct MHD_Daemon;

namespace velsyscfgd {

class Server {
  public:
    Server(const Config &config, const Certificate &certificate, std::string uuid);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Starts listening; throws std::runtime_error when it cannot.
    void start();
    void stop();
    uint16_t port() const { return port_; }

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
};

}  // namespace velsyscfgd
