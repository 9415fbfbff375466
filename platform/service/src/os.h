// The operating-system services of the state store and of the files the
// service writes: the state directory's location and checks, files opened
// relative to it, locks, durable replacement, and atomic writes of exported
// files.  os_posix.cpp implements them with openat, flock, fsync and
// renameat; a Win32 file can implement the same functions beside it.
//
// Every function that can fail says why in `error`, naming the file, and
// never throws.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>
#include <string_view>

#include "vantelo/bounded_input.hpp"

namespace velsyscfg::os {

// A file descriptor here; a Win32 HANDLE fits it as well.
using Handle = intptr_t;
inline constexpr Handle kNoHandle = -1;

void closeHandle(Handle h);

// Owns an open file or directory.
class File {
  public:
    File() = default;
    explicit File(Handle h) : h_(h) {}
    File(File &&o) noexcept : h_(o.release()) {}
    File &operator=(File &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File() { reset(); }
    Handle get() const { return h_; }
    bool isOpen() const { return h_ != kNoHandle; }
    Handle release() {
        Handle h = h_;
        h_ = kNoHandle;
        return h;
    }
    void reset(Handle h = kNoHandle) {
        if (h_ != kNoHandle) closeHandle(h_);
        h_ = h;
    }

  private:
    Handle h_ = kNoHandle;
};

// What tells one version of a file from another.  While a descriptor of a
// version stays open its identity cannot be given to another file, so an
// identity that matches the one read last, with that file still open, means
// that nobody replaced the file since; the file's time stamps alone could
// not say so on file systems with coarse ones.
struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileIdentity &) const = default;
};

// When a directory last had an entry added, removed or renamed: its change
// time, which the kernel sets and no program can.  A stamp that is still the
// same says that the directory holds the same names, on the local file
// systems whose directories keep it so (entriesStamped), once it is
// `settled`: older than a second, since a change within the same tick of
// the kernel's coarse clock could leave it unchanged.
struct DirStamp {
    int64_t seconds = 0, nanoseconds = 0;
    bool operator==(const DirStamp &) const = default;
};
bool entriesStamped(Handle dir);
bool dirStamp(Handle dir, DirStamp &stamp);
bool stampSettled(const DirStamp &stamp);
// Every name in the directory but "." and "..".
bool dirNames(Handle dir, std::vector<std::string> &names);

// The value of an environment variable in UTF-8, as the service's file
// names are; empty when it is not set.  Windows keeps the environment in
// UTF-16: it is read from there, not through the narrow code page, which
// cannot hold every letter of a path.
std::string environment(const char *name);

// VELSYSCFG_STATE_DIR, else $XDG_STATE_HOME/velsyscfg, else
// ~/.local/state/velsyscfg; empty when none of them can be found.
std::string defaultStateDir();

enum class DirStatus { Ok, Missing, Refused };
// Opens the state directory, creating the missing levels (mode 0700) when
// `create`.  Refused: not a directory, owned by another user, or writable
// by others without the sticky bit; nothing is written into such a one.
DirStatus openStateDir(const std::string &path, bool create, File &dir, std::string &error);

// The identity of `name` in `dir`, a symbolic link not followed; `exists`
// false when there is none.
bool identityAt(Handle dir, const std::string &name, FileIdentity &id, bool &exists, std::string &error);
bool identityOf(Handle file, FileIdentity &id);

// Reads the regular file `name` in `dir` whole, at most `limit` bytes,
// without following a symbolic link or blocking; the file stays open in
// `kept`.  The error text speaks of "the file".
vantelo::ReadStatus readAt(Handle dir, const std::string &name, std::size_t limit, std::string &text,
                           std::string &error, File &kept, FileIdentity &id);

enum class LockMode { Shared, Exclusive };
enum class LockStatus { Ok, Busy, Failed };
// Locks the regular lock file `name` in `dir` among processes (creating it,
// opening it into `lock` when not open yet), waiting at most `waitMs`.
// Busy: another program held it all that time; `holder` then names it
// ("process 1234 (velsyscfg)") when the system can say, else is empty.  A
// lock file that was deleted or replaced while this one waited or kept it
// open is opened again, so the lock always is on the file of that name.
LockStatus lockAt(Handle dir, const std::string &name, File &lock, LockMode mode, int waitMs, std::string &holder,
                  std::string &error);
void unlock(Handle lock);

// Signals that would end the program are held back while one of these
// lives, and delivered when the last one ends: a commit of several files
// is never cut short between two renames by Ctrl-C, a hang-up or a
// termination request.  (Nothing can hold back SIGKILL or a power cut.)
class CommitSignalsHeld {
  public:
    CommitSignalsHeld();
    ~CommitSignalsHeld();
    CommitSignalsHeld(const CommitSignalsHeld &) = delete;
    CommitSignalsHeld &operator=(const CommitSignalsHeld &) = delete;

  private:
    alignas(8) unsigned char saved_[256];  // the signal mask before, on POSIX
};

// Writes `text` to `name` in `dir`, replacing what a killed writer left
// there, and syncs it; the file stays open in `out`.
bool writeSyncedAt(Handle dir, const std::string &name, std::string_view text, File &out, std::string &error);
bool renameAt(Handle dir, const std::string &from, const std::string &to, std::string &error);
void removeAt(Handle dir, const std::string &name);
bool syncDir(Handle dir, std::string &error);
// Moves `name` to `base`, or `base-1`, `base-2`, ... when taken, never
// replacing a file; `chosen` is the name it got.  Works for any kind of
// file, a directory included.
bool moveAsideAt(Handle dir, const std::string &name, const std::string &base, std::string &chosen, std::string &error);
// Appends `text` to the regular file `name` in `dir` in one write; dropped
// when that cannot be done.
void appendAt(Handle dir, const std::string &name, std::string_view text);

enum class PlaceStatus { Ok, Exists, NotRegular, Failed };
// Writes a whole file or nothing: a synced temporary file beside `path`,
// then moved into place.  Without `overwrite` an existing name is left
// alone (Exists); with it, only a regular file is replaced (NotRegular for
// anything else, a symbolic link included).
PlaceStatus writeFileAtomically(const std::string &path, std::string_view text, bool overwrite, std::string &error);

int processId();

#if !defined(_WIN32)
// The system calls of the POSIX twin that a test may step into: every call
// of these goes through this one table.
struct SystemCalls {
    int (*renameat)(int, const char *, int, const char *);
    int (*linkat)(int, const char *, int, const char *, int);
    int (*renameat2)(int, const char *, int, const char *, unsigned);
    int (*fsync)(int);
    int (*flock)(int, int);
};
SystemCalls &systemCalls();
#endif
std::tm utcNow();

}  // namespace velsyscfg::os
