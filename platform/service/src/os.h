// The operating-system services of the service: files written durably and
// replaced in one step, a lock per key across processes, the state
// directory's default, and the facts of the machine it runs on.
// os_posix.cpp implements them with POSIX calls, os_win32.cpp with the wide
// Win32 API (paths are UTF-8 in both).  Failures come back as false with the
// system's reason in `error`.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace velsyscfg::os {

int processId();
std::tm utcTime(std::time_t when);
std::tm localTime(std::time_t when);

// What tells two versions of a file apart without reading it; all zero
// when there is no file.
struct FileId {
    uint64_t device = 0, file = 0, size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileId &) const = default;
};
FileId fileId(const std::string &path);

// Creates the directory and every missing parent, private to the user.
bool makeDirectories(const std::string &path, std::string &error);

// The whole file, up to `limit` bytes (more is cut there).  A missing file
// is no failure: `absent` says so.
bool readFile(const std::string &path, size_t limit, std::string &text, FileId &id, bool &absent,
              std::string &error);

// Creates `path` (with `exclusive`, failing if it exists; else truncating
// it), writes `text` and flushes it to the disk before returning; on a
// failure the file is removed.  `privateToUser`: readable by the user only.
bool writeFileSynced(const std::string &path, const std::string &text, bool exclusive, bool privateToUser,
                     std::string &error);

// Moves `from` over `to` in one step, durably; `to` may exist.
bool replaceFile(const std::string &from, const std::string &to, std::string &error);
// Moves `from` to `to` only if `to` does not exist (`exists` then says so);
// the check and the move are one step.
bool moveNoReplace(const std::string &from, const std::string &to, bool &exists, std::string &error);
// After a move: makes the directory entry durable where the system needs it.
bool syncDirectory(const std::string &dir);
void removeFile(const std::string &path);
// Removes the files of `dir` whose names start with `prefix`.
void removeFilesStartingWith(const std::string &dir, const std::string &prefix);

// Appends one line in one write, so lines of two processes never mix.
void appendLine(const std::string &path, const std::string &line);

// An exclusive lock on a lock file, held while the object lives; other
// processes that take the same lock wait.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool lock(const std::string &path, std::string &error);

private:
    intptr_t handle_ = -1;
};

// The state directory when VELSYSCFG_STATE_DIR is not set: the platform's
// per-user place for it; empty when none can be found.
std::string defaultStateDirectory();
// VELSYSCFG_STATE_DIR or empty.
std::string stateDirectoryOverride();

// The machine.
std::string hostName();
std::string primaryIpv4();
std::optional<std::string> systemRelease();
std::optional<std::string> systemDescription();
std::optional<double> primaryDiskBytes(bool freeOnly);
struct Memory {
    double physTotal = 0, physFree = 0, virtTotal = 0, virtFree = 0;
};
std::optional<Memory> memory();

}  // namespace velsyscfg::os
