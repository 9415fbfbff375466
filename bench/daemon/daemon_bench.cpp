// Requests per second and latency of one chassis read from velsyscfgd, and
// of the same JSON served as a static file by an HTTPS peer on the same
// server library, TLS settings and threading (libmicrohttpd with GnuTLS,
// a thread per connection): the limit that the daemon's own work is
// measured against.  Both in one run, on loopback, with the same clients:
// N threads, each with one kept-alive libcurl connection, for a fixed time.
//
//   daemon_bench [--name NAME] --url URL --token TOKEN [[--name NAME] --url URL --token TOKEN ...]
//                --cacert PEM --key KEY --file JSON [--cert PEM] [--seconds S] [--connections N,M,...]
//
// Each --url is one daemon to measure (named by the --name before it,
// "velsyscfgd" by default), with the --token after it; all of them and the
// peer take turns at each number of connections.  The peer presents --cert
// (by default the --cacert file) with --key.  run.py starts the daemons
// and gives these.
#include <netinet/in.h>
#include <sys/socket.h>

#include <microhttpd.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The static peer: every GET answers the file's bytes, as a plain file
// server would, with the headers a JSON file gets.
class StaticPeer {
  public:
    StaticPeer(const std::string &body, const std::string &cert, const std::string &key)
        : body_(body), cert_(cert), key_(key) {
        daemon_ = MHD_start_daemon(MHD_USE_TLS | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0,
                                   nullptr, nullptr, &StaticPeer::answer, this, MHD_OPTION_HTTPS_MEM_KEY, key_.c_str(),
                                   MHD_OPTION_HTTPS_MEM_CERT, cert_.c_str(), MHD_OPTION_HTTPS_PRIORITIES,
                                   "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:%SERVER_PRECEDENCE",
                                   MHD_OPTION_SOCK_ADDR, loopback(), MHD_OPTION_CONNECTION_LIMIT, 512u, MHD_OPTION_END);
        if (daemon_ == nullptr) throw std::runtime_error("the static peer cannot listen on 127.0.0.1");
        port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
    }
    ~StaticPeer() { MHD_stop_daemon(daemon_); }
    StaticPeer(const StaticPeer &) = delete;
    StaticPeer &operator=(const StaticPeer &) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/chassis.json"; }

  private:
    static sockaddr *loopback() {
        static sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return reinterpret_cast<sockaddr *>(&a);
    }
    static MHD_Result answer(void *cls, MHD_Connection *c, const char *, const char *method, const char *, const char *,
                             size_t *, void **state) {
        auto *self = static_cast<StaticPeer *>(cls);
        if (std::strcmp(method, "GET") != 0) return MHD_NO;
        // Answered on the second call, once the whole request is in, as the
        // daemon answers; queued on the first, each reply here came about
        // 20 ms late.
        static int seen;
        if (*state == nullptr) {
            *state = &seen;
            return MHD_YES;
        }
        MHD_Response *r =
            MHD_create_response_from_buffer(self->body_.size(), self->body_.data(), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, "Content-Type", "application/json");
        MHD_Result q = MHD_queue_response(c, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return q;
    }

    std::string body_, cert_, key_;
    MHD_Daemon *daemon_ = nullptr;
    uint16_t port_ = 0;
};

size_t discard(char *, size_t size, size_t n, void *out) {
    *static_cast<size_t *>(out) += size * n;
    return size * n;
}

struct Result {
    size_t requests = 0, failures = 0;
    double seconds = 0;
    std::vector<double> latencies;  // microseconds
};

// `connections` clients, each reading `url` over one connection until the
// time is up.  A failed or non-200 answer counts as a failure.
Result measure(const std::string &url, const std::string &cacert, const std::string &header, unsigned connections,
               double seconds) {
    std::vector<Result> parts(connections);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    Clock::time_point end;
    for (unsigned i = 0; i < connections; ++i)
        threads.emplace_back([&, i] {
            CURL *h = curl_easy_init();
            size_t bytes = 0;
            curl_slist *headers = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_CAINFO, cacert.c_str());
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);  // the certificate is pinned by its file
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &bytes);
            curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(h, CURLOPT_PROXY, "");
            while (!go.load()) std::this_thread::yield();
            Result &r = parts[i];
            r.latencies.reserve(1 << 16);
            while (Clock::now() < end) {
                auto t0 = Clock::now();
                CURLcode rc = curl_easy_perform(h);
                long status = 0;
                curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
                auto t1 = Clock::now();
                ++r.requests;
                if (rc != CURLE_OK || status != 200) ++r.failures;
                r.latencies.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
            curl_slist_free_all(headers);
            curl_easy_cleanup(h);
        });
    auto start = Clock::now();
    end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (auto &t : threads) t.join();
    Result all;
    all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto &p : parts) {
        all.requests += p.requests;
        all.failures += p.failures;
        all.latencies.insert(all.latencies.end(), p.latencies.begin(), p.latencies.end());
    }
    std::sort(all.latencies.begin(), all.latencies.end());
    return all;
}

double percentile(const std::vector<double> &sorted, double p) {
    if (sorted.empty()) return 0;
    size_t at = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

[[noreturn]] void usage(const char *why) {
    std::fprintf(stderr,
                 "daemon_bench: %s\nusage: daemon_bench [--name NAME] --url URL --token TOKEN [...] --cacert PEM "
                 "--key KEY --file JSON [--cert PEM] [--seconds S] [--connections N,M,...]\n",
                 why);
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    struct Target {
        std::string name, url, header;
    };
    std::vector<Target> daemons;
    std::string name = "velsyscfgd", cacert, cert, key, file;
    double seconds = 5;
    std::vector<unsigned> connections = {1, 8, 32};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) usage(("no value after " + a).c_str());
        std::string v = argv[++i];
        if (a == "--name")
            name = v;
        else if (a == "--url")
            daemons.push_back({name, v, ""}), name = "velsyscfgd";
        else if (a == "--token" && !daemons.empty() && daemons.back().header.empty())
            daemons.back().header = "X-Auth-Token: " + v;
        else if (a == "--token")
            usage("each --token follows its --url");
        else if (a == "--cacert")
            cacert = v;
        else if (a == "--cert")
            cert = v;
        else if (a == "--key")
            key = v;
        else if (a == "--file")
            file = v;
        else if (a == "--seconds")
            seconds = std::atof(v.c_str());
        else if (a == "--connections") {
            connections.clear();
            std::stringstream s(v);
            for (std::string n; std::getline(s, n, ',');)
                if (int k = std::atoi(n.c_str()); k > 0 && k <= 512)
                    connections.push_back(static_cast<unsigned>(k));
                else
                    usage("--connections takes numbers from 1 to 512");
        } else
            usage(("unknown option " + a).c_str());
    }
    bool tokens = !daemons.empty();
    for (const Target &d : daemons) tokens = tokens && !d.header.empty();
    if (!tokens || cacert.empty() || key.empty() || file.empty())
        usage("--url, --token, --cacert, --key and --file are needed");
    if (!(seconds > 0 && seconds <= 600)) usage("--seconds must be more than 0 and at most 600");
    try {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        StaticPeer peer(read_file(file), read_file(cert.empty() ? cacert : cert), read_file(key));
        std::printf("%-12s %11s %10s %10s %10s %9s\n", "peer", "connections", "requests/s", "p50 ms", "p99 ms",
                    "failures");
        bool failed = false;
        std::vector<Target> targets = daemons;
        targets.push_back({"static file", peer.url(), ""});
        for (unsigned n : connections) {
            for (const Target &t : targets) {
                Result r = measure(t.url, cacert, t.header, n, seconds);
                std::printf("%-12s %11u %10.0f %10.2f %10.2f %9zu\n", t.name.c_str(), n,
                            static_cast<double>(r.requests) / r.seconds, percentile(r.latencies, 0.50) / 1000,
                            percentile(r.latencies, 0.99) / 1000, r.failures);
                std::fflush(stdout);
                failed = failed || r.failures > 0;
            }
        }
        curl_global_cleanup();
        return failed ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "daemon_bench: %s\n", e.what());
        return 1;
    }
}
