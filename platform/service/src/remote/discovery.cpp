// Finding stations: Redfish's SSDP search, then the user's hosts file.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

#include "os.h"
#include "remote/http.h"
#include "remote/redfish.h"
#include "remote/station.h"
#include "remote/trust.h"

namespace velsyscfg::remote {
namespace {

constexpr const char *kSearchTarget = "urn:dmtf-org:service:redfish-rest:1";
constexpr const char *kDefaultGroup = "239.255.255.250:1900";
// However long a caller is willing to wait, a search ends after this.
constexpr uint32_t kMaxSearchMsec = 5000;

// However many stations answer, a search keeps no more answers than this.
constexpr size_t kMaxAnswers = 256;
// An SSDP answer is a few hundred bytes; more is cut off.
constexpr size_t kMaxDatagramBytes = 2048;

// Sends `message` to the address and port, then gathers every answer until
// the wait is over: the address each came from and what it said.
std::vector<std::pair<std::string, std::string>> udpSearch(const std::string &address, uint16_t port,
                                                           const std::string &message, uint32_t waitMsec) {
    std::vector<std::pair<std::string, std::string>> answers;
    std::unique_ptr<UdpSocket> socket = openUdpSocket();
    if (!socket || !socket->sendTo(address, port, message)) return answers;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMsec);
    while (answers.size() < kMaxAnswers) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        UdpSocket::Wait w = socket->wait(static_cast<uint32_t>(left.count()));
        if (w == UdpSocket::Wait::Interrupted) continue;
        if (w == UdpSocket::Wait::Over) break;
        char buffer[kMaxDatagramBytes];
        uint32_t from = 0;
        long got = socket->receive(buffer, sizeof buffer, from);
        if (got <= 0) continue;
        std::string ip = std::to_string(from >> 24) + "." + std::to_string((from >> 16) & 0xff) + "." +
                         std::to_string((from >> 8) & 0xff) + "." + std::to_string(from & 0xff);
        answers.emplace_back(std::move(ip), std::string(buffer, static_cast<size_t>(got)));
    }
    return answers;
}

std::string headerOf(const std::string &answer, const std::string &lowerName) {
    std::istringstream in(answer);
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != lowerName) continue;
        std::string v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        v.erase(v.find_last_not_of(" \t\r") + 1);
        return v;
    }
    return {};
}

}  // namespace

VelSysCfgStatus findStations(uint32_t waitMsec, bool asIp, std::vector<std::string> &names) {
    names.clear();
    auto add = [&](const std::string &n) {
        if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    };
    if (waitMsec > 0) {
        // VELSYSCFG_DISCOVERY_ADDRESS (ADDRESS:PORT) sends the search
        // elsewhere than Redfish's multicast group: a test's own responder.
        std::string group = os::environment("VELSYSCFG_DISCOVERY_ADDRESS");
        if (group.empty()) group = kDefaultGroup;
        Target to;
        if (VelSysCfgStatus st = parseTarget(group, to); st < 0) return st;
        std::string search = "M-SEARCH * HTTP/1.1\r\nHOST: " + group +
                             "\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: " + kSearchTarget + "\r\n\r\n";
        for (const auto &[from, answer] : udpSearch(to.host, to.port, search, std::min(waitMsec, kMaxSearchMsec))) {
            if (answer.rfind("HTTP/1.1 200", 0) != 0 || headerOf(answer, "st") != kSearchTarget) continue;
            // AL is Redfish's; LOCATION is what other SSDP services send.
            std::string url = headerOf(answer, "al");
            if (url.empty()) url = headerOf(answer, "location");
            auto scheme = url.find("://");
            if (scheme == std::string::npos) continue;
            std::string hostPort = url.substr(scheme + 3, url.find('/', scheme + 3) - scheme - 3);
            Target t;
            if (parseTarget("https://" + hostPort, t) < 0) continue;
            if (asIp) t.host = from;
            add(t.hostPort());
        }
    }
    std::vector<std::string> listed;
    if (VelSysCfgStatus st = listedHosts(listed); st < 0) return st;
    for (const auto &h : listed) add(h.substr(0, kMaxText));
    return VelSysCfg_OK;
}

}  // namespace velsyscfg::remote
