// POSIX implementation of the service's operating-system interface.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os.h"

namespace velsyscfg::os {
namespace {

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

FileId idOf(const struct stat &st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

int processId() { return static_cast<int>(::getpid()); }

std::tm utcTime(std::time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    return tm;
}

std::tm localTime(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return tm;
}

FileId fileId(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? idOf(st) : FileId{};
}

bool makeDirectories(const std::string &path, std::string &error) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + errnoText();
            return false;
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + " is not a directory";
        return false;
    }
    return true;
}

bool readFile(const std::string &path, size_t limit, std::string &text, FileId &id, bool &absent,
              std::string &error) {
    text.clear();
    id = {};
    absent = false;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) {
        absent = errno == ENOENT;
        error = "cannot open " + path + ": " + errnoText();
        return absent;
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) {
        error = "cannot read " + path + ": " + errnoText();
        return false;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + errnoText();
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > limit) break;
    }
    id = idOf(st);
    return true;
}

bool writeFileSynced(const std::string &path, const std::string &text, bool exclusive, bool privateToUser,
                     std::string &error) {
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_CLOEXEC,
                  privateToUser ? 0600 : 0644));
    if (out.fd < 0) {
        error = "cannot create " + path + ": " + errnoText();
        return false;
    }
    if (!writeAll(out.fd, text) || ::fsync(out.fd) != 0) {
        error = "cannot write " + path + ": " + errnoText();
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool replaceFile(const std::string &from, const std::string &to, std::string &error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = "cannot replace " + to + ": " + errnoText();
    return false;
}

// link() fails on an existing name, which makes the check and the move one
// step; the old name is then removed.
bool moveNoReplace(const std::string &from, const std::string &to, bool &exists, std::string &error) {
    exists = false;
    if (::link(from.c_str(), to.c_str()) != 0) {
        exists = errno == EEXIST;
        error = "cannot create " + to + ": " + errnoText();
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

bool syncDirectory(const std::string &dir) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d.fd >= 0 && ::fsync(d.fd) == 0;
}

void removeFile(const std::string &path) { ::unlink(path.c_str()); }

void removeFilesStartingWith(const std::string &dir, const std::string &prefix) {
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ::unlink((dir + "/" + e->d_name).c_str());
        ::closedir(d);
    }
}

void appendLine(const std::string &path, const std::string &line) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.fd >= 0) (void)writeAll(fd.fd, line);
}

FileLock::~FileLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool FileLock::lock(const std::string &path, std::string &error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open the lock file " + path + ": " + errnoText();
        return false;
    }
    handle_ = fd;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = "cannot lock " + path + ": " + errnoText();
            return false;
        }
    }
    return true;
}

std::string stateDirectoryOverride() {
    const char *d = std::getenv("VELSYSCFG_STATE_DIR");
    return d && *d ? d : "";
}

std::string defaultStateDirectory() {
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

std::string hostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

std::string primaryIpv4() {
    std::string found = "127.0.0.1";
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        if (!(a->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN];
        auto *in = reinterpret_cast<sockaddr_in *>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            found = text;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

std::optional<std::string> systemRelease() {
    utsname u{};
    if (uname(&u) != 0) return std::nullopt;
    return std::string(u.release);
}

std::optional<std::string> systemDescription() {
    utsname u{};
    if (uname(&u) != 0) return std::nullopt;
    return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

std::optional<double> primaryDiskBytes(bool freeOnly) {
    struct statvfs v {};
    if (statvfs("/", &v) != 0) return std::nullopt;
    return (freeOnly ? double(v.f_bavail) : double(v.f_blocks)) * double(v.f_frsize);
}

std::optional<Memory> memory() {
    struct sysinfo s {};
    if (sysinfo(&s) != 0) return std::nullopt;
    double unit = s.mem_unit;
    return Memory{double(s.totalram) * unit, double(s.freeram) * unit, double(s.totalram + s.totalswap) * unit,
                  double(s.freeram + s.freeswap) * unit};
}

}  // namespace velsyscfg::os
