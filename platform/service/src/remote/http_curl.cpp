// The HTTPS mechanism on POSIX systems: libcurl (the GnuTLS flavour) for
// the exchanges, GnuTLS for the certificate's fingerprint, BSD sockets for
// discovery's UDP search.
//
// libcurl and GnuTLS are loaded the first time a remote station is
// reached, not with the service: together they bring some thirty
// libraries whose loading and relocation would otherwise be paid by every
// program that only reads a local chassis.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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

// Every function used of the two libraries: its name there, and the name
// it is called by here (not the library's own, which curl's headers may
// define as a macro).
// clang-format off
#define VELSYSCFG_CURL_FUNCTIONS(X)                                                                        \
    X(global_init, curl_global_init)                                                                      \
    X(easy_init, curl_easy_init)                                                                          \
    X(easy_setopt, curl_easy_setopt)                                                                      \
    X(easy_perform, curl_easy_perform)                                                                    \
    X(easy_getinfo, curl_easy_getinfo)                                                                    \
    X(easy_reset, curl_easy_reset)                                                                        \
    X(easy_cleanup, curl_easy_cleanup)                                                                    \
    X(easy_strerror, curl_easy_strerror)                                                                  \
    X(slist_append, curl_slist_append)                                                                    \
    X(slist_free_all, curl_slist_free_all)
#define VELSYSCFG_GNUTLS_FUNCTIONS(X)                                                                      \
    X(crt_init, gnutls_x509_crt_init)                                                                     \
    X(crt_import, gnutls_x509_crt_import)                                                                 \
    X(crt_get_fingerprint, gnutls_x509_crt_get_fingerprint)                                               \
    X(crt_deinit, gnutls_x509_crt_deinit)
// clang-format on

struct Libraries {
#define VELSYSCFG_POINTER(member, function) decltype(&::function) member = nullptr;
    VELSYSCFG_CURL_FUNCTIONS(VELSYSCFG_POINTER)
    VELSYSCFG_GNUTLS_FUNCTIONS(VELSYSCFG_POINTER)
#undef VELSYSCFG_POINTER
    std::string problem;  // non-empty: why they cannot be used
};

// Opens one library by its soname and takes its functions; false with the
// loader's words when the library or one of them is missing.
template <class Bind>
bool open(const char *soname, std::string &problem, Bind &&bind) {
    void *library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);  // kept for the process's life, as libcurl wants
    if (!library) {
        const char *why = dlerror();
        problem = std::string("cannot load ") + soname + " for remote stations: " + (why ? why : "not found");
        return false;
    }
    const char *missing = bind(library);
    if (missing) problem = std::string(soname) + " lacks " + missing + ", which remote stations need";
    return missing == nullptr;
}

const Libraries &libraries() {
    static const Libraries loaded = [] {
        Libraries l;
#define VELSYSCFG_BIND(member, function)                                                                               \
    if (!(l.member = reinterpret_cast<decltype(l.member)>(dlsym(library, #function)))) return #function;
        bool ok = open(VELSYSCFG_CURL_SONAME, l.problem,
                       [&](void *library) -> const char * {
                           VELSYSCFG_CURL_FUNCTIONS(VELSYSCFG_BIND)
                           return nullptr;
                       }) &&
                  open(VELSYSCFG_GNUTLS_SONAME, l.problem, [&](void *library) -> const char * {
                      VELSYSCFG_GNUTLS_FUNCTIONS(VELSYSCFG_BIND)
                      return nullptr;
                  });
#undef VELSYSCFG_BIND
        if (ok) l.global_init(CURL_GLOBAL_DEFAULT);
        return l;
    }();
    return loaded;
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

HttpFailure classify(const Libraries &lib, CURLcode rc, bool tooLarge, const char *errorBuffer, std::string &detail) {
    detail = *errorBuffer ? errorBuffer : lib.easy_strerror(rc);
    switch (rc) {
    case CURLE_OK:
        return HttpFailure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HttpFailure::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpFailure::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
        return HttpFailure::TlsRefused;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return HttpFailure::Untrusted;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return HttpFailure::ConnectionLost;
    case CURLE_WRITE_ERROR:
        if (tooLarge) {
            detail = "the answer is larger than " + std::to_string(kMaxResponseBytes) + " bytes";
            return HttpFailure::TooLarge;
        }
        return HttpFailure::Other;
    default:
        return HttpFailure::Other;
    }
}

// Options every exchange shares: HTTPS only, TLS 1.2 or newer, no signals
// (the library runs inside other programs' threads), no redirects.
void commonOptions(const Libraries &lib, CURL *c, const std::string &url, uint32_t connectMsec, uint32_t totalMsec,
                   char *errorBuffer) {
    lib.easy_setopt(c, CURLOPT_URL, url.c_str());
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMsec ? connectMsec : 1));
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(totalMsec ? totalMsec : 1));
    lib.easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    lib.easy_setopt(c, CURLOPT_PROXY, "");  // a station on the lab's network is never reached through a proxy
}

class CurlConnection final : public HttpConnection {
  public:
    explicit CurlConnection(const Libraries &lib) : lib_(lib), c_(lib.problem.empty() ? lib.easy_init() : nullptr) {}
    ~CurlConnection() override {
        if (c_) lib_.easy_cleanup(c_);
    }

    HttpFailure perform(const HttpRequest &rq, HttpResponse &rs, std::string &detail) override {
        rs = HttpResponse{};
        const Libraries &lib = lib_;
        if (!c_) {
            detail = lib.problem.empty() ? "the HTTP library cannot start" : lib.problem;
            return HttpFailure::Other;
        }
        lib.easy_reset(c_);  // keeps the open connection, drops the last exchange's options
        char errorBuffer[CURL_ERROR_SIZE] = {0};
        commonOptions(lib, c_, rq.url, rq.connectTimeoutMsec, rq.timeoutMsec, errorBuffer);
        if (rq.tls.pinnedSha256.empty()) {
            lib.easy_setopt(c_, CURLOPT_SSL_VERIFYPEER, 1L);
            lib.easy_setopt(c_, CURLOPT_SSL_VERIFYHOST, 2L);
        } else {
            // The pinned certificate is the only anchor; its name need not
            // match, since the user trusted this very certificate for this
            // station.
            lib.easy_setopt(c_, CURLOPT_SSL_VERIFYPEER, 1L);
            lib.easy_setopt(c_, CURLOPT_SSL_VERIFYHOST, 0L);
            lib.easy_setopt(c_, CURLOPT_CAINFO, rq.tls.pinnedPemFile.c_str());
            lib.easy_setopt(c_, CURLOPT_CAPATH, nullptr);
        }
        lib.easy_setopt(c_, CURLOPT_CUSTOMREQUEST, rq.method.c_str());
        // A write goes on a connection of its own: on a kept-alive one that
        // breaks before the answer, libcurl silently sends the request again
        // on a new connection, and when that fails reports "cannot connect",
        // as if nothing had been sent, though the station may have saved it.
        if (rq.method != "GET" && rq.method != "HEAD") lib.easy_setopt(c_, CURLOPT_FRESH_CONNECT, 1L);
        if (rq.method == "HEAD") lib.easy_setopt(c_, CURLOPT_NOBODY, 1L);
        if (!rq.body.empty() || rq.method == "POST" || rq.method == "PATCH") {
            lib.easy_setopt(c_, CURLOPT_POSTFIELDS, rq.body.c_str());
            lib.easy_setopt(c_, CURLOPT_POSTFIELDSIZE, static_cast<long>(rq.body.size()));
        }
        struct curl_slist *list = nullptr;
        for (const auto &[k, v] : rq.headers) list = lib.slist_append(list, (k + ": " + v).c_str());
        list = lib.slist_append(list, "Expect:");
        lib.easy_setopt(c_, CURLOPT_HTTPHEADER, list);
        Sink sink{&rs.body};
        lib.easy_setopt(c_, CURLOPT_WRITEFUNCTION, writeBody);
        lib.easy_setopt(c_, CURLOPT_WRITEDATA, &sink);
        lib.easy_setopt(c_, CURLOPT_HEADERFUNCTION, writeHeader);
        lib.easy_setopt(c_, CURLOPT_HEADERDATA, &rs.headers);
        CURLcode rc = lib.easy_perform(c_);
        lib.slist_free_all(list);
        // The header list held the credentials: nothing of it may linger.
        lib.easy_setopt(c_, CURLOPT_HTTPHEADER, nullptr);
        lib.easy_setopt(c_, CURLOPT_POSTFIELDS, nullptr);
        HttpFailure f = classify(lib, rc, sink.tooLarge, errorBuffer, detail);
        if (f == HttpFailure::None) lib.easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &rs.status);
        return f;
    }

  private:
    const Libraries &lib_;
    CURL *c_;
};

}  // namespace

std::unique_ptr<HttpConnection> newHttpConnection() { return std::make_unique<CurlConnection>(libraries()); }

HttpFailure peerCertificate(const std::string &url, uint32_t timeoutMsec, std::string &sha256, std::string &pem,
                            std::string &detail) {
    sha256.clear(), pem.clear();
    const Libraries &lib = libraries();
    if (!lib.problem.empty()) {
        detail = lib.problem;
        return HttpFailure::Other;
    }
    CURL *c = lib.easy_init();
    if (!c) {
        detail = "the HTTP library cannot start";
        return HttpFailure::Other;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    commonOptions(lib, c, url, timeoutMsec, timeoutMsec, errorBuffer);
    // Only the handshake: the certificate is looked at, nothing is sent.
    lib.easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    lib.easy_setopt(c, CURLOPT_CERTINFO, 1L);
    CURLcode rc = lib.easy_perform(c);
    HttpFailure f = classify(lib, rc, false, errorBuffer, detail);
    if (f == HttpFailure::None) {
        struct curl_certinfo *info = nullptr;
        if (lib.easy_getinfo(c, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0)
            for (struct curl_slist *s = info->certinfo[0]; s; s = s->next)
                if (std::strncmp(s->data, "Cert:", 5) == 0) pem = s->data + 5;
        if (pem.empty()) {
            detail = "the station presented no certificate";
            f = HttpFailure::Other;
        }
    }
    lib.easy_cleanup(c);
    if (f != HttpFailure::None) return f;

    gnutls_x509_crt_t crt;
    lib.crt_init(&crt);
    gnutls_datum_t data{reinterpret_cast<unsigned char *>(pem.data()), static_cast<unsigned>(pem.size())};
    unsigned char digest[32];
    size_t size = sizeof digest;
    bool ok = lib.crt_import(crt, &data, GNUTLS_X509_FMT_PEM) == GNUTLS_E_SUCCESS &&
              lib.crt_get_fingerprint(crt, GNUTLS_DIG_SHA256, digest, &size) == GNUTLS_E_SUCCESS;
    lib.crt_deinit(crt);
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
