// The service's operating-system services on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "os.h"

namespace velsyscfg::os {
namespace {

std::string errnoText(int err = errno) { return std::strerror(err); }

int fdOf(Handle h) { return static_cast<int>(h); }

bool writeAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

FileIdentity identityFrom(const struct stat &st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string parentOf(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A user's name for messages: "user alice (uid 1000)".
std::string userText(uid_t uid) {
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return std::string("user ") + found->pw_name + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

// Who holds a lock on the file: Linux lists every lock with the process
// that took it in /proc/locks, by device and inode.
std::string lockHolder(const struct stat &st) {
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, file;
        if (!(fields >> number >> kind >> advisory >> access >> pid >> file) || file != wanted) continue;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string program;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::getline(comm, program);
        std::string text = "process " + pid;
        if (!program.empty()) {
            for (char &c : program)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
            text += " (" + program + ")";
        }
        return text;
    }
    return "";
}

}  // namespace

SystemCalls &systemCalls() {
    static SystemCalls calls{::renameat, ::linkat, ::renameat2, ::fsync, ::flock};
    return calls;
}

void closeHandle(Handle h) { ::close(fdOf(h)); }

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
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

DirStatus openStateDir(const std::string &path, bool create, File &dir, std::string &error) {
    auto open = [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
    int fd = open();
    if (fd < 0 && errno == ENOENT) {
        if (!create) return DirStatus::Missing;
        // mkdir -p, each missing level private to the user.
        for (size_t pos = 1; pos <= path.size(); ++pos) {
            if (pos != path.size() && path[pos] != '/') continue;
            std::string part = path.substr(0, pos);
            struct stat existing {};
            if (::lstat(part.c_str(), &existing) == 0) continue;
            // A level made here would belong to this user inside another
            // user's tree (root with that user's HOME), and lock the owner
            // out of it: only this user's own or root's directories get one.
            std::string parent = parentOf(part);
            struct stat up {};
            if (::stat(parent.c_str(), &up) == 0 && up.st_uid != ::geteuid() && up.st_uid != 0) {
                error = "will not create the state directory " + path + ": " + parent + " belongs to " +
                        userText(up.st_uid) + ", not to this " + userText(::geteuid()) +
                        "; run the program as that user, or set VELSYSCFG_STATE_DIR";
                return DirStatus::Refused;
            }
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                error = "cannot create the state directory " + part + ": " + errnoText();
                return DirStatus::Refused;
            }
        }
        fd = open();
    }
    if (fd < 0) {
        error = errno == ENOTDIR ? "the state directory " + path + " is not a directory"
                                 : "cannot open the state directory " + path + ": " + errnoText();
        return DirStatus::Refused;
    }
    File d(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot examine the state directory " + path + ": " + errnoText();
        return DirStatus::Refused;
    }
    // Anyone else who can write here could plant links or files that the
    // service would then write through or trust.
    if (st.st_uid != ::geteuid()) {
        error = "the state directory " + path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                "); nothing is read from it or written to it";
        return DirStatus::Refused;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
        error = "the state directory " + path +
                " can be written by other users; nothing is read from it or written to it until it is private "
                "(chmod 700)";
        return DirStatus::Refused;
    }
    dir = std::move(d);
    return DirStatus::Ok;
}

bool identityAt(Handle dir, const std::string &name, FileIdentity &id, bool &exists, std::string &error) {
    struct stat st {};
    exists = false;
    if (::fstatat(fdOf(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        error = "cannot examine " + name + ": " + errnoText();
        return false;
    }
    exists = true;
    id = identityFrom(st);
    return true;
}

bool entriesStamped(Handle dir) {
    // Local file systems that set a directory's change time at every entry
    // added, removed or renamed.  Others (network file systems, whose
    // clients keep attributes for a while; FAT, whose "change" time is the
    // creation time) are looked up name by name.
    constexpr long kExt4 = 0xEF53, kTmpfs = 0x01021994, kXfs = 0x58465342, kBtrfs = 0x9123683E;
    struct statfs fs {};
    if (::fstatfs(fdOf(dir), &fs) != 0) return false;
    long type = static_cast<long>(fs.f_type);
    return type == kExt4 || type == kTmpfs || type == kXfs || type == kBtrfs;
}

bool dirStamp(Handle dir, DirStamp &stamp) {
    struct stat st {};
    // Asked at every read of a large system.  The C library's fstat is the
    // kernel's newfstatat of an empty path, which copies and checks that path
    // first; the plain call is about 15% cheaper.  The kernel's record of it
    // is the C library's struct stat on x86-64.
#if defined(__linux__) && defined(__x86_64__) && defined(SYS_fstat)
    if (::syscall(SYS_fstat, fdOf(dir), &st) != 0) return false;
#else
    if (::fstat(fdOf(dir), &st) != 0) return false;
#endif
    stamp = {static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
    return true;
}

bool stampSettled(const DirStamp &stamp) {
    struct timespec now {};
    // A stamp from the future (the clock was set back) never settles.
    return ::clock_gettime(CLOCK_REALTIME, &now) == 0 && stamp.seconds + 1 < static_cast<int64_t>(now.tv_sec);
}

bool dirNames(Handle dir, std::vector<std::string> &names) {
    names.clear();
    // A descriptor of its own: the store's one keeps no read position.
    int fd = ::openat(fdOf(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR *listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    errno = 0;
    while (const struct dirent *entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    bool complete = errno == 0;
    ::closedir(listing);
    return complete;
}

bool identityOf(Handle file, FileIdentity &id) {
    struct stat st {};
    if (::fstat(fdOf(file), &st) != 0) return false;
    id = identityFrom(st);
    return true;
}

vantelo::ReadStatus readAt(Handle dir, const std::string &name, std::size_t limit, std::string &text,
                           std::string &error, File &kept, FileIdentity &id) {
    text.clear();
    int fd = ::openat(fdOf(dir), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT) return error = "the file does not exist", vantelo::ReadStatus::NotFound;
        if (err == ELOOP) return error = "the file is a symbolic link", vantelo::ReadStatus::NotRegular;
        if (err == ENXIO) return error = "the file is not a regular file", vantelo::ReadStatus::NotRegular;
        error = "cannot open the file: " + errnoText(err);
        return vantelo::ReadStatus::Failed;
    }
    File f(fd);
    vantelo::ReadStatus st = vantelo::readBoundedFd(fd, "the file", limit, text, error);
    if (st != vantelo::ReadStatus::Ok) return st;
    if (!identityOf(fd, id)) {
        error = "cannot examine the file: " + errnoText();
        return vantelo::ReadStatus::Failed;
    }
    kept = std::move(f);
    return st;
}

namespace {

bool openLockFile(Handle dir, const std::string &name, File &lock, std::string &error) {
    int fd = ::openat(fdOf(dir), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error = "cannot open the lock file " + name + ": " + errnoText();
        return false;
    }
    File f(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the lock file " + name + " is not a regular file";
        return false;
    }
    lock = std::move(f);
    return true;
}

}  // namespace

LockStatus lockAt(Handle dir, const std::string &name, File &lock, LockMode mode, int waitMs, std::string &holder,
                  std::string &error) {
    holder.clear();
    const int op = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pauseUs = 200;
    for (;;) {
        if (!lock.isOpen() && !openLockFile(dir, name, lock, error)) return LockStatus::Failed;
        if (systemCalls().flock(fdOf(lock.get()), op) == 0) {
            // Locked; but if the name now leads to another file (deleted or
            // replaced under us), a writer that opens it would not see this
            // lock: start again on the file that the name leads to.
            struct stat held {
            }, named{};
            if (::fstat(fdOf(lock.get()), &held) == 0 &&
                ::fstatat(fdOf(dir), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                return LockStatus::Ok;
            lock.reset();
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            error = "cannot lock " + name + ": " + errnoText();
            return LockStatus::Failed;
        }
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long waited = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= waitMs) {
            struct stat st {};
            if (::fstat(fdOf(lock.get()), &st) == 0) holder = lockHolder(st);
            error = name + " stayed locked for " + std::to_string(waitMs) + " ms";
            return LockStatus::Busy;
        }
        ::usleep(static_cast<useconds_t>(pauseUs));
        pauseUs = std::min(pauseUs * 2, 20000L);
    }
}

void unlock(Handle lock) { systemCalls().flock(fdOf(lock), LOCK_UN); }

CommitSignalsHeld::CommitSignalsHeld() {
    static_assert(sizeof(sigset_t) <= sizeof saved_, "a signal mask fits");
    // Every signal that ends a program by default, or that a program may
    // catch to end itself; faults raised by the code itself stay open.
    sigset_t all;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, s);
    pthread_sigmask(SIG_BLOCK, &all, reinterpret_cast<sigset_t *>(saved_));
}

CommitSignalsHeld::~CommitSignalsHeld() { pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t *>(saved_), nullptr); }

bool writeSyncedAt(Handle dir, const std::string &name, std::string_view text, File &out, std::string &error) {
    // O_TRUNC: a file of this name can only be what a killed writer left,
    // since the caller holds the lock that every writer takes.
    int fd =
        ::openat(fdOf(dir), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + name + ": " + errnoText();
        return false;
    }
    File f(fd);
    if (!writeAll(fd, text) || systemCalls().fsync(fd) != 0) {
        error = "cannot write " + name + ": " + errnoText();
        ::unlinkat(fdOf(dir), name.c_str(), 0);
        return false;
    }
    out = std::move(f);
    return true;
}

bool renameAt(Handle dir, const std::string &from, const std::string &to, std::string &error) {
    if (systemCalls().renameat(fdOf(dir), from.c_str(), fdOf(dir), to.c_str()) == 0) return true;
    error = "cannot replace " + to + ": " + errnoText();
    return false;
}

void removeAt(Handle dir, const std::string &name) { ::unlinkat(fdOf(dir), name.c_str(), 0); }

bool syncDir(Handle dir, std::string &error) {
    if (systemCalls().fsync(fdOf(dir)) == 0) return true;
    error = "cannot sync the state directory: " + errnoText();
    return false;
}

bool moveAsideAt(Handle dir, const std::string &name, const std::string &base, std::string &chosen,
                 std::string &error) {
    int d = fdOf(dir);
    chosen = base;
    for (int n = 1; n <= 1000; chosen = base + "-" + std::to_string(n++)) {
        // link() never replaces an existing file, so an earlier copy is never lost.
        if (systemCalls().linkat(d, name.c_str(), d, chosen.c_str(), 0) == 0) {
            ::unlinkat(d, name.c_str(), 0);
            return true;
        }
        if (errno == EEXIST) continue;
        // A directory cannot be linked: it is renamed, again never over another name.
        if (systemCalls().renameat2(d, name.c_str(), d, chosen.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) continue;
        break;
    }
    error = errnoText();
    return false;
}

void appendAt(Handle dir, const std::string &name, std::string_view text) {
    int fd = ::openat(fdOf(dir), name.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return;
    File f(fd);
    struct stat st {};
    // One write per line, so lines of two processes never interleave.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)writeAll(fd, text);
}

PlaceStatus writeFileAtomically(const std::string &path, std::string_view text, bool overwrite, std::string &error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!overwrite) return error = path + " already exists", PlaceStatus::Exists;
        if (!S_ISREG(st.st_mode)) return error = path + " exists and is not a regular file", PlaceStatus::NotRegular;
    }
    static std::atomic<unsigned> counter{0};
    std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return error = "cannot create a file beside " + path + ": " + errnoText(), PlaceStatus::Failed;
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.c_str());
        return error = "cannot write " + path + ": " + errnoText(err), PlaceStatus::Failed;
    }
    // link() fails on an existing name, which makes the no-overwrite case
    // race-free; rename() replaces in one step.
    int placed = overwrite ? ::rename(tmp.c_str(), path.c_str()) : ::link(tmp.c_str(), path.c_str());
    err = errno;
    if (placed != 0 || !overwrite) ::unlink(tmp.c_str());
    if (placed != 0) {
        if (err == EEXIST) return error = path + " already exists", PlaceStatus::Exists;
        return error = "cannot create " + path + ": " + errnoText(err), PlaceStatus::Failed;
    }
    int dir = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return PlaceStatus::Ok;
}

int processId() { return static_cast<int>(::getpid()); }

std::tm utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    return tm;
}

}  // namespace velsyscfg::os
