// The service's operating-system services on POSIX systems.
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

}  // namespace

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

bool lockExclusive(Handle lock, std::string &error) {
    while (::flock(fdOf(lock), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error = "cannot lock: " + errnoText();
        return false;
    }
    return true;
}

void unlock(Handle lock) { ::flock(fdOf(lock), LOCK_UN); }

bool writeSyncedAt(Handle dir, const std::string &name, std::string_view text, File &out, std::string &error) {
    // O_TRUNC: a file of this name can only be what a killed writer left,
    // since the caller holds the lock that every writer takes.
    int fd = ::openat(fdOf(dir), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + name + ": " + errnoText();
        return false;
    }
    File f(fd);
    if (!writeAll(fd, text) || ::fsync(fd) != 0) {
        error = "cannot write " + name + ": " + errnoText();
        ::unlinkat(fdOf(dir), name.c_str(), 0);
        return false;
    }
    out = std::move(f);
    return true;
}

bool renameAt(Handle dir, const std::string &from, const std::string &to, std::string &error) {
    if (::renameat(fdOf(dir), from.c_str(), fdOf(dir), to.c_str()) == 0) return true;
    error = "cannot replace " + to + ": " + errnoText();
    return false;
}

void removeAt(Handle dir, const std::string &name) { ::unlinkat(fdOf(dir), name.c_str(), 0); }

bool syncDir(Handle dir, std::string &error) {
    if (::fsync(fdOf(dir)) == 0) return true;
    error = "cannot sync the state directory: " + errnoText();
    return false;
}

bool moveAsideAt(Handle dir, const std::string &name, const std::string &base, std::string &chosen,
                 std::string &error) {
    int d = fdOf(dir);
    chosen = base;
    for (int n = 1; n <= 1000; chosen = base + "-" + std::to_string(n++)) {
        // link() never replaces an existing file, so an earlier copy is never lost.
        if (::linkat(d, name.c_str(), d, chosen.c_str(), 0) == 0) {
            ::unlinkat(d, name.c_str(), 0);
            return true;
        }
        if (errno == EEXIST) continue;
        // A directory cannot be linked: it is renamed, again never over another name.
        if (::renameat2(d, name.c_str(), d, chosen.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) continue;
        break;
    }
    error = errnoText();
    return false;
}

void appendAt(Handle dir, const std::string &name, std::string_view text) {
    int fd = ::openat(fdOf(dir), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                      0600);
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
