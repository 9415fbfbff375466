// A client of one Redfish service: where it is, the certificate it must
// present, the login, and JSON requests answered with the service's
// statuses.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "remote/http.h"
#include "velsyscfg.h"

namespace velsyscfg::remote {

using nlohmann::json;

inline constexpr uint16_t kDefaultPort = 443;
inline constexpr uint32_t kDefaultConnectMsec = 5000;
inline constexpr uint32_t kDefaultCallMsec = 10000;

struct Target {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    uint16_t port = kDefaultPort;
    std::string hostPort() const;  // as known_hosts keys it: host:port, [v6]:port
    std::string base() const { return "https://" + hostPort(); }
};

// `host`, `host:port`, `https://host[:port][/]`, `[v6]:port`.  Anything else
// (another scheme, a path, a user name) is refused with the reason.
VelSysCfgStatus parseTarget(const std::string &text, Target &out);
// Whether the target names a remote station: it gives a port or a scheme,
// or names no local host.
bool isRemoteTarget(const char *text);

class Client {
  public:
    Client(Target target, uint32_t connectMsec);
    ~Client();  // logs out
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    const Target &target() const { return target_; }
    // Checks the station's certificate and logs in: with a token session
    // when the service offers one, else with HTTP Basic; anonymously when
    // `user` is null.
    VelSysCfgStatus open(const char *user, const char *password);
    void setCallTimeout(uint32_t msec);

    // A resource by its path (/redfish/v1/...); its ETag when asked.
    VelSysCfgStatus get(const std::string &path, json &out, std::string *etag = nullptr);
    // A change of a resource, refused by the service with 412 when `etag`
    // no longer matches (then `stale` is set and VelSysCfg_OK is not
    // returned).
    VelSysCfgStatus patch(const std::string &path, const json &body, const std::string &etag, bool &stale);

  private:
    VelSysCfgStatus exchange(HttpRequest &rq, HttpResponse &rs, bool withCredentials = true);
    VelSysCfgStatus failureStatus(HttpFailure f, const std::string &detail);
    VelSysCfgStatus checkTrust();
    VelSysCfgStatus login();
    void logout();
    void authorize(HttpRequest &rq) const;

    Target target_;
    uint32_t connectMsec_;
    uint32_t callMsec_ = kDefaultCallMsec;
    std::mutex m_;  // one exchange at a time on the one connection
    std::unique_ptr<HttpConnection> http_;
    TlsPolicy tls_;
    std::optional<std::string> user_;
    std::string password_;  // kept only to log in again after the service ended the session
    std::string token_, sessionPath_;
    bool basic_ = false;
};

// Maps a refusal of the service (4xx/5xx) to a status; the detail is the
// service's own message when it gives one.
VelSysCfgStatus statusOfAnswer(long httpStatus, const std::string &body, const std::string &what);

// The SHA-256 fingerprint (normal form) and PEM of the certificate that the
// target presents, with no check made.
VelSysCfgStatus presentedCertificate(const Target &target, uint32_t timeoutMsec, std::string &sha256, std::string &pem);

}  // namespace velsyscfg::remote
