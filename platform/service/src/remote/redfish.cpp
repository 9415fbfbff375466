// The Redfish client: targets, trust, login and the mapping of the
// service's answers to statuses.
#include "remote/redfish.h"

#include <cctype>
#include <charconv>

#include "host.h"
#include "remote/trust.h"
#include "service.h"

namespace velsyscfg::remote {
namespace {

// Turns one station's name into a logged-in HTTPS connection and its answers into VelSysCfg
// statuses. parseTarget yields a Target, open looks up the pinned certificate, probes the service
// root without credentials and then logs in, after which get and patch carry the traffic. These
// pass through exchange, which adds the base address, time limits, trust policy and credentials.
// Transport failures go to failureStatus and HTTP refusals to statusOfAnswer. The public calls
// that talk to the station take m_, while exchange, login and authorize expect it to be held
// already, because a std::mutex cannot be locked twice by one thread.
constexpr const char *kServiceRoot = "/redfish/v1";
constexpr const char *kSessions = "/redfish/v1/SessionService/Sessions";

// Standard Base64 with padding, needed for the Basic login header. Three bytes become four
// characters, so "Man" gives "TWFu", while the two bytes "a:" give "YTo=". Empty input gives an
// empty string.
std::string base64(const std::string &in) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, because size is unsigned and the
    // subtraction would wrap for inputs shorter than two bytes. The loop leaves zero, one or two
    // bytes for the branches below.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += abc[v >> 18], out += abc[(v >> 12) & 63], out += abc[(v >> 6) & 63], out += abc[v & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += abc[v >> 18], out += abc[(v >> 12) & 63], out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += abc[v >> 18], out += abc[(v >> 12) & 63], out += abc[(v >> 6) & 63], out += '=';
    }
    return out;
}

// Secrets leave memory when they are no longer needed, in a way the
// compiler may not drop as a dead store.
void wipe(std::string &s) {
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    // Cleared last, since the loop above needs the size. The empty string then also tells
    // authorize and logout that there is no token.
    s.clear();
}

// Base message registry ids, whatever the registry's version, and the
// status each stands for.
struct MessageStatus {
    const char *id;
    VelSysCfgStatus status;
};
// Searched from the top by exact id in statusOfAnswer, after the version prefix is cut off. An
// entry counts only when neither the station's own status nor one of the HTTP codes handled there
// has decided the result.
constexpr MessageStatus kMessages[] = {
    {"PropertyValueOutOfRange", VelSysCfg_ValueOutOfRange},
    {"ActionParameterValueOutOfRange", VelSysCfg_ValueOutOfRange},
    {"PropertyValueNotInList", VelSysCfg_ValueOutOfRange},
    {"ActionParameterValueNotInList", VelSysCfg_ValueOutOfRange},
    {"PropertyValueIncorrect", VelSysCfg_ValueOutOfRange},
    {"PropertyNotWritable", VelSysCfg_PropertyReadOnly},
    {"PropertyValueTypeError", VelSysCfg_PropertyTypeMismatch},
    {"PropertyValueFormatError", VelSysCfg_PropertyTypeMismatch},
    {"ActionParameterValueTypeError", VelSysCfg_PropertyTypeMismatch},
    {"PropertyUnknown", VelSysCfg_PropertyNotFound},
    {"ResourceNotFound", VelSysCfg_ResourceNotFound},
    {"ResourceMissingAtURI", VelSysCfg_ResourceNotFound},
    {"InsufficientPrivilege", VelSysCfg_NotPermittedByRole},
    {"AccessDenied", VelSysCfg_NotPermittedByRole},
    {"NoValidSession", VelSysCfg_LoginRefused},
    {"ResourceAtUriUnauthorized", VelSysCfg_LoginRefused},
    {"OperationNotAllowed", VelSysCfg_NotSupported},
    {"ActionNotSupported", VelSysCfg_NotSupported},
    {"OperationFailed", VelSysCfg_StateStoreFailed},
    {"InternalError", VelSysCfg_InternalError},
};

// Statuses a station may name itself (Oem.Vantelo.Status of a message):
// only errors of the service's own range are taken.
bool isServiceError(int64_t v) {
    // The number may arrive as unsigned 2147746817 or as signed -2147220479: both have the bits
    // 0x80040401, so both pass. The mask drops the low byte and compares the rest with the
    // service's error range.
    auto s = static_cast<VelSysCfgStatus>(static_cast<uint32_t>(v));
    return s < 0 && (static_cast<uint32_t>(s) & 0xFFFFFF00u) == 0x80040400u;
}

// Works on its own copy, so the caller's text is unchanged. Text over 200 bytes is cut there and
// gets three dots, and control characters such as line breaks become spaces, which keeps a status
// detail on one line.
std::string printableExcerpt(std::string s) {
    if (s.size() > 200) s = s.substr(0, 200) + "...";
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return s;
}

}  // namespace

// A colon in the host can only mean an IPv6 address, since parseTarget splits off the port, so
// such a host gets its brackets back. The result is both the key for pins and part of the request
// URL, so a change of its form would stop stored pins from being found.
std::string Target::hostPort() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Use the output only when the status is OK: a bad port is noticed after the host has already been
// written to it.
VelSysCfgStatus parseTarget(const std::string &text, Target &out) {
    auto refuse = [&](const std::string &why) {
        return fail(VelSysCfg_InvalidArgument, "\"" + printableExcerpt(text) + "\" is not a station: " + why);
    };
    if (text.size() > kMaxText) return refuse("longer than 255 characters");
    std::string t = text;
    if (auto scheme = t.find("://"); scheme != std::string::npos) {
        std::string s = t.substr(0, scheme);
        for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s == "http") return refuse("plain HTTP is not allowed, stations are reached by HTTPS only");
        if (s != "https") return refuse("only https:// addresses are stations");
        t.erase(0, scheme + 3);
        // One closing slash is forgiven after a scheme. Any slash still left is taken for a path
        // and refused by the next check.
        if (!t.empty() && t.back() == '/') t.pop_back();
    }
    if (t.find_first_of("/?#@ \t\\") != std::string::npos) return refuse("give a host name or address, and a port");
    std::string host = t, port;
    if (!t.empty() && t[0] == '[') {
        auto close = t.find(']');
        if (close == std::string::npos) return refuse("an IPv6 address without its closing bracket");
        // For "[v6]:8443" the closing bracket is at index 3, so the host is the two characters
        // "v6", the rest is ":8443" and the port text "8443".
        host = t.substr(1, close - 1);
        std::string rest = t.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return refuse("text after the IPv6 address");
        if (!rest.empty()) port = rest.substr(1);
    } else if (auto colon = t.find(':'); colon != std::string::npos) {
        // With two colons and no brackets it is impossible to tell where the address ends and the
        // port begins, so the text is refused rather than guessed at.
        if (t.find(':', colon + 1) != std::string::npos)
            return refuse("write an IPv6 address in brackets: [ADDRESS]:PORT");
        host = t.substr(0, colon);
        port = t.substr(colon + 1);
    }
    if (host.empty()) return refuse("no host");
    // The colon is let through for IPv6 addresses and the percent sign for their zone suffix. A
    // bare name cannot hold a colon here, as it has been split off above.
    for (unsigned char c : host)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '_' || c == '%'))
            return refuse("the host holds a character no host name has");
    out.host = host;
    // The default also holds for an empty port, so "station:" means the same as "station".
    out.port = kDefaultPort;
    if (!port.empty()) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
        // The end pointer must reach the end of the text, which refuses "443x", where parsing
        // stops after three digits. "70000" parses well but fails the range check, and a number
        // too big for unsigned sets ec.
        if (ec != std::errc() || end != port.data() + port.size() || v == 0 || v > 65535)
            return refuse("the port must be a number from 1 to 65535");
        out.port = static_cast<uint16_t>(v);
    }
    return VelSysCfg_OK;
}

// Decides by form alone and does not validate: a true result may still be refused by parseTarget.
// Null and empty text are not remote. Without brackets exactly one colon counts as a port, so a
// bare IPv6 address with several colons is left to isLocalTarget.
bool isRemoteTarget(const char *text) {
    if (!text || !*text) return false;
    std::string t = text;
    if (t.find("://") != std::string::npos) return true;
    // A bare local name keeps meaning this computer, as it always did; with
    // a port it names a station's service, even one on this computer.
    bool hasPort = (t[0] == '[') ? t.find("]:") != std::string::npos
                                 : (t.find(':') != std::string::npos && t.find(':') == t.rfind(':'));
    return hasPort || !isLocalTarget(text);
}

// Looks for the most specific reason first: a status the station names itself, then certain HTTP
// codes, then the message id, and last the class of the HTTP code. For example, HTTP 400 with
// "Base.1.16.0.PropertyNotWritable" falls through the switch, is cut to "PropertyNotWritable" and
// becomes VelSysCfg_PropertyReadOnly.
VelSysCfgStatus statusOfAnswer(long httpStatus, const std::string &body, const std::string &what) {
    std::string message, id;
    std::optional<VelSysCfgStatus> own;
    // Parsing with exceptions turned off gives a discarded value for an empty or broken body. That
    // is no object, so the HTTP code alone then decides.
    json j = json::parse(body, nullptr, false);
    if (j.is_object() && j.contains("error") && j["error"].is_object()) {
        const json &e = j["error"];
        if (e.contains("message") && e["message"].is_string()) message = e["message"];
        if (e.contains("@Message.ExtendedInfo") && e["@Message.ExtendedInfo"].is_array())
            for (const json &m : e["@Message.ExtendedInfo"]) {
                if (!m.is_object()) continue;
                // The first message with an id supplies both the id and the text, which replaces
                // the general error message read above. Later messages can still supply the
                // station's own status below.
                if (id.empty() && m.contains("MessageId") && m["MessageId"].is_string()) {
                    id = m["MessageId"];
                    if (m.contains("Message") && m["Message"].is_string()) message = m["Message"];
                }
                const json *st = nullptr;
                if (m.contains("Oem") && m["Oem"].is_object() && m["Oem"].contains("Vantelo") &&
                    m["Oem"]["Vantelo"].is_object() && m["Oem"]["Vantelo"].contains("Status"))
                    st = &m["Oem"]["Vantelo"]["Status"];
                // The first acceptable status is kept. A number outside the service's error range
                // is passed over, so a station cannot turn a refusal into a success.
                if (!own && st && st->is_number_integer() && isServiceError(st->get<int64_t>()))
                    own = static_cast<VelSysCfgStatus>(static_cast<uint32_t>(st->get<int64_t>()));
            }
    }
    std::string detail = what + ": the station answered HTTP " + std::to_string(httpStatus) +
                         (message.empty() ? std::string() : ": " + printableExcerpt(message));
    if (own) return fail(*own, detail);
    // These codes are plain enough to decide without the message id, so a 404 is ResourceNotFound
    // whatever id comes with it.
    switch (httpStatus) {
    case 401:
        return fail(VelSysCfg_LoginRefused, detail);
    case 403:
        return fail(VelSysCfg_NotPermittedByRole, detail);
    case 404:
        return fail(VelSysCfg_ResourceNotFound, detail);
    case 405:
    case 501:
        return fail(VelSysCfg_NotSupported, detail);
    default:
        break;
    }
    // "Base.1.16.0.PropertyValueOutOfRange": the last part names it.
    std::string key = id.substr(id.rfind('.') == std::string::npos ? 0 : id.rfind('.') + 1);
    for (const auto &m : kMessages)
        if (key == m.id) return fail(m.status, detail);
    // Nothing known matched: 5xx is put down to the station, anything else to the request.
    if (httpStatus >= 500) return fail(VelSysCfg_InternalError, detail);
    return fail(VelSysCfg_InvalidArgument, detail);
}

VelSysCfgStatus presentedCertificate(const Target &target, uint32_t timeoutMsec, std::string &sha256,
                                     std::string &pem) {
    std::string detail;
    // Asks for the service root's URL, but what counts is the certificate shown in the TLS
    // handshake. Failures are reported with host and port in front, and kinds not listed below
    // become ConnectionLost.
    HttpFailure f = peerCertificate(target.base() + kServiceRoot, timeoutMsec, sha256, pem, detail);
    switch (f) {
    case HttpFailure::None:
        return VelSysCfg_OK;
    case HttpFailure::CannotConnect:
        return fail(VelSysCfg_CannotConnect, target.hostPort() + ": " + detail);
    case HttpFailure::TimedOut:
        return fail(VelSysCfg_TimedOut, target.hostPort() + ": " + detail);
    case HttpFailure::TlsRefused:
        return fail(VelSysCfg_TlsRefused, target.hostPort() + ": " + detail);
    default:
        return fail(VelSysCfg_ConnectionLost, target.hostPort() + ": " + detail);
    }
}

// A connect timeout of 0 selects the default of 5000 ms.
Client::Client(Target target, uint32_t connectMsec)
    : target_(std::move(target)), connectMsec_(connectMsec ? connectMsec : kDefaultConnectMsec),
      http_(newHttpConnection()) {}

// An exception leaving a destructor would end the program, so whatever logout throws is swallowed.
// The wiping comes after it because logout still needs the token.
Client::~Client() {
    try {
        logout();
    } catch (...) {
    }
    wipe(password_);
    wipe(token_);
}

// Takes effect with the next exchange, which copies the value into its request; 0 restores the
// default of 10000 ms. The lock makes a caller wait for a request already running.
void Client::setCallTimeout(uint32_t msec) {
    std::lock_guard lock(m_);
    callMsec_ = msec ? msec : kDefaultCallMsec;
}

// Turns a transport failure into a status with the station's name in front. Untrusted is the
// exception: the failed request brought no fingerprint to show, so checkTrust connects again to
// fetch the certificate.
VelSysCfgStatus Client::failureStatus(HttpFailure f, const std::string &detail) {
    const std::string where = target_.hostPort() + ": ";
    switch (f) {
    case HttpFailure::None:
        return VelSysCfg_OK;
    case HttpFailure::CannotConnect:
        return fail(VelSysCfg_CannotConnect, where + detail);
    case HttpFailure::TlsRefused:
        return fail(VelSysCfg_TlsRefused, where + detail);
    case HttpFailure::Untrusted:
        return checkTrust();
    case HttpFailure::TimedOut:
        return fail(VelSysCfg_TimedOut, where + detail);
    case HttpFailure::TooLarge:
        return fail(VelSysCfg_RemoteProtocolError, where + detail);
    case HttpFailure::ConnectionLost:
    case HttpFailure::Other:
        break;
    }
    return fail(VelSysCfg_ConnectionLost, where + detail);
}

// The certificate failed the check: say which one it was, and what to do.
VelSysCfgStatus Client::checkTrust() {
    std::string sha256, pem;
    // If the second connection fails as well, that failure is returned, since there is then no
    // fingerprint to show the user.
    if (VelSysCfgStatus st = presentedCertificate(target_, connectMsec_, sha256, pem); st < 0) return st;
    const std::string hp = target_.hostPort();
    if (!tls_.pinnedSha256.empty() && sha256 != tls_.pinnedSha256)
        return fail(
            VelSysCfg_CertificateChanged,
            hp + " presented the certificate SHA256:" + displayFingerprint(sha256) +
                ", but the one trusted for it in known_hosts is SHA256:" + displayFingerprint(tls_.pinnedSha256) +
                "; nothing was sent.  Only if the station's certificate was replaced on purpose, run "
                "`velsyscfg trust " +
                hp + "`");
    return fail(VelSysCfg_CertificateUnknown,
                hp +
                    " presented a certificate that no authority this computer trusts has signed, SHA-256 fingerprint "
                    "SHA256:" +
                    displayFingerprint(sha256) +
                    ".  If the station shows the same fingerprint "
                    "(velsyscfgd --fingerprint), run `velsyscfg trust " +
                    hp + "`");
}

// The session token goes first, Basic only after login has found no token sessions. With neither,
// as in an anonymous client, no header is added and the request goes out as it is.
void Client::authorize(HttpRequest &rq) const {
    if (!token_.empty())
        rq.headers.emplace_back("X-Auth-Token", token_);
    else if (basic_ && user_)
        rq.headers.emplace_back("Authorization", "Basic " + base64(*user_ + ":" + password_));
}

// Sends one request; the caller must hold m_. The request is changed in place, its path becoming a
// full URL and headers being appended, so a retry has to build a fresh one: a second pass would
// put the base in front twice.
VelSysCfgStatus Client::exchange(HttpRequest &rq, HttpResponse &rs, bool withCredentials) {
    rq.url = target_.base() + rq.url;
    rq.connectTimeoutMsec = connectMsec_;
    rq.timeoutMsec = callMsec_;
    rq.tls = tls_;
    rq.headers.emplace_back("Accept", "application/json");
    rq.headers.emplace_back("OData-Version", "4.0");
    if (!rq.body.empty()) rq.headers.emplace_back("Content-Type", "application/json");
    if (withCredentials) authorize(rq);
    std::string detail;
    HttpFailure f = http_->perform(rq, rs, detail);
    // The request's copies of the credentials are overwritten whether or not it succeeded, before
    // the failure is turned into a status. The members keep theirs for the next request.
    for (auto &[k, v] : rq.headers)
        if (k == "X-Auth-Token" || k == "Authorization") wipe(v);
    if (f == HttpFailure::None) return VelSysCfg_OK;
    return failureStatus(f, detail);
}

VelSysCfgStatus Client::open(const char *user, const char *password) {
    std::lock_guard lock(m_);
    std::optional<Pin> pin;
    // The pin has to be known before the first connection, because exchange copies tls_ into each
    // request. A failed lookup stops here instead of going on as if no pin existed.
    if (VelSysCfgStatus st = findPin(target_.hostPort(), pin); st < 0) return st;
    if (pin) tls_ = TlsPolicy{pin->sha256, pin->pemFile};
    // The service root first, with nothing secret in it: the certificate is
    // checked before any credential is sent.
    HttpRequest rq;
    rq.url = kServiceRoot;
    HttpResponse rs;
    if (VelSysCfgStatus st = exchange(rq, rs, false); st < 0) return st;
    json root = json::parse(rs.body, nullptr, false);
    // Some other web server may also answer 200 here, so the body must be an object with one of
    // the two members a service root has. Otherwise the login would be sent to something that is
    // not Redfish.
    if (rs.status != 200 || !root.is_object() || !(root.contains("@odata.id") || root.contains("RedfishVersion")))
        return fail(VelSysCfg_RemoteProtocolError, target_.hostPort() + " is not a Redfish service: " + kServiceRoot +
                                                       " answered HTTP " + std::to_string(rs.status));
    // A null user means anonymous use. A null password with a user counts as an empty one.
    if (!user) return VelSysCfg_OK;
    user_ = user;
    password_ = password ? password : "";
    return login();
}

// Called with m_ held, from open and again from get and patch when a session has ended. It tries
// to create a session and falls back to Basic if that brings no token but is not a plain refusal
// either.
VelSysCfgStatus Client::login() {
    // The old token must go first: authorize prefers a token, so a stale one would hide the Basic
    // credentials in the check below.
    token_.clear();
    basic_ = false;
    HttpRequest rq;
    rq.method = "POST";
    rq.url = kSessions;
    rq.body = json{{"UserName", *user_}, {"Password", password_}}.dump();
    HttpResponse rs;
    // Sent without credential headers, since name and password are in the body. The body is wiped
    // before the status is looked at, so the failure path is covered too.
    VelSysCfgStatus st = exchange(rq, rs, false);
    wipe(rq.body);
    if (st < 0) return st;
    if (rs.status == 200 || rs.status == 201) {
        token_ = rs.header("x-auth-token");
        sessionPath_ = rs.header("location");
        // Location may be a full URL or a bare path. A full one is cut to the part from the first
        // slash after the host, so logout goes to the address the client was opened with, whatever
        // host the header names.
        if (auto scheme = sessionPath_.find("://"); scheme != std::string::npos) {
            auto path = sessionPath_.find('/', scheme + 3);
            sessionPath_ = path == std::string::npos ? std::string() : sessionPath_.substr(path);
        }
        // A 200 or 201 without a token is not a usable session, so control goes on to the Basic
        // attempt.
        if (!token_.empty()) return VelSysCfg_OK;
    }
    if (rs.status == 401 || rs.status == 403 || rs.status == 400)
        return fail(VelSysCfg_LoginRefused, target_.hostPort() + " refused the login of " + *user_);
    // No token sessions: every request carries the name and password.
    basic_ = true;
    // The service root was already readable without credentials and so proves nothing about them.
    // Reading the chassis collection shows whether the name and password are accepted; any answer
    // other than 401 or 403 counts as accepted.
    HttpRequest check;
    check.url = "/redfish/v1/Chassis";
    HttpResponse answer;
    if (VelSysCfgStatus st2 = exchange(check, answer); st2 < 0) return st2;
    if (answer.status == 401 || answer.status == 403)
        return fail(VelSysCfg_LoginRefused, target_.hostPort() + " refused the login of " + *user_);
    return VelSysCfg_OK;
}

// Runs from the destructor, perhaps while the process exits: it records no
// status detail (the thread's records may be gone already), and a station
// that does not answer holds the program up for two seconds at most.
void Client::logout() {
    std::lock_guard lock(m_);
    // Without a token there is no session, and without its path there is nothing to address the
    // DELETE to.
    if (token_.empty() || sessionPath_.empty()) return;
    HttpRequest rq;
    rq.method = "DELETE";
    // Builds the whole request itself because exchange would record a status detail on failure.
    // The time limits are the client's own where these are shorter than 2000 ms.
    rq.url = target_.base() + sessionPath_;
    rq.headers.emplace_back("X-Auth-Token", token_);
    rq.connectTimeoutMsec = std::min<uint32_t>(connectMsec_, 2000);
    rq.timeoutMsec = std::min<uint32_t>(callMsec_, 2000);
    rq.tls = tls_;
    HttpResponse rs;
    std::string ignored;
    (void)http_->perform(rq, rs, ignored);
    wipe(rq.headers.back().second);
    wipe(token_);
}

// Reads one JSON object and retries once after a lost session. A 401 on the first attempt leads to
// login and a new request; a second 401 goes to statusOfAnswer as a refused login. Under Basic
// there is no retry, as the same credentials would be sent again.
VelSysCfgStatus Client::get(const std::string &path, json &out, std::string *etag) {
    std::lock_guard lock(m_);
    for (int attempt = 0;; ++attempt) {
        HttpRequest rq;
        rq.url = path;
        HttpResponse rs;
        if (VelSysCfgStatus st = exchange(rq, rs); st < 0) return st;
        if (rs.status == 401 && !token_.empty() && attempt == 0) {
            // The service ended the session (idle expiry): log in again once.
            if (VelSysCfgStatus st = login(); st < 0) return st;
            continue;
        }
        if (rs.status != 200) return statusOfAnswer(rs.status, rs.body, "reading " + path);
        out = json::parse(rs.body, nullptr, false);
        if (!out.is_object())
            return fail(VelSysCfg_RemoteProtocolError, target_.hostPort() + path + " is not a JSON object");
        // The header is preferred. Services that send none may still give the tag inside the
        // resource, and if neither is there the tag stays empty, which makes a later patch
        // unconditional.
        if (etag) *etag = rs.header("etag");
        if (etag && etag->empty() && out.contains("@odata.etag") && out["@odata.etag"].is_string())
            *etag = out["@odata.etag"];
        return VelSysCfg_OK;
    }
}

// Sends a change with the same single retry as get. Repeating it is harmless, because a 401 means
// that the first request was turned away before it was applied.
VelSysCfgStatus Client::patch(const std::string &path, const json &body, const std::string &etag, bool &stale) {
    std::lock_guard lock(m_);
    stale = false;
    for (int attempt = 0;; ++attempt) {
        HttpRequest rq;
        rq.method = "PATCH";
        rq.url = path;
        rq.body = body.dump();
        // Makes the service compare tags, so a change made by someone else since the read is not
        // overwritten. An empty tag leaves the header out, and the last writer wins.
        if (!etag.empty()) rq.headers.emplace_back("If-Match", etag);
        HttpResponse rs;
        if (VelSysCfgStatus st = exchange(rq, rs); st < 0) return st;
        if (rs.status == 401 && !token_.empty() && attempt == 0) {
            if (VelSysCfgStatus st = login(); st < 0) return st;
            continue;
        }
        // Handled apart from other refusals so that the caller can tell "read again and retry"
        // from a real error; a caller that ignores stale just sees a failed store.
        if (rs.status == 412) {
            stale = true;
            return fail(VelSysCfg_StateStoreFailed, "the settings of " + path + " changed meanwhile");
        }
        // Any 2xx is a success, including 204 with no body.
        if (rs.status >= 200 && rs.status < 300) return VelSysCfg_OK;
        return statusOfAnswer(rs.status, rs.body, "changing " + path);
    }
}

}  // namespace velsyscfg::remote
