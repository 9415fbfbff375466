/*
 * Runs the HTTPS server that answers Redfish and metrics requests, and a poll thread that turns
 * differences between chassis readings into events. libmicrohttpd calls access_handler several
 * times per request; it gathers the body in a Request, and Impl::handle then identifies the
 * client, routes by path and returns a Reply to queue. The event stream bypasses handle, because a
 * callback writes it for as long as the client stays. Connection threads and the poll thread share
 * Impl: settingsMutex covers the last seen chassis state, pollMutex the stop flag. stop() ends the
 * poller, then the streams, then the daemon.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <gnutls/gnutls.h>

#include "log.h"
#include "redfish.h"

namespace velsyscfgd {

namespace {

// A connection idle for this long is closed by libmicrohttpd. It has to stay well above
// keepAliveMs: at 60 s against 15 s, a quiet event stream writes about four keep-alives within one
// time-out.
constexpr unsigned connectionTimeoutSeconds = 60;
constexpr int keepAliveMs = 15000;
// TLS 1.2 and 1.3 only; the rest of GnuTLS's usual choice of ciphers.
constexpr char tlsPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:%SERVER_PRECEDENCE";

// What a handler hands back instead of touching the connection: access_handler alone turns it into
// an MHD response and adds the common headers. Content-Type has its own field, so it must not go
// into headers as well, or it would be sent twice.
struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
};

Reply json_reply(int status, const json &body) {
    Reply r;
    r.status = status;
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8. With the default
    // handler dump() would throw on them, and one odd name from a client or the service would turn
    // the whole reply into a 500.
    r.body = body.dump(2, ' ', false, json::error_handler_t::replace);
    return r;
}

// A detail, usually the service's own message, replaces only the top-level message text; the
// registry messages that error_body built stay for clients that read those.
Reply error_reply(const RedfishError &e, const std::string &detail = {}) {
    json body = error_body(e);
    if (!detail.empty()) body["error"]["message"] = detail;
    return json_reply(e.http, body);
}

// The ETag is computed from the same document that patch() rebuilds for its If-Match check, so a
// tag taken from a GET of a chassis path matches until something in that document changes,
// readings included.
Reply document_reply(const json &doc) {
    Reply r = json_reply(200, doc);
    r.headers.push_back({"ETag", etag_of(doc)});
    return r;
}

// The state of one request while its body arrives.
struct Request {
    // Holds at most maxBodyBytes; a chunk that would go past it is dropped and tooLarge set. The
    // body is then incomplete, so a handler that reads it must look at tooLarge first, as login()
    // and patch() do.
    std::string body;
    bool tooLarge = false;
};

// The client's address as text, used for logins, sessions, log lines and events. NI_NUMERICHOST
// keeps getnameinfo from asking DNS, which could hold up the request. The length has to fit the
// address family, as getnameinfo refuses a wrong one; any failure gives "unknown" rather than an
// error.
std::string peer_of(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "unknown";
    char host[NI_MAXHOST] = {};
    socklen_t len = info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getnameinfo(info->client_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "unknown";
    return host;
}

// A header that is absent and one that is empty both come back as an empty string; the callers
// treat the two alike.
std::string header(MHD_Connection *c, const char *name) {
    const char *v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v != nullptr ? v : "";
}

// Drops trailing slashes so that each route is compared in one form: "/redfish/v1/" becomes
// "/redfish/v1". The size check keeps a lone "/" from becoming empty.
std::string normalise(const std::string &url) {
    std::string u = url;
    while (u.size() > 1 && u.back() == '/') u.pop_back();
    return u;
}

// UTC with a fixed +00:00 offset, so the epoch gives "1970-01-01T00:00:00+00:00". That is 25
// characters, well within the buffer. gmtime_r is used since connection threads run this at the
// same time and gmtime shares one static result.
std::string iso_time(std::chrono::system_clock::time_point t) {
    time_t s = std::chrono::system_clock::to_time_t(t);
    struct tm utc {};
    gmtime_r(&s, &utc);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}

// Password is null because the schema has the property but its value is not to be served. The
// session's token is absent too: login() sends it once, in a header.
json session_json(const SessionInfo &s) {
    return json{{"@odata.type", "#Session.v1_8_0.Session"},
                {"@odata.id", "/redfish/v1/SessionService/Sessions/" + s.id},
                {"Id", s.id},
                {"Name", "Session of " + s.user},
                {"UserName", s.user},
                {"SessionType", "Redfish"},
                {"ClientOriginIPAddress", s.peer},
                {"CreatedTime", iso_time(s.created)},
                {"Password", nullptr}};
}

// One row per role that can be served; Role::None has no row and so no document. The order of
// roleRows is the order of the members in the Roles collection, and id is also the last part of
// the role's path.
struct RoleRow {
    Role role;
    const char *id;
    std::vector<const char *> privileges;
};
// clang-format off
const RoleRow roleRows[] = {
    {Role::ReadOnly, "ReadOnly", {"Login", "ConfigureSelf"}},
    {Role::Operator, "Operator", {"Login", "ConfigureSelf", "ConfigureComponents"}},
    {Role::Administrator, "Administrator", {"Login", "ConfigureSelf", "ConfigureComponents", "ConfigureManager", "ConfigureUsers"}},
};
// clang-format on

}  // namespace

// Everything the connection threads and the poll thread share. It must outlive both, which holds
// because the destructor of Server calls stop() before impl_ is released.
struct Server::Impl {
    Impl(const Config &c, const Certificate &cert, std::string id)
        : config(c), certificate(cert), uuid(std::move(id)), accounts(c) {}

    // Only a reference: the Config given to Server has to live as long as the Server. The
    // certificate, by contrast, is copied, so its PEM text stays in place while the daemon runs.
    const Config &config;
    Certificate certificate;
    std::string uuid;
    Station station;
    Accounts accounts;
    EventHub events;
    MHD_Daemon *daemon = nullptr;

    // The poll's last view of the chassis.  A PATCH holds `settingsMutex`
    // from its save until it has told its own events and set this view, so
    // the poll never reports a change the daemon made as another program's.
    std::mutex settingsMutex;
    // lastSeen, serviceUp and haveSeen are read and written only with settingsMutex held. haveSeen
    // stays false until the first read succeeds, as there is nothing to compare with before that.
    std::vector<ChassisState> lastSeen;
    bool serviceUp = true;
    bool haveSeen = false;
    std::thread poller;
    // Guards stopping and nothing else. Being separate from settingsMutex, it lets stop() set the
    // flag at once even while a poll or a PATCH is waiting for the service.
    std::mutex pollMutex;
    std::condition_variable pollWake;
    bool stopping = false;

    void poll_loop();
    void poll_once();
    Reply handle(MHD_Connection *c, const std::string &method, const std::string &url, const Request &req);
    std::optional<Identity> identify(MHD_Connection *c, const std::string &peer, Reply &refusal);
    Reply patch(const std::string &url, const Request &req, const Identity &who, const std::string &peer,
                MHD_Connection *c);
    Reply login(const Request &req, const std::string &peer);
    MHD_Response *event_stream(std::optional<uint64_t> after);
};

// One look at the chassis. serviceUp makes the events fire on the edges only: ten failed polls in
// a row publish one ServiceFailed, and the next good one publishes one ServiceRecovered. It starts
// true, so a service that is down at the very first poll is reported too.
void Server::Impl::poll_once() {
    std::lock_guard lock(settingsMutex);
    try {
        std::vector<ChassisState> now = station.read();
        if (!serviceUp)
            events.publish({"ServiceRecovered",
                            "OK",
                            "The system-configuration service answers again.",
                            {},
                            "/redfish/v1/Chassis"});
        serviceUp = true;
        // The first successful read only sets the baseline; without this check each chassis would
        // be compared with an empty list. After a failure lastSeen is still the view from before
        // it, so changes made during the outage are compared once the service answers.
        if (haveSeen)
            for (const EventMessage &m : changes(lastSeen, now)) events.publish(m);
        lastSeen = std::move(now);
        haveSeen = true;
    } catch (const ServiceFailure &f) {
        if (serviceUp)
            events.publish({"ServiceFailed",
                            "Critical",
                            "The system-configuration service fails: " + f.message,
                            {f.message},
                            "/redfish/v1/Chassis"});
        serviceUp = false;
    }
}

// Polls at once when the thread starts, then after each interval. The lock is taken only after
// poll_once(), and wait_for tests stopping before it sleeps, so a stop() that comes during a poll
// is noticed without waiting out the interval.
void Server::Impl::poll_loop() {
    for (;;) {
        poll_once();
        std::unique_lock lock(pollMutex);
        if (pollWake.wait_for(lock, std::chrono::milliseconds(config.pollMilliseconds), [&] { return stopping; }))
            return;
    }
}

// Finds who is asking, or fills refusal and returns nullopt. Token, then Basic, then anonymous
// reading are tried, but the first kind of credential present decides: a client with an expired
// token or a wrong password gets 401 and is not quietly served as anonymous. A bad token is
// refused without the Basic challenge that the other refusals carry.
std::optional<Identity> Server::Impl::identify(MHD_Connection *c, const std::string &peer, Reply &refusal) {
    std::string token = header(c, "X-Auth-Token");
    if (!token.empty()) {
        if (auto who = accounts.session_for_token(token)) return who;
        refusal = error_reply(error(401, "NoValidSession"));
        return std::nullopt;
    }
    std::string authorization = header(c, "Authorization");
    if (authorization.rfind("Basic ", 0) == 0) {
        std::string encoded = authorization.substr(6);
        gnutls_datum_t in{reinterpret_cast<unsigned char *>(encoded.data()), static_cast<unsigned>(encoded.size())},
            out{};
        std::string decoded;
        // Below 4096 characters the decoded text is at most 3071 bytes. Longer or malformed input
        // leaves decoded empty, so no colon is found and it ends in the same 401 as a wrong
        // password. gnutls allocates the output itself, hence gnutls_free.
        if (encoded.size() < 4096 && gnutls_base64_decode2(&in, &out) >= 0) {
            decoded.assign(reinterpret_cast<const char *>(out.data), out.size);
            gnutls_free(out.data);
        }
        // Split at the first colon, as a user name in Basic credentials cannot hold one while a
        // password may: "ops:a:b" is user "ops" with password "a:b".
        size_t colon = decoded.find(':');
        if (colon != std::string::npos) {
            std::string user = decoded.substr(0, colon);
            // Basic credentials go through accounts.login on each request, while a token is only
            // looked up among the open sessions.
            Role role = accounts.login(user, decoded.substr(colon + 1), peer);
            gnutls_memset(decoded.data(), 0, decoded.size());
            if (role != Role::None) return Identity{user, role, ""};
        }
        refusal = error_reply(error(401, "NoValidSession"));
        refusal.headers.push_back({"WWW-Authenticate", "Basic realm=\"velsyscfgd\", charset=\"UTF-8\""});
        return std::nullopt;
    }
    if (!authorization.empty()) {
        refusal = error_reply(error(401, "NoValidSession"));
        refusal.headers.push_back({"WWW-Authenticate", "Basic realm=\"velsyscfgd\", charset=\"UTF-8\""});
        return std::nullopt;
    }
    if (config.anonymousRead) return Identity{"anonymous", Role::ReadOnly, ""};
    refusal = error_reply(error(401, "NoValidSession"));
    refusal.headers.push_back({"WWW-Authenticate", "Basic realm=\"velsyscfgd\", charset=\"UTF-8\""});
    return std::nullopt;
}

// Opens a session from a POST of UserName and Password. The checks go from the outside in: size,
// JSON syntax, an object at the top, then both properties. Only after them is the account asked,
// and a session is opened only once a role came back.
Reply Server::Impl::login(const Request &req, const std::string &peer) {
    if (req.tooLarge) return error_reply(error(413, "PayloadTooLarge"));
    // With exceptions turned off, a syntax error gives a discarded value, which is told apart here
    // from valid JSON that is not an object, such as "[]".
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return error_reply(error(400, "MalformedJSON"));
    if (!body.is_object()) return error_reply(error(400, "UnrecognizedRequestBody"));
    // Collects every bad property before answering. {"UserName": 5} gives two messages, one for
    // /UserName and one for /Password, since a value of the wrong type counts as missing.
    std::vector<Message> missing;
    for (const char *key : {"UserName", "Password"})
        if (!body.contains(key) || !body[key].is_string())
            missing.push_back({"PropertyMissing", {key}, std::string("/") + key});
    if (!missing.empty()) return error_reply(RedfishError{400, missing});
    std::string user = body["UserName"].get<std::string>();
    std::string password = body["Password"].get<std::string>();
    Role role = accounts.login(user, password, peer);
    gnutls_memset(password.data(), 0, password.size());
    if (role == Role::None) return error_reply(error(401, "NoValidSession"));
    auto opened = accounts.open_session(user, role, peer);
    if (!opened) return error_reply(error(503, "SessionLimitExceeded"));
    Reply r = json_reply(201, session_json(opened->first));
    // The token goes out in this header alone; the body and later GETs of the session do not show
    // it.
    r.headers.push_back({"X-Auth-Token", opened->second});
    r.headers.push_back({"Location", "/redfish/v1/SessionService/Sessions/" + opened->first.id});
    return r;
}

// Changes the fan settings of one chassis and returns the document as it is afterwards. handle()
// has already checked the shape of the path, so url starts with the prefix and names either a
// chassis or its FanSpeed control. The steps are read, compare If-Match, check the body, save,
// read back, tell the events.
Reply Server::Impl::patch(const std::string &url, const Request &req, const Identity &who, const std::string &peer,
                          MHD_Connection *c) {
    // Relies on the order of the Role values: those below Operator may not write.
    if (who.role < Role::Operator) return error_reply(error(403, "InsufficientPrivilege"));
    if (req.tooLarge) return error_reply(error(413, "PayloadTooLarge"));
    std::string prefix = "/redfish/v1/Chassis/";
    // For "/redfish/v1/Chassis/X/Controls/FanSpeed" rest is "X/Controls/FanSpeed", the id is "X"
    // and the target the control. For "/redfish/v1/Chassis/X" no slash is found, substr takes all
    // of rest, and the target is the chassis.
    std::string rest = url.substr(prefix.size());
    size_t slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    PatchTarget target = slash == std::string::npos ? PatchTarget::Chassis : PatchTarget::FanControl;
    // Held until return, so no other PATCH through this daemon can save between the If-Match check
    // and apply(), and the poll cannot look between the save and the update of lastSeen.
    std::lock_guard lock(settingsMutex);
    std::vector<ChassisState> before;
    try {
        if (std::optional<ChassisState> one = station.read(id)) before.push_back(std::move(*one));
    } catch (const ServiceFailure &f) {
        return error_reply(error(503, "ServiceTemporarilyUnavailable", {"5"}), f.message);
    }
    std::optional<json> current = chassis_document(url, before);
    if (!current) return error_reply(error(404, "ResourceNotFound", {"Chassis", id}));
    // If-Match is optional: without it, or with "*", an existing chassis is enough. Otherwise one
    // of the listed tags has to match the document as it is now, so a client cannot overwrite a
    // state it has not seen.
    std::string ifMatch = header(c, "If-Match");
    if (!ifMatch.empty() && ifMatch != "*") {
        std::string tag = etag_of(*current);
        // A strong tag of the same value matches too: clients that strip W/.
        std::string strong = tag.substr(2);
        bool match = false;
        size_t pos = 0;
        // Walks the comma-separated list, trimming spaces around each tag. A header of one tag
        // takes a single round, as find returns npos and the loop ends there.
        while (pos <= ifMatch.size()) {
            size_t comma = ifMatch.find(',', pos);
            std::string one = ifMatch.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            while (!one.empty() && one.front() == ' ') one.erase(0, 1);
            while (!one.empty() && one.back() == ' ') one.pop_back();
            if (one == tag || one == strong) match = true;
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        if (!match) return error_reply(error(412, "PreconditionFailed"));
    }
    PatchRequest request = map_patch(target, req.body, *current);
    if (request.refused) return error_reply(*request.refused);
    // The same two settings have different names in the two documents, so errors have to name the
    // property the client actually wrote.
    const char *rpmProperty = target == PatchTarget::Chassis ? "Oem/Vantelo/UserFanSpeedRPM" : "SetPoint";
    const char *modeProperty = target == PatchTarget::Chassis ? "Oem/Vantelo/FanMode" : "ControlMode";
    try {
        // map_patch has refused what can be seen from the body alone; the service still has its
        // own limits, and its status is mapped below onto a Redfish error with its message as the
        // detail.
        station.apply(id, request.change);
    } catch (const ServiceFailure &f) {
        log_line("change of " + id + " by " + printable(who.user) + " from " + peer + " refused: " + f.message);
        if (f.status == VelSysCfg_ValueOutOfRange) {
            // The service does not say which value it refused. When the change holds a speed, that
            // is named, even if a mode came with it: 9000 sent to the chassis gives the arguments
            // "9000" and "Oem/Vantelo/UserFanSpeedRPM", with the pointer
            // "/Oem/Vantelo/UserFanSpeedRPM".
            std::string property = request.change.userRpm ? rpmProperty : modeProperty;
            std::string value = request.change.userRpm ? std::to_string(*request.change.userRpm)
                                                       : std::string(target == PatchTarget::Chassis
                                                                         ? fan_mode_name(*request.change.fanMode)
                                                                         : control_mode_name(*request.change.fanMode));
            return error_reply(error(400, "PropertyValueOutOfRange", {value, property}, "/" + property), f.message);
        }
        if (f.status == VelSysCfg_PropertyReadOnly)
            return error_reply(error(400, "PropertyNotWritable", {modeProperty}), f.message);
        if (f.status == VelSysCfg_ResourceNotFound)
            return error_reply(error(404, "ResourceNotFound", {"Chassis", id}), f.message);
        // These three mean the service cannot do the work at present and become 503; a status not
        // matched by any branch ends as 500.
        if (f.status == VelSysCfg_SysConfigAPINotInstalled || f.status == VelSysCfg_NotImplemented ||
            f.status == VelSysCfg_Unexpected)
            return error_reply(error(503, "ServiceTemporarilyUnavailable", {"5"}), f.message);
        return error_reply(error(500, "InternalError"), f.message);
    }
    std::vector<ChassisState> after;
    // The state is read again rather than worked out from the request, so the reply and the events
    // show what the service really holds. If this read fails the change is already in effect,
    // which is why the detail starts with "saved".
    try {
        if (std::optional<ChassisState> one = station.read(id)) after.push_back(std::move(*one));
    } catch (const ServiceFailure &f) {
        return error_reply(error(503, "ServiceTemporarilyUnavailable", {"5"}),
                           "saved, but the chassis cannot be read back: " + f.message);
    }
    // These point into before and after, which must not be changed while they are in use.
    const ChassisState *was = nullptr, *now = nullptr;
    for (const ChassisState &s : before)
        if (s.id == id) was = &s;
    for (const ChassisState &s : after)
        if (s.id == id) now = &s;
    std::string uri = "/redfish/v1/Chassis/" + id;
    // Compares the two reads, not the request: a PATCH that sets a value the chassis already has
    // succeeds without an event. The poll's events cannot name who made a change; these give the
    // user and address.
    if (was && now) {
        std::string by = printable(who.user) + " from " + peer;
        if (was->fanMode != now->fanMode)
            events.publish({"FanModeChanged",
                            "OK",
                            "The fan mode of " + now->name + " changed from " + fan_mode_name(was->fanMode) + " to " +
                                fan_mode_name(now->fanMode) + " by " + by + ".",
                            {now->name, fan_mode_name(now->fanMode), printable(who.user), peer},
                            uri});
        if (was->userRpm != now->userRpm)
            events.publish({"UserFanSpeedChanged",
                            "OK",
                            "The user fan speed of " + now->name + " changed from " + std::to_string(was->userRpm) +
                                " to " + std::to_string(now->userRpm) + " RPM by " + by + ".",
                            {now->name, std::to_string(now->userRpm), printable(who.user), peer},
                            uri});
    }
    // The poll compares with what is there now: the other differences since
    // its last look (readings) it tells on its next round.
    if (haveSeen)
        for (ChassisState &seen : lastSeen)
            if (now && seen.id == id) {
                // Only the two settings are copied, under the lock taken above. Without this the
                // next poll would find them different from lastSeen and publish the same change a
                // second time.
                seen.fanMode = now->fanMode;
                seen.userRpm = now->userRpm;
            }
    std::optional<json> updated = chassis_document(url, after);
    if (!updated) return error_reply(error(404, "ResourceNotFound", {"Chassis", id}));
    return document_reply(*updated);
}

// A stream starts with the events after it connected, or, for a client that
// reconnects with Last-Event-ID, after that one (as far as the ring holds).
MHD_Response *Server::Impl::event_stream(std::optional<uint64_t> after) {
    // State of one open stream, owned by the MHD response and deleted by its free callback. last
    // is the number of the newest event already queued for this client; pending holds text not yet
    // handed to libmicrohttpd.
    struct Stream {
        EventHub *hub;
        uint64_t last;
        std::string pending;
        bool opened = false;
    };
    uint64_t last = events.last();
    // An id beyond the newest event, as a client may bring from before a restart, falls back to
    // the newest. With last at 40, an id of 37 resumes with event 38, while 90 or no id starts
    // with 41.
    auto *s = new Stream{&events, after && *after <= last ? *after : last, {}, false};
    // Called by libmicrohttpd whenever it can send more. It may block in wait() because each
    // connection has a thread of its own, and it goes on until there is something to send, as
    // returning 0 is not allowed in this threading mode.
    auto reader = [](void *cls, uint64_t, char *buf, size_t max) -> ssize_t {
        auto *st = static_cast<Stream *>(cls);
        while (st->pending.empty()) {
            if (!st->opened) {
                // Sent at once so that the client sees the stream open before any event occurs.
                // Lines that start with a colon are comments in server-sent events and are ignored
                // by clients.
                st->pending = ": velsyscfgd event stream\n\n";
                st->opened = true;
                break;
            }
            if (st->hub->stopping()) return MHD_CONTENT_READER_END_OF_STREAM;
            auto got = st->hub->wait(st->last, keepAliveMs);
            // Checked again after the wait, since the hub may have been stopped meanwhile;
            // otherwise the stream would send one more keep-alive before it ends.
            if (st->hub->stopping()) return MHD_CONTENT_READER_END_OF_STREAM;
            if (got.empty()) {
                st->pending = ":\n\n";  // keeps proxies and the connection time-out at bay
                break;
            }
            for (const auto &[n, event] : got) {
                // dump() without an indent gives a single line, which the format needs: a line
                // break inside the JSON would end the data field. The id is what the client sends
                // back as Last-Event-ID.
                st->pending += "id: " + std::to_string(n) + "\ndata: " + event.dump() + "\n\n";
                st->last = n;
            }
        }
        // What does not fit stays in pending for the next call. With 10000 bytes waiting and room
        // for 4096, three calls send 4096, 4096 and 1808, and only then is the hub asked again.
        size_t n = std::min(max, st->pending.size());
        memcpy(buf, st->pending.data(), n);
        st->pending.erase(0, n);
        return static_cast<ssize_t>(n);
    };
    MHD_Response *r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, reader, s,
                                                        [](void *cls) { delete static_cast<Stream *>(cls); });
    // Without a response nobody will call the free callback, so the state is deleted here.
    if (r == nullptr) {
        delete s;
        return nullptr;
    }
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    MHD_add_response_header(r, "Cache-Control", "no-cache");
    return r;
}

// Routes one complete request. The order matters: the service root and login come before
// identification, everything after it needs an identity, and an unknown path is told apart from a
// known one only for identified clients.
Reply Server::Impl::handle(MHD_Connection *c, const std::string &method, const std::string &rawUrl,
                           const Request &req) {
    std::string url = normalise(rawUrl);
    std::string peer = peer_of(c);
    bool get = method == "GET" || method == "HEAD";
    auto not_allowed = [&](const char *allow) {
        Reply r = error_reply(error(405, "OperationNotAllowed"));
        r.headers.push_back({"Allow", allow});
        return r;
    };

    // Open to everyone, as clients find the service by them.
    if (url == "/redfish") return get ? json_reply(200, json{{"v1", "/redfish/v1/"}}) : not_allowed("GET, HEAD");
    if (url == "/redfish/v1")
        return get ? document_reply(service_root(uuid, "Vantelo velsyscfgd", "velsyscfgd " VELSYSCFGD_VERSION))
                   : not_allowed("GET, HEAD");
    // Login has to come before identify(), as the client has no token yet. Other methods on this
    // path go on to the collection further down.
    if (url == "/redfish/v1/SessionService/Sessions" && method == "POST") return login(req, peer);

    Reply refusal;
    bool metrics = url == "/metrics";
    std::optional<Identity> who;
    // Anonymous metrics apply only when no credentials are sent; a scraper that does send some has
    // them checked and gets 401 if they are wrong.
    if (metrics && config.metricsAnonymous && header(c, "Authorization").empty() && header(c, "X-Auth-Token").empty())
        who = Identity{"anonymous", Role::ReadOnly, ""};
    else
        who = identify(c, peer, refusal);
    if (!who) return refusal;

    if (metrics) {
        if (!get) return not_allowed("GET, HEAD");
        Reply r;
        try {
            // A failing service still gives a 200, with metrics that say the service is down. An
            // error status would look to Prometheus like a failed scrape of the daemon itself.
            r.body = metrics_text(station.read(), true);
        } catch (const ServiceFailure &) {
            r.body = metrics_text({}, false);
        }
        r.contentType = "text/plain; version=0.0.4; charset=utf-8";
        return r;
    }
    if (url == "/redfish/v1/SessionService") {
        if (!get) return not_allowed("GET, HEAD");
        return document_reply(json{{"@odata.type", "#SessionService.v1_2_0.SessionService"},
                                   {"@odata.id", url},
                                   {"Id", "SessionService"},
                                   {"Name", "Session service"},
                                   {"ServiceEnabled", true},
                                   {"SessionTimeout", config.sessionTimeoutSeconds},
                                   {"Sessions", {{"@odata.id", url + "/Sessions"}}},
                                   {"Status", {{"State", "Enabled"}, {"Health", "OK"}}}});
    }
    if (url == "/redfish/v1/SessionService/Sessions") {
        if (!get) return not_allowed("GET, HEAD, POST");
        json members = json::array();
        // Administrators see all sessions, others those opened under their own user name; the
        // count is that of the filtered list, so it does not give away the rest.
        for (const SessionInfo &s : accounts.sessions())
            if (who->role == Role::Administrator || s.user == who->user)
                members.push_back({{"@odata.id", url + "/" + s.id}});
        return document_reply(json{{"@odata.type", "#SessionCollection.SessionCollection"},
                                   {"@odata.id", url},
                                   {"Name", "Sessions"},
                                   {"Members", members},
                                   {"Members@odata.count", members.size()}});
    }
    if (url.rfind("/redfish/v1/SessionService/Sessions/", 0) == 0) {
        std::string id = url.substr(std::strlen("/redfish/v1/SessionService/Sessions/"));
        std::optional<SessionInfo> s = accounts.session(id);
        // Another account's session is not shown to it, not even as there.
        if (!s || (who->role != Role::Administrator && s->user != who->user))
            return error_reply(error(404, "ResourceNotFound", {"Session", printable(id)}));
        if (get) return document_reply(session_json(*s));
        if (method == "DELETE") {
            // The check above already limits this to the session's own user or an administrator,
            // so no further role is needed to log out.
            accounts.close_session(id);
            return Reply{204, "", "application/json; charset=utf-8", {}};
        }
        return not_allowed("GET, HEAD, DELETE");
    }
    if (url == "/redfish/v1/AccountService") {
        if (!get) return not_allowed("GET, HEAD");
        return document_reply(
            json{{"@odata.type", "#AccountService.v1_18_1.AccountService"},
                 {"@odata.id", url},
                 {"Id", "AccountService"},
                 {"Name", "Account service"},
                 {"Description", "The station's own accounts, checked through PAM; roles from group membership"},
                 {"ServiceEnabled", true},
                 {"LocalAccountAuth", "Enabled"},
                 {"Roles", {{"@odata.id", url + "/Roles"}}},
                 {"Status", {{"State", "Enabled"}, {"Health", "OK"}}}});
    }
    if (url == "/redfish/v1/AccountService/Roles") {
        if (!get) return not_allowed("GET, HEAD");
        json members = json::array();
        for (const RoleRow &r : roleRows) members.push_back({{"@odata.id", url + "/" + r.id}});
        return document_reply(json{{"@odata.type", "#RoleCollection.RoleCollection"},
                                   {"@odata.id", url},
                                   {"Name", "Roles"},
                                   {"Members", members},
                                   {"Members@odata.count", members.size()}});
    }
    // An id that matches no row falls through to the 404 at the end.
    for (const RoleRow &r : roleRows)
        if (url == std::string("/redfish/v1/AccountService/Roles/") + r.id) {
            if (!get) return not_allowed("GET, HEAD");
            return document_reply(json{{"@odata.type", "#Role.v1_3_3.Role"},
                                       {"@odata.id", url},
                                       {"Id", r.id},
                                       {"Name", std::string(r.id) + " role"},
                                       {"RoleId", r.id},
                                       {"IsPredefined", true},
                                       {"AssignedPrivileges", r.privileges}});
        }
    if (url == "/redfish/v1/EventService") {
        if (!get) return not_allowed("GET, HEAD");
        return document_reply(json{{"@odata.type", "#EventService.v1_12_0.EventService"},
                                   {"@odata.id", url},
                                   {"Id", "EventService"},
                                   {"Name", "Event service"},
                                   {"ServiceEnabled", true},
                                   {"ServerSentEventUri", url + "/SSE"},
                                   {"Status", {{"State", "Enabled"}, {"Health", "OK"}}}});
    }
    if (url.rfind("/redfish/v1/Chassis", 0) == 0) {
        if (method == "PATCH" && url.rfind("/redfish/v1/Chassis/", 0) == 0) {
            // Writable: the Chassis itself and its FanSpeed control.
            std::vector<std::string> parts;
            std::string rest = url.substr(std::strlen("/redfish/v1/Chassis/"));
            // Splits the path after the prefix at its slashes: "X/Controls/FanSpeed" gives three
            // parts, "X" one. A PATCH of any other shape goes on below, where it gets 405 if the
            // document exists and 404 if not.
            for (size_t pos = 0; pos <= rest.size() && !rest.empty();) {
                size_t slash = rest.find('/', pos);
                parts.push_back(rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
                if (slash == std::string::npos) break;
                pos = slash + 1;
            }
            if (parts.size() == 1 || (parts.size() == 3 && parts[1] == "Controls" && parts[2] == "FanSpeed"))
                return patch(url, req, *who, peer, c);
        }
        // Only what the document shows is read: the collection needs no
        // readings, one chassis's documents that chassis's alone.
        std::vector<ChassisState> states;
        // When the path names no document, states stays empty and the answer is a 404 without a
        // call to the service.
        ChassisNeed need = chassis_need(url);
        try {
            if (need.kind == ChassisNeed::Kind::List) states = station.chassis();
            if (need.kind == ChassisNeed::Kind::One)
                if (std::optional<ChassisState> one = station.read(need.id)) states.push_back(std::move(*one));
        } catch (const ServiceFailure &f) {
            return error_reply(error(503, "ServiceTemporarilyUnavailable", {"5"}), f.message);
        }
        std::optional<json> doc = chassis_document(url, states);
        // Existence is checked before the method, so a POST to a chassis that is not there gets
        // 404 and not 405.
        if (!doc) return error_reply(error(404, "ResourceNotFound", {"Resource", printable(url)}));
        if (!get) return not_allowed("GET, HEAD");
        return document_reply(*doc);
    }
    return error_reply(error(404, "ResourceNotFound", {"Resource", printable(url)}));
}

namespace {

// libmicrohttpd calls this once when the headers are in, again for each piece of the body, and a
// last time with an upload size of 0. Only that last call answers. state carries the Request from
// call to call, and request_done frees it.
MHD_Result access_handler(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                          const char *uploadData, size_t *uploadSize, void **state) {
    auto *impl = static_cast<Server::Impl *>(cls);
    if (*state == nullptr) {
        *state = new Request;
        return MHD_YES;
    }
    auto *req = static_cast<Request *>(*state);
    if (*uploadSize > 0) {
        // With 60000 bytes held, a piece of 8000 would make 68000, over the limit of 65536, so it
        // is dropped. The rest of the body is still taken in, and the client gets a proper 413
        // instead of a broken connection.
        if (req->body.size() + *uploadSize > maxBodyBytes)
            req->tooLarge = true;
        else
            req->body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    std::string m = method, u = url;
    // Answered here because the stream is a callback response without a known size, which a Reply
    // cannot hold.
    if (normalise(u) == "/redfish/v1/EventService/SSE" && (m == "GET" || m == "HEAD")) {
        Reply refusal;
        if (!impl->identify(connection, peer_of(connection), refusal)) {
            MHD_Response *r =
                MHD_create_response_from_buffer(refusal.body.size(), refusal.body.data(), MHD_RESPMEM_MUST_COPY);
            for (const auto &[k, v] : refusal.headers) MHD_add_response_header(r, k.c_str(), v.c_str());
            MHD_add_response_header(r, "Content-Type", refusal.contentType.c_str());
            MHD_Result q = MHD_queue_response(connection, static_cast<unsigned>(refusal.status), r);
            MHD_destroy_response(r);
            return q;
        }
        std::optional<uint64_t> after;
        std::string lastId = header(connection, "Last-Event-ID");
        // At most 19 digits and nothing else: the largest such number, 9999999999999999999, fits
        // in 64 bits, so stoull cannot throw. Any other value is ignored and the stream starts
        // with new events.
        if (!lastId.empty() && lastId.size() < 20 && lastId.find_first_not_of("0123456789") == std::string::npos)
            after = std::stoull(lastId);
        MHD_Response *r = impl->event_stream(after);
        if (r == nullptr) return MHD_NO;
        MHD_Result q = MHD_queue_response(connection, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return q;
    }
    Reply reply;
    // The caller is a C library, which an exception must not pass through. Its text goes to the
    // log only; the client gets a plain 500.
    try {
        reply = impl->handle(connection, m, u, *req);
    } catch (const std::exception &e) {
        log_line(std::string("request failed: ") + e.what());
        reply = error_reply(error(500, "InternalError"));
    }
    // MUST_COPY because the body is sent after this function has returned, when reply is gone.
    MHD_Response *r = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", reply.contentType.c_str());
    MHD_add_response_header(r, "OData-Version", "4.0");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "Strict-Transport-Security", "max-age=31536000");
    for (const auto &[k, v] : reply.headers) MHD_add_response_header(r, k.c_str(), v.c_str());
    MHD_Result q = MHD_queue_response(connection, static_cast<unsigned>(reply.status), r);
    // Gives up this function's reference only; the queued response keeps its own until it has been
    // sent.
    MHD_destroy_response(r);
    return q;
}

// Called when a request ends, also when the client broke it off. Deleting is fine if no Request
// was made, and the pointer is cleared as the connection may carry further requests.
void request_done(void *, MHD_Connection *, void **state, enum MHD_RequestTerminationCode) {
    delete static_cast<Request *>(*state);
    *state = nullptr;
}

// libmicrohttpd hands its own printf-style messages on.
__attribute__((format(printf, 2, 0))) void mhd_log(void *, const char *format, va_list args) {
    // A longer message is cut at 511 characters. Trailing line breaks are removed so that each
    // message makes one log line.
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    log_line("http: " + line);
}

}  // namespace

Server::Server(const Config &config, const Certificate &certificate, std::string uuid)
    : impl_(std::make_unique<Impl>(config, certificate, std::move(uuid))) {}

Server::~Server() { stop(); }

// Parses the address, starts the daemon, then the poll thread. It throws if the address is not
// numeric or the port cannot be bound; as the thread comes last, a failed start leaves none
// running.
void Server::start() {
    sockaddr_storage addr{};
    unsigned flags = MHD_USE_TLS | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    const Config &c = impl_->config;
    // Two views of the same zeroed storage; whichever form of address parses fills it and sets the
    // family.
    auto *v4 = reinterpret_cast<sockaddr_in *>(&addr);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&addr);
    if (inet_pton(AF_INET, c.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(c.port);
    } else if (inet_pton(AF_INET6, c.address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(c.port);
        // "::" takes IPv4 too, as the configuration says.
        flags |= c.address == "::" ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
    } else {
        throw std::runtime_error("listen.address " + c.address + " is not an IPv4 or IPv6 address");
    }
    // The options are read as C varargs up to MHD_OPTION_END, so each value must have exactly the
    // type libmicrohttpd expects, hence the casts to unsigned. The logger comes first so that
    // errors in the options after it are logged through mhd_log too.
    impl_->daemon = MHD_start_daemon(
        flags, c.port, nullptr, nullptr, access_handler, impl_.get(), MHD_OPTION_EXTERNAL_LOGGER, mhd_log, nullptr,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&addr), MHD_OPTION_HTTPS_MEM_KEY,
        impl_->certificate.keyPem.c_str(), MHD_OPTION_HTTPS_MEM_CERT, impl_->certificate.certificatePem.c_str(),
        MHD_OPTION_HTTPS_PRIORITIES, tlsPriorities, MHD_OPTION_CONNECTION_TIMEOUT, connectionTimeoutSeconds,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(c.maxConnections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        static_cast<unsigned>(c.maxConnectionsPerPeer), MHD_OPTION_NOTIFY_COMPLETED, request_done, nullptr,
        MHD_OPTION_END);
    if (impl_->daemon == nullptr)
        throw std::runtime_error("cannot listen on " + c.address + " port " + std::to_string(c.port) +
                                 " (in use, not this computer's address, or no right to it)");
    // Asked back from the daemon because with port 0 the system picks a free one.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info != nullptr ? info->port : c.port;
    impl_->poller = std::thread([this] { impl_->poll_loop(); });
}

// Can be called again, as the destructor does after an explicit stop: the poller is then no longer
// joinable and daemon is null. The poller goes first, since it publishes to the hub.
void Server::stop() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->pollMutex);
        impl_->stopping = true;
    }
    impl_->pollWake.notify_all();
    if (impl_->poller.joinable()) impl_->poller.join();
    // Must come before MHD_stop_daemon, which waits for the connection threads: a stream's reader
    // leaves its loop only once the hub says it is stopping.
    impl_->events.stop();
    if (impl_->daemon != nullptr) MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
}

}  // namespace velsyscfgd
