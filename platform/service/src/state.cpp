// Durable settings: one small TOML file per resource in the state
// directory.  A save writes a temporary file, syncs it, renames it over the
// old one and syncs the directory, all under an exclusive lock on the key's
// lock file, so a crash leaves the old file or the new one and two programs
// saving at once both keep their changes.  Readers take no lock: a rename is
// atomic, so they always see one whole file.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include <toml++/toml.h>

#include "service.h"

namespace velsyscfg {
namespace {

constexpr int64_t kFormat = 1;

std::string errnoText() { return std::strerror(errno); }

// Closes a descriptor on every path out of a function.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool writeAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, std::string &out) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > (1u << 20)) return true;  // far larger than any state file; the parser refuses it
    }
}

// Time stamps in UTC: for log lines, and compact for file names.
std::string utcStamp(bool compact) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    if (compact)
        std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    else
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

bool syncDir(const std::string &dir) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d.fd >= 0 && ::fsync(d.fd) == 0;
}

}  // namespace

bool parseStateFile(std::string_view text, StateMap &out, std::string &error) {
    out.clear();
    if (text.size() > (1u << 20)) {
        error = "the file is larger than any state file";
        return false;
    }
    try {
        toml::table t = toml::parse(text);
        auto where = [](const toml::node &n) {
            return "line " + std::to_string(n.source().begin.line) + ": ";
        };
        bool hasFormat = false;
        for (const auto &[k, v] : t) {
            std::string key(k.str());
            if (key == "format") {
                if (!v.is_integer() || *v.value<int64_t>() != kFormat) {
                    error = where(v) + "format must be 1";
                    return false;
                }
                hasFormat = true;
            } else if (v.is_integer()) {
                out[key] = *v.value<int64_t>();
            } else if (v.is_string() && v.value<std::string>()->size() <= kMaxText) {
                out[key] = *v.value<std::string>();
            } else {
                error = where(v) + key + " must be a whole number or a text of at most 255 characters";
                return false;
            }
        }
        if (!hasFormat) {
            error = "the format line is missing";
            return false;
        }
        return true;
    } catch (const toml::parse_error &e) {
        error = "line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    }
}

std::string formatStateFile(const StateMap &values) {
    toml::table t;
    t.insert("format", kFormat);
    for (const auto &[k, v] : values)
        std::visit([&, key = k](const auto &x) { t.insert(key, x); }, v);
    std::ostringstream os;
    os << "# Settings committed through the system-configuration service.\n" << t << '\n';
    return os.str();
}

std::string defaultStateDir() {
    if (const char *d = std::getenv("VELSYSCFG_STATE_DIR"); d && *d) return d;
    if (const char *x = std::getenv("XDG_STATE_HOME"); x && *x == '/') return std::string(x) + "/velsyscfg";
    const char *home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        struct passwd pw, *found = nullptr;
        char buf[4096];
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) h = found->pw_dir;
    }
    return h.empty() ? std::string() : h + "/.local/state/velsyscfg";
}

StateStore::FileId StateStore::idOf(const struct stat &st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string StateStore::pathFor(const std::string &key) const { return dir_ + "/" + key + ".toml"; }

VelSysCfgStatus StateStore::ensureDir() {
    if (dir_.empty())
        return fail(VelSysCfg_StateStoreFailed, "no state directory: set VELSYSCFG_STATE_DIR, XDG_STATE_HOME or HOME");
    // mkdir -p, each missing level private to the user.
    for (size_t pos = 1; pos <= dir_.size(); ++pos) {
        if (pos != dir_.size() && dir_[pos] != '/') continue;
        std::string part = dir_.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(VelSysCfg_StateStoreFailed, "cannot create the state directory " + part + ": " + errnoText());
    }
    struct stat st {};
    if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(VelSysCfg_StateStoreFailed, dir_ + " is not a directory");
    return VelSysCfg_OK;
}

void StateStore::log(const std::string &line) {
    if (dir_.empty() || ensureDir() < 0) return;
    std::string text = utcStamp(false) + " [" + std::to_string(::getpid()) + "] " + line + "\n";
    Fd fd(::open((dir_ + "/velsyscfg.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    // One write per line, so lines of two processes never interleave.
    if (fd.fd >= 0) (void)writeAll(fd.fd, text);
}

void StateStore::setAside(const std::string &key, const std::string &problem) {
    std::string path = pathFor(key);
    std::string aside = path + ".corrupt-" + utcStamp(true) + "-" + std::to_string(::getpid());
    // link() never replaces an existing file, so an earlier copy is never lost.
    std::string target = aside;
    for (int n = 1; ::link(path.c_str(), target.c_str()) != 0; ++n) {
        if (errno != EEXIST || n > 1000) {
            log(path + " could not be read (" + problem + ") and could not be kept aside: " + errnoText());
            throw std::runtime_error("cannot set the state file aside");
        }
        target = aside + "-" + std::to_string(n);
    }
    ::unlink(path.c_str());
    syncDir(dir_);
    log(path + " could not be read (" + problem + "); kept as " + target + "; using the defaults");
}

VelSysCfgStatus StateStore::load(const std::string &key, StateMap &values, FileId &id) {
    values.clear();
    id = {};
    std::string path = pathFor(key);
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) {
        if (errno == ENOENT) return VelSysCfg_OK;
        return fail(VelSysCfg_StateStoreFailed, "cannot open " + path + ": " + errnoText());
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd.fd, &st) != 0 || !readAll(fd.fd, text))
        return fail(VelSysCfg_StateStoreFailed, "cannot read " + path + ": " + errnoText());
    std::string problem;
    if (!parseStateFile(text, values, problem)) {
        values.clear();
        try {
            setAside(key, problem);
        } catch (const std::runtime_error &) {
            return fail(VelSysCfg_StateStoreFailed,
                        path + " could not be read and could not be kept aside; nothing was changed");
        }
        return VelSysCfg_OK;
    }
    id = idOf(st);
    return VelSysCfg_OK;
}

VelSysCfgStatus StateStore::read(const std::string &key, StateMap &values, bool &changed) {
    std::lock_guard lock(m_);
    changed = true;
    values.clear();
    if (dir_.empty()) return VelSysCfg_OK;
    std::string path = pathFor(key);
    struct stat st {};
    FileId now{};
    if (::stat(path.c_str(), &st) == 0)
        now = idOf(st);
    auto it = cache_.find(key);
    if (it != cache_.end() && it->second.id == now) {
        values = it->second.values;
        changed = false;
        return VelSysCfg_OK;
    }
    if (now == FileId{}) {
        cache_[key] = Cached{};
        return VelSysCfg_OK;
    }
    FileId id;
    VelSysCfgStatus st2 = load(key, values, id);
    if (st2 < 0) return st2;
    cache_[key] = Cached{id, values};
    return VelSysCfg_OK;
}

VelSysCfgStatus StateStore::update(const std::string &key, const std::function<void(StateMap &)> &change) {
    std::lock_guard lock(m_);
    if (VelSysCfgStatus st = ensureDir(); st < 0) return st;
    std::string path = pathFor(key);
    Fd lockFd(::open((dir_ + "/" + key + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lockFd.fd < 0) return fail(VelSysCfg_StateStoreFailed, "cannot open the lock file for " + path + ": " + errnoText());
    while (::flock(lockFd.fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail(VelSysCfg_StateStoreFailed, "cannot lock " + path + ": " + errnoText());

    StateMap values;
    FileId id;
    if (VelSysCfgStatus st = load(key, values, id); st < 0) return st;

    // Temporary files of saves that were killed half-way; no one else can be
    // writing one now, since the lock is ours.
    std::string tmpPrefix = key + ".toml.tmp-";
    if (DIR *d = ::opendir(dir_.c_str())) {
        while (dirent *e = ::readdir(d))
            if (std::strncmp(e->d_name, tmpPrefix.c_str(), tmpPrefix.size()) == 0)
                ::unlink((dir_ + "/" + e->d_name).c_str());
        ::closedir(d);
    }

    change(values);
    std::string text = formatStateFile(values);
    std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    {
        Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        bool ok = out.fd >= 0 && writeAll(out.fd, text) && ::fsync(out.fd) == 0;
        if (!ok) {
            std::string why = errnoText();
            ::unlink(tmp.c_str());
            return fail(VelSysCfg_StateStoreFailed, "cannot write " + tmp + ": " + why);
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        std::string why = errnoText();
        ::unlink(tmp.c_str());
        return fail(VelSysCfg_StateStoreFailed, "cannot replace " + path + ": " + why);
    }
    if (!syncDir(dir_)) return fail(VelSysCfg_StateStoreFailed, "cannot sync the state directory " + dir_);

    struct stat st {};
    FileId now{};
    if (::stat(path.c_str(), &st) == 0)
        now = idOf(st);
    cache_[key] = Cached{now, values};
    return VelSysCfg_OK;
}

}  // namespace velsyscfg
