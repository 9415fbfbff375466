// The HTTPS mechanism on Windows: WinHTTP for the exchanges, the CryptoAPI
// for the certificate's fingerprint, Winsock for discovery's UDP search.
// A pinned certificate is checked in the callback WinHTTP makes before it
// sends the request, so nothing leaves for a station that presents another.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdlib>
#include <mutex>

#include "remote/http.h"
#include "vantelo/win32_text.hpp"
#include "remote/trust.h"

namespace velsyscfg::remote {
namespace {

using vantelo::win32::wide;

// The first call only measures and the second fills the string. Because the length is passed
// explicitly, no terminator is counted: one wide "é" gives size 2 and a two-byte string. Zero is
// answered early because WideCharToMultiByte treats a zero length as an error.
std::string narrow(const wchar_t *w, size_t n) {
    if (n == 0) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), s.data(), size, nullptr, nullptr);
    return s;
}

// Closes its WinHTTP handle at the end of the scope; a null handle is allowed and skipped. Copying
// is deleted because two owners would close the same handle twice.
struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET x = nullptr) : h(x) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

struct Url {
    std::wstring host, path;
    INTERNET_PORT port = 443;
};

// Fails for any scheme but https and for text that cannot be parsed, and then leaves out
// untouched. An address without a port yields 443.
bool split(const std::string &url, Url &out) {
    std::wstring w = wide(url);
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    // These sizes are limits: a longer host or path makes the crack fail, so an address is refused
    // rather than cut short.
    wchar_t host[256], path[2048];
    c.lpszHostName = host;
    c.dwHostNameLength = 256;
    c.lpszUrlPath = path;
    c.dwUrlPathLength = 2048;
    if (!WinHttpCrackUrl(w.c_str(), 0, 0, &c) || c.nScheme != INTERNET_SCHEME_HTTPS) return false;
    // After the call the length fields hold the characters copied, without the terminator.
    out.host.assign(host, c.dwHostNameLength);
    out.path.assign(path, c.dwUrlPathLength);
    out.port = c.nPort;
    return true;
}

// Hashes the certificate's encoded bytes into 64 lower-case hex digits, or returns an empty string
// on failure. Pins are compared with this as plain text, so they must have the same form, without
// separators or capitals.
std::string sha256Of(PCCERT_CONTEXT cert) {
    BYTE digest[32];
    DWORD size = sizeof digest;
    if (!CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, cert->pbCertEncoded, cert->cbCertEncoded, digest,
                               &size) ||
        size != sizeof digest)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // High half first: 0xA7 gives 10, then 7, so "a7".
    for (BYTE b : digest) out += hex[b >> 4], out += hex[b & 15];
    return out;
}

// What the callback saw of the server's certificate.
struct Check {
    std::string pinned;  // empty: only the system's own checks
    // Stays empty when the certificate could not be fetched or hashed.
    std::string seen;
    // True also means that the callback has closed the request handle, so the caller must neither
    // use nor close it again.
    bool refused = false;
};

// The sessions are opened without the asynchronous flag, so this runs during the caller's own
// WinHttpSendRequest, and context can point at a Check on that caller's stack. The registered flag
// also reports that a request has been sent, hence the test for the earlier status.
void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    auto *check = reinterpret_cast<Check *>(context);
    if (!check || status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) return;
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert) {
        check->seen = sha256Of(cert);
        // The query hands over a reference of our own, which has to be released here.
        CertFreeCertificateContext(cert);
    }
    // An unread certificate leaves seen empty, which differs from every non-empty pin, so it is
    // refused too. Without a pin the fingerprint is only recorded.
    if (!check->pinned.empty() && check->seen != check->pinned) {
        check->refused = true;
        WinHttpCloseHandle(request);  // nothing of the request is sent
    }
}

// Takes the error as a value, so callers read GetLastError before their handles are closed on
// return, which could overwrite it. For example, 12002 is WinHTTP's timeout and gives TimedOut
// with the text "WinHTTP error 12002".
HttpFailure classify(DWORD error, std::string &detail) {
    detail = "WinHTTP error " + std::to_string(error);
    switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return HttpFailure::CannotConnect;
    case ERROR_WINHTTP_TIMEOUT:
        return HttpFailure::TimedOut;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        return HttpFailure::Untrusted;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return HttpFailure::TlsRefused;
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return HttpFailure::ConnectionLost;
    default:
        return HttpFailure::Other;
    }
}

// Only the session lives from one exchange to the next; each perform opens and closes its own
// connection and request handles.
class WinHttpConnection final : public HttpConnection {
  public:
    // A failed open is not reported here: the handle stays null and perform returns Other.
    WinHttpConnection()
        : session_(WinHttpOpen(L"velsyscfg", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0)) {
        if (session_.h) {
            DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
            protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
            WinHttpSetOption(session_.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
        }
    }

    // Blocks until the whole body is in memory. The response is emptied first, but a failure
    // midway can leave a status, headers or part of a body in it, so it counts only when None is
    // returned.
    HttpFailure perform(const HttpRequest &rq, HttpResponse &rs, std::string &detail) override {
        rs = HttpResponse{};
        Url u;
        if (!session_.h || !split(rq.url, u)) {
            detail = "not an HTTPS address";
            return HttpFailure::Other;
        }
        // WinHTTP reads a timeout of 0 as waiting forever, so 0 becomes 1 millisecond.
        int connect = static_cast<int>(rq.connectTimeoutMsec ? rq.connectTimeoutMsec : 1);
        int total = static_cast<int>(rq.timeoutMsec ? rq.timeoutMsec : 1);
        // The order is resolve, connect, send, receive, and each limit counts for its own step.
        // They are set before the request is opened because it inherits them from the session.
        WinHttpSetTimeouts(session_.h, connect, connect, total, total);
        Handle connection(WinHttpConnect(session_.h, u.host.c_str(), u.port, 0));
        if (!connection.h) return classify(GetLastError(), detail);
        std::wstring method = wide(rq.method);
        // Kept as a bare handle until the send is over, since the callback may close it.
        HINTERNET request = WinHttpOpenRequest(connection.h, method.c_str(), u.path.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        if (!request) return classify(GetLastError(), detail);
        Check check{rq.tls.pinnedSha256, {}, false};
        if (!check.pinned.empty()) {
            // The pin replaces the system's verdict: the callback compares
            // the certificate itself before anything is sent.
            DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                           SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
            WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
        }
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&check);
        // The option stores the pointer itself, so it is passed the address of the variable
        // holding it. This and the callback must be in place before the send, which performs the
        // handshake.
        WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        WinHttpSetStatusCallback(request, onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
        std::wstring headers;
        for (const auto &[k, v] : rq.headers) headers += wide(k + ": " + v + "\r\n");
        // The length of -1 lets WinHTTP measure the zero-terminated headers. The body goes along
        // in one piece, so its size is given both as the part sent now and as the total.
        BOOL sent = WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                       static_cast<DWORD>(-1L), const_cast<char *>(rq.body.data()),
                                       static_cast<DWORD>(rq.body.size()), static_cast<DWORD>(rq.body.size()), 0);
        for (auto &c : headers) c = L'\0';  // the credentials were in them
        // Tested before sent, because closing the handle also makes the send fail, and its error
        // code would hide the real reason.
        if (check.refused) {
            detail = "the station presented another certificate than the one trusted";
            return HttpFailure::Untrusted;
        }
        // Only now is the request certain to be ours to close. Declared last, it is closed before
        // the connection and before check goes away.
        Handle owned(request);
        if (!sent || !WinHttpReceiveResponse(request, nullptr)) return classify(GetLastError(), detail);
        DWORD code = 0, size = sizeof code;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
        rs.status = static_cast<long>(code);
        DWORD length = 0;
        // Meant to fail: with no buffer it only stores the needed size, in bytes, in length.
        WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &length,
                            WINHTTP_NO_HEADER_INDEX);
        // Bytes become wide characters, plus a spare one: 200 bytes give 101.
        std::wstring raw(length / sizeof(wchar_t) + 1, L'\0');
        if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                &length, WINHTTP_NO_HEADER_INDEX)) {
            std::string text = narrow(raw.data(), length / sizeof(wchar_t));
            // Takes one line per turn. A line without a colon, such as "HTTP/1.1 200 OK" or the
            // closing blank one, is skipped. "ETag: 5" is stored as "etag" and "5", and repeated
            // headers stay separate entries in their order.
            for (size_t pos = 0; pos < text.size();) {
                size_t end = text.find("\r\n", pos);
                std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                pos = end == std::string::npos ? text.size() : end + 2;
                size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string name = line.substr(0, colon), value = line.substr(colon + 1);
                for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // A value of blanks only finds no position, and the erase then empties it.
                value.erase(0, value.find_first_not_of(" \t"));
                rs.headers.emplace_back(std::move(name), std::move(value));
            }
        }
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available)) return classify(GetLastError(), detail);
            if (available == 0) break;
            // Checked before the string grows, so the body never exceeds the limit; exactly the
            // limit is still accepted.
            if (rs.body.size() + available > kMaxResponseBytes) {
                detail = "the answer is larger than " + std::to_string(kMaxResponseBytes) + " bytes";
                return HttpFailure::TooLarge;
            }
            size_t at = rs.body.size();
            rs.body.resize(at + available);
            DWORD got = 0;
            if (!WinHttpReadData(request, rs.body.data() + at, available, &got))
                return classify(GetLastError(), detail);
            // A read may deliver less than announced: with 1000 bytes held, 500 available and 300
            // read, the body grows to 1500 and is cut back to 1300.
            rs.body.resize(at + got);
        }
        return HttpFailure::None;
    }

  private:
    Handle session_;
};

}  // namespace

std::unique_ptr<HttpConnection> newHttpConnection() { return std::make_unique<WinHttpConnection>(); }

// Reuses the pin check to learn a fingerprint: the send is made to fail on purpose, and a refusal
// is the expected outcome. Here pem is only cleared; the Windows perform needs just the
// fingerprint.
HttpFailure peerCertificate(const std::string &url, uint32_t timeoutMsec, std::string &sha256, std::string &pem,
                            std::string &detail) {
    sha256.clear(), pem.clear();
    Url u;
    Handle session(
        WinHttpOpen(L"velsyscfg", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h || !split(url, u)) {
        detail = "not an HTTPS address";
        return HttpFailure::Other;
    }
    int t = static_cast<int>(timeoutMsec ? timeoutMsec : 1);
    WinHttpSetTimeouts(session.h, t, t, t, t);
    Handle connection(WinHttpConnect(session.h, u.host.c_str(), u.port, 0));
    if (!connection.h) return classify(GetLastError(), detail);
    HINTERNET request = WinHttpOpenRequest(connection.h, L"GET", u.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request) return classify(GetLastError(), detail);
    // The certificate is not trusted yet, so a self-signed one must get past the system's checks
    // to reach the callback.
    DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                   SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
    // A pin that matches nothing: the callback looks at the certificate and
    // closes the request before it is sent.
    Check check{"-", {}, false};
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&check);
    WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(request, onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    BOOL sent = WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    // After a refusal the handle is already closed. Otherwise it is closed here, with the error
    // saved first because closing may change it.
    if (!check.refused) {
        DWORD error = GetLastError();
        WinHttpCloseHandle(request);
        if (!sent) return classify(error, detail);
    }
    if (check.seen.empty()) {
        detail = "the station presented no certificate";
        return HttpFailure::TlsRefused;
    }
    sha256 = check.seen;
    return HttpFailure::None;
}

namespace {

// Owns the socket from construction and closes it when destroyed.
class WinsockUdpSocket final : public UdpSocket {
  public:
    explicit WinsockUdpSocket(SOCKET s) : s_(s) {
        // Each router lowers this by one, so a multicast search crosses at most one router.
        DWORD ttl = 2;
        setsockopt(s_, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char *>(&ttl), sizeof ttl);
    }
    ~WinsockUdpSocket() override { closesocket(s_); }
    WinsockUdpSocket(const WinsockUdpSocket &) = delete;
    WinsockUdpSocket &operator=(const WinsockUdpSocket &) = delete;

    // Accepts numeric IPv4 text only; a host name returns false. True means the datagram was
    // handed to the system, not that it arrived.
    bool sendTo(const std::string &address, uint16_t port, const std::string &message) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
        return ::sendto(s_, message.data(), static_cast<int>(message.size()), 0, reinterpret_cast<sockaddr *>(&to),
                        sizeof to) >= 0;
    }

    // A failed poll is reported as Over, just like an elapsed wait.
    Wait wait(uint32_t waitMsec) override {
        WSAPOLLFD p{s_, POLLRDNORM, 0};
        return WSAPoll(&p, 1, static_cast<int>(waitMsec)) > 0 ? Wait::Ready : Wait::Over;
    }

    // Takes one datagram per call and returns -1 on failure, which on Winsock includes a datagram
    // larger than the buffer. The sender's address is given in host byte order.
    long receive(char *buffer, size_t size, uint32_t &from) override {
        sockaddr_in source{};
        int len = sizeof source;
        int got = ::recvfrom(s_, buffer, static_cast<int>(size), 0, reinterpret_cast<sockaddr *>(&source), &len);
        from = ntohl(source.sin_addr.s_addr);
        return got;
    }

  private:
    SOCKET s_;
};

}  // namespace

std::unique_ptr<UdpSocket> openUdpSocket() {
    // Winsock must be started before the first socket. This happens once even when threads race,
    // and it stays started for the life of the process.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return nullptr;
    return std::make_unique<WinsockUdpSocket>(s);
}

// Reads the wide variable so that a user name outside the ANSI code page survives, and returns
// UTF-8. The result is empty when APPDATA is unset or empty; the folder is not created here.
std::string configDir() {
    const wchar_t *appdata = _wgetenv(L"APPDATA");
    if (!appdata || !*appdata) return {};
    return narrow(appdata, wcslen(appdata)) + "\\velsyscfg";
}

}  // namespace velsyscfg::remote
