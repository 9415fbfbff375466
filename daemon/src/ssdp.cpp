/*
 * Answers SSDP searches over UDP from a thread of its own. start() binds the socket, joins the
 * multicast group where asked, and only then launches run(), which receives a datagram, settles
 * which local address to name and sends back what ssdp_answer() builds. ssdp_answer() uses no
 * socket and no member, so its text depends on its arguments alone. Both threads use the
 * descriptor without a lock: it is set before the thread exists and closed after the thread is
 * joined.
 */
#include "ssdp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "log.h"

namespace velsyscfgd {

namespace {

constexpr char redfishTarget[] = "urn:dmtf-org:service:redfish-rest:1";
constexpr char multicastGroup[] = "239.255.255.250";
// recvfrom cuts a longer datagram to this size, and the search is judged by what is left.
constexpr size_t maxDatagram = 2048;

// The unsigned char parameter keeps bytes above 0x7f from reaching tolower as negative numbers,
// for which it is undefined.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Strips '\r' as well, because getline splits at '\n' and leaves the other half of each CRLF.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The local address that answers a peer: the one the kernel would send from.
std::string local_address_for(const sockaddr_storage &peer, socklen_t len) {
    int s = socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A failure here or below ends in an empty string, on which run() sends no answer.
    if (s < 0) return "";
    std::string out;
    // Connecting a datagram socket sends nothing; it makes the kernel pick a route and with it the
    // source address that getsockname reads.
    if (connect(s, reinterpret_cast<const sockaddr *>(&peer), len) == 0) {
        sockaddr_storage local{};
        socklen_t l = sizeof local;
        char host[NI_MAXHOST] = {};
        if (getsockname(s, reinterpret_cast<sockaddr *>(&local), &l) == 0 &&
            getnameinfo(reinterpret_cast<sockaddr *>(&local), l, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
            out = host;
    }
    close(s);
    return out;
}

}  // namespace

std::string ssdp_answer(const std::string &request, const std::string &localAddress, uint16_t httpsPort,
                        const std::string &uuid) {
    std::istringstream in(request);
    std::string line;
    if (!std::getline(in, line) || trim(line) != "M-SEARCH * HTTP/1.1") return "";
    std::string st, man;
    while (std::getline(in, line)) {
        // Splits at the first colon only, so a value keeps its own: "ST: ssdp:all" gives the name
        // "st" and the value "ssdp:all". Lines without a colon, such as the blank one that ends
        // the headers, are passed over, and a repeated header counts with its last value.
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(trim(line.substr(0, colon))), value = trim(line.substr(colon + 1));
        if (name == "st") st = value;
        if (name == "man") man = value;
    }
    // The quotes belong to the header's value. A search without the header leaves `man` empty and
    // is refused here.
    if (man != "\"ssdp:discover\"") return "";
    if (st != redfishTarget && st != "ssdp:all") return "";
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" with
    // port 443 becomes "[::1]:443".
    std::string host = localAddress.find(':') != std::string::npos ? "[" + localAddress + "]" : localAddress;
    std::string root = "https://" + host + ":" + std::to_string(httpsPort) + "/redfish/v1/";
    // ST repeats the Redfish target even when the search was for ssdp:all, since that is the one
    // service announced here.
    return std::string("HTTP/1.1 200 OK\r\n") + "CACHE-CONTROL: max-age=1800\r\n" + "ST: " + redfishTarget + "\r\n" +
           "USN: uuid:" + uuid + "::" + redfishTarget + "\r\n" + "AL: " + root + "\r\n" + "LOCATION: " + root + "\r\n" +
           "EXT:\r\n" + "SERVER: Linux UPnP/1.1 velsyscfgd/" VELSYSCFGD_VERSION "\r\n\r\n";
}

SsdpResponder::SsdpResponder(std::string address, uint16_t ssdpPort, bool multicast, uint16_t httpsPort,
                             std::string uuid)
    : address_(std::move(address)), ssdpPort_(ssdpPort), multicast_(multicast), httpsPort_(httpsPort),
      uuid_(std::move(uuid)) {}

SsdpResponder::~SsdpResponder() { stop(); }

void SsdpResponder::start() {
    bool v6 = address_.find(':') != std::string::npos;
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("SSDP: cannot make a socket: ") + strerror(errno));
    int one = 1;
    // Has to be set before bind to have an effect on it.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage addr{};
    socklen_t len;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(ssdpPort_);
        inet_pton(AF_INET6, address_.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(ssdpPort_);
        // Multicast searches arrive addressed to the group, so the socket
        // takes every address; the answer names the address listened on
        // (or, listening on all, the one the asker reaches).
        if (multicast_)
            a->sin_addr.s_addr = htonl(INADDR_ANY);
        else
            inet_pton(AF_INET, address_.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
        // Saved first, as close may overwrite errno. Resetting fd_ keeps stop() from closing the
        // same number again.
        int e = errno;
        close(fd_);
        fd_ = -1;
        throw std::runtime_error("SSDP: cannot listen on port " + std::to_string(ssdpPort_) + ": " + strerror(e));
    }
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    // With port 0 the kernel chooses one, so the real port is read back for port() to report.
    if (getsockname(fd_, reinterpret_cast<sockaddr *>(&bound), &boundLen) == 0)
        ssdpPort_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                                      : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    if (multicast_ && !v6) {
        ip_mreq group{};
        inet_pton(AF_INET, multicastGroup, &group.imr_multiaddr);
        if (address_ == "0.0.0.0")
            group.imr_interface.s_addr = htonl(INADDR_ANY);
        else
            inet_pton(AF_INET, address_.c_str(), &group.imr_interface);
        if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
            log_line(std::string("SSDP: cannot join the multicast group, answering unicast searches only: ") +
                     strerror(errno));
    }
    // Comes last because run() reads the members set above from its first turn.
    thread_ = std::thread([this] { run(); });
}

void SsdpResponder::run() {
    char buffer[maxDatagram];
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        // The timeout bounds how long stop() waits: an idle loop looks at stopping_ again within
        // about 250 ms.
        if (poll(&p, 1, 250) <= 0) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&peer), &len);
        if (n <= 0) continue;
        // A wildcard address is no use in a URL, so the address is worked out afresh for each
        // peer.
        std::string local = address_ == "0.0.0.0" || address_ == "::" ? local_address_for(peer, len) : address_;
        if (local.empty()) continue;
        std::string answer = ssdp_answer(std::string(buffer, static_cast<size_t>(n)), local, httpsPort_, uuid_);
        if (answer.empty()) continue;
        sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&peer), len);
    }
}

// Joins before closing, so run() never polls a closed descriptor. A second call, or one without
// start(), finds no thread to join and no descriptor to close.
void SsdpResponder::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace velsyscfgd
