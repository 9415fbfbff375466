// One HTTPS exchange with a remote station, the mechanism each operating
// system provides: libcurl on POSIX systems (http_curl.cpp), WinHTTP on
// Windows (http_winhttp.cpp).  What to trust and what to do with the answer
// is decided by the shared code above this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velsyscfg::remote {

// How the server's certificate must be checked, before a single byte of the
// request leaves this computer.
struct TlsPolicy {
    // Empty: the system's certificate authorities and the host name.
    // Otherwise exactly the certificate with this SHA-256 fingerprint (lower
    // case hex, no separators), whatever name it carries.
    std::string pinnedSha256;
    // The pinned certificate itself in PEM, for mechanisms that take it as
    // the only trust anchor.
    std::string pinnedPemFile;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    uint32_t connectTimeoutMsec = 5000;
    uint32_t timeoutMsec = 10000;  // the whole exchange
    TlsPolicy tls;
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::string header(const std::string &lowerName) const {
        for (const auto &[k, v] : headers)
            if (k == lowerName) return v;
        return {};
    }
};

enum class HttpFailure {
    None,
    CannotConnect,  // refused, unreachable, no such host
    TlsRefused,     // no TLS handshake (a plain-HTTP port, an old protocol)
    Untrusted,      // the handshake worked but the certificate fails the policy
    TimedOut,
    ConnectionLost,  // the peer closed or reset after the exchange began
    TooLarge,        // the answer is larger than kMaxResponseBytes
    Other,
};

// Bodies of Redfish answers are small; a larger one is not a station's.
inline constexpr size_t kMaxResponseBytes = size_t{4} << 20;

// One connection to one station, reused from exchange to exchange.  Not
// safe for concurrent use: the caller serialises.
class HttpConnection {
  public:
    virtual ~HttpConnection() = default;
    // `detail` says what failed in words, never with a header or body.
    virtual HttpFailure perform(const HttpRequest &request, HttpResponse &response, std::string &detail) = 0;
};

std::unique_ptr<HttpConnection> newHttpConnection();

// The certificate the server at `url` presents, obtained with no check and
// without sending any request: its SHA-256 fingerprint and its PEM text
// (empty where the mechanism has none to give).
HttpFailure peerCertificate(const std::string &url, uint32_t timeoutMsec, std::string &sha256, std::string &pem,
                            std::string &detail);

// UDP, for discovery's search (discovery.cpp gathers the answers): one
// IPv4 datagram socket of the operating system's, closed on destruction.
class UdpSocket {
  public:
    virtual ~UdpSocket() = default;
    // False when the address is not an IPv4 address or nothing could be sent.
    virtual bool sendTo(const std::string &address, uint16_t port, const std::string &message) = 0;
    enum class Wait { Ready, Over, Interrupted };
    // Ready: a datagram waits; Interrupted: a signal came, wait again; Over:
    // none came in time, or the socket failed.
    virtual Wait wait(uint32_t waitMsec) = 0;
    // The next datagram into `buffer` (what does not fit is cut off) and the
    // IPv4 address it came from, in host order; its size, or less than 1
    // when none could be read.
    virtual long receive(char *buffer, size_t size, uint32_t &from) = 0;
};

// Null when the system gives no socket.
std::unique_ptr<UdpSocket> openUdpSocket();

}  // namespace velsyscfg::remote
