// The HTTPS mechanism on POSIX systems: libcurl (the GnuTLS flavour) for
// the exchanges, GnuTLS for the certificate's fingerprint, BSD sockets for
// discovery's UDP search.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "remote/http.h"
#include "remote/trust.h"

namespace velsyscfg::remote {
namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string *body;
    bool tooLarge = false;
};

size_t writeBody(char *data, size_t size, size_t count, void *user) {
    auto *sink = static_cast<Sink *>(user);
    size_t n = size * count;
    if (sink->body->size() + n > kMaxResponseBytes) {
        sink->tooLarge = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    sink->body->append(data, n);
    return n;
}

size_t writeHeader(char *data, size_t size, size_t count, void *user) {
    auto *headers = static_cast<std::vector<std::pair<std::string, std::string>> *>(user);
    size_t n = size * count;
    std::string line(data, n);
    // A new status line (after a 100 Continue, say) starts a new set.
    if (line.rfind("HTTP/", 0) == 0) headers->clear();
    size_t colon = line.find(':');
    if (colon == std::string::npos || headers->size() >= 200) return n;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    headers->emplace_back(std::move(name), std::move(value));
    return n;
}

HttpFailure classify(CURLcode rc, bool tooLarge, const char *errorBuffer, std::string &detail) {
    detail = *errorBuffer ? errorBuffer : curl_easy_strerror(rc);
    switch (rc) {
    case CURLE_OK: return HttpFailure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return HttpFailure::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED: return HttpFailure::TlsRefused;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return HttpFailure::Untrusted;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return HttpFailure::ConnectionLost;
    case CURLE_WRITE_ERROR:
        if (tooLarge) {
            detail = "the answer is larger than " + std::to_string(kMaxResponseBytes) + " bytes";
            return HttpFailure::TooLarge;
        }
        return HttpFailure::Other;
    default: return HttpFailure::Other;
    }
}

// Options every exchange shares: HTTPS only, TLS 1.2 or newer, no signals
// (the library runs inside other programs' threads), no redirects.
void commonOptions(CURL *c, const std::string &url, uint32_t connectMsec, uint32_t totalMsec, char *errorBuffer) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMsec ? connectMsec : 1));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(totalMsec ? totalMsec : 1));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // a station on the lab's network is never reached through a proxy
}

class CurlConnection final : public HttpConnection {
public:
    CurlConnection() : c_(curl_easy_init()) {}
    ~CurlConnection() override {
        if (c_) curl_easy_cleanup(c_);
    }

    HttpFailure perform(const HttpRequest &rq, HttpResponse &rs, std::string &detail) override {
        rs = HttpResponse{};
        if (!c_) {
            detail = "the HTTP library cannot start";
            return HttpFailure::Other;
        }
        curl_easy_reset(c_);  // keeps the open connection, drops the last exchange's options
        char errorBuffer[CURL_ERROR_SIZE] = {0};
        commonOptions(c_, rq.url, rq.connectTimeoutMsec, rq.timeoutMsec, errorBuffer);
        if (rq.tls.pinnedSha256.empty()) {
            curl_easy_setopt(c_, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(c_, CURLOPT_SSL_VERIFYHOST, 2L);
        } else {
            // The pinned certificate is the only anchor; its name need not
            // match, since the user trusted this very certificate for this
            // station.
            curl_easy_setopt(c_, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(c_, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(c_, CURLOPT_CAINFO, rq.tls.pinnedPemFile.c_str());
            curl_easy_setopt(c_, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, rq.method.c_str());
        // A write goes on a connection of its own: on a kept-alive one that
        // breaks before the answer, libcurl silently sends the request again
        // on a new connection, and when that fails reports "cannot connect",
        // as if nothing had been sent, though the station may have saved it.
        if (rq.method != "GET" && rq.method != "HEAD") curl_easy_setopt(c_, CURLOPT_FRESH_CONNECT, 1L);
        if (rq.method == "HEAD") curl_easy_setopt(c_, CURLOPT_NOBODY, 1L);
        if (!rq.body.empty() || rq.method == "POST" || rq.method == "PATCH") {
            curl_easy_setopt(c_, CURLOPT_POSTFIELDS, rq.body.c_str());
            curl_easy_setopt(c_, CURLOPT_POSTFIELDSIZE, static_cast<long>(rq.body.size()));
        }
        struct curl_slist *list = nullptr;
        for (const auto &[k, v] : rq.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
        list = curl_slist_append(list, "Expect:");
        curl_easy_setopt(c_, CURLOPT_HTTPHEADER, list);
        Sink sink{&rs.body};
        curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(c_, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(c_, CURLOPT_HEADERFUNCTION, writeHeader);
        curl_easy_setopt(c_, CURLOPT_HEADERDATA, &rs.headers);
        CURLcode rc = curl_easy_perform(c_);
        curl_slist_free_all(list);
        // The header list held the credentials: nothing of it may linger.
        curl_easy_setopt(c_, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(c_, CURLOPT_POSTFIELDS, nullptr);
        HttpFailure f = classify(rc, sink.tooLarge, errorBuffer, detail);
        if (f == HttpFailure::None) curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &rs.status);
        return f;
    }

private:
    CURL *c_;
};

}  // namespace

std::unique_ptr<HttpConnection> newHttpConnection() {
    globalInit();
    return std::make_unique<CurlConnection>();
}

HttpFailure peerCertificate(const std::string &url, uint32_t timeoutMsec, std::string &sha256, std::string &pem,
                            std::string &detail) {
    globalInit();
    sha256.clear(), pem.clear();
    CURL *c = curl_easy_init();
    if (!c) {
        detail = "the HTTP library cannot start";
        return HttpFailure::Other;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    commonOptions(c, url, timeoutMsec, timeoutMsec, errorBuffer);
    // Only the handshake: the certificate is looked at, nothing is sent.
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
    CURLcode rc = curl_easy_perform(c);
    HttpFailure f = classify(rc, false, errorBuffer, detail);
    if (f == HttpFailure::None) {
        struct curl_certinfo *info = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0)
            for (struct curl_slist *s = info->certinfo[0]; s; s = s->next)
                if (std::strncmp(s->data, "Cert:", 5) == 0) pem = s->data + 5;
        if (pem.empty()) {
            detail = "the station presented no certificate";
            f = HttpFailure::Other;
        }
    }
    curl_easy_cleanup(c);
    if (f != HttpFailure::None) return f;

    gnutls_x509_crt_t crt;
    gnutls_x509_crt_init(&crt);
    gnutls_datum_t data{reinterpret_cast<unsigned char *>(pem.data()), static_cast<unsigned>(pem.size())};
    unsigned char digest[32];
    size_t size = sizeof digest;
    bool ok = gnutls_x509_crt_import(crt, &data, GNUTLS_X509_FMT_PEM) == GNUTLS_E_SUCCESS &&
              gnutls_x509_crt_get_fingerprint(crt, GNUTLS_DIG_SHA256, digest, &size) == GNUTLS_E_SUCCESS;
    gnutls_x509_crt_deinit(crt);
    if (!ok || size != sizeof digest) {
        detail = "the station's certificate cannot be read";
        pem.clear();
        return HttpFailure::Other;
    }
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : digest) sha256 += hex[b >> 4], sha256 += hex[b & 15];
    return HttpFailure::None;
}

namespace {

class PosixUdpSocket final : public UdpSocket {
public:
    explicit PosixUdpSocket(int fd) : fd_(fd) {
        unsigned char ttl = 2;
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    ~PosixUdpSocket() override { ::close(fd_); }
    PosixUdpSocket(const PosixUdpSocket &) = delete;
    PosixUdpSocket &operator=(const PosixUdpSocket &) = delete;

    bool sendTo(const std::string &address, uint16_t port, const std::string &message) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
        return ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >= 0;
    }

    Wait wait(uint32_t waitMsec) override {
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(waitMsec));
        if (n < 0 && errno == EINTR) return Wait::Interrupted;
        return n > 0 ? Wait::Ready : Wait::Over;
    }

    long receive(char *buffer, size_t size, uint32_t &from) override {
        sockaddr_in source{};
        socklen_t len = sizeof source;
        ssize_t got = ::recvfrom(fd_, buffer, size, 0, reinterpret_cast<sockaddr *>(&source), &len);
        from = ntohl(source.sin_addr.s_addr);
        return static_cast<long>(got);
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<UdpSocket> openUdpSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixUdpSocket>(fd);
}

}  // namespace velsyscfg::remote

namespace velsyscfg::remote {

std::string configDir() {
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::string(x) + "/velsyscfg";
    if (const char *home = std::getenv("HOME"); home && *home == '/') return std::string(home) + "/.config/velsyscfg";
    return {};
}

}  // namespace velsyscfg::remote
