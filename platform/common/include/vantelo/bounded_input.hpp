// Reading outside input without trusting it: a whole regular file under a
// size limit, and a check of TOML nesting made before the TOML library
// recurses into it.  Shared by the service and the run-time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantelo {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;
// The default limit of a file read whole: far above any real panel, system
// description or configuration, far below what would exhaust memory.
inline constexpr std::size_t kMaxInputFileBytes = 16 * kMiB;
// The deepest nesting a TOML input may have: table headers and dotted keys
// count one per segment, arrays and inline tables one per level.  The
// project's own files stay below 10.
inline constexpr std::size_t kMaxTomlDepth = 64;

enum class ReadStatus {
    Ok,
    NotFound,    // the name does not exist
    NotRegular,  // a directory, FIFO, device, socket, or a symbolic link where none may be followed
    TooLarge,    // larger than the limit, or grew past it while being read
    Failed,      // any other error of the operating system
};

struct ReadOptions {
    // Open `path` relative to this directory descriptor (POSIX); -1 for the
    // current directory or an absolute path.
    int directoryFd = -1;
    // Refuse a symbolic link as the last component of `path`.
    bool noFollow = false;
};

// Reads the whole regular file at `path`, at most `limit` bytes.  Never
// blocks on a FIFO or device: those are refused before any read.  On
// failure `error` says what was refused and why, naming `path`
// ("/x is not a regular file", "/x is larger than 16 MiB").
ReadStatus readBoundedFile(const std::string &path, std::size_t limit, std::string &text, std::string &error,
                           const ReadOptions &options = {});

// The same for a descriptor the caller opened (with O_NONBLOCK, so that the
// open itself could not block); the descriptor stays open.  `name` is used
// in the error text only.
ReadStatus readBoundedFd(int fd, const std::string &name, std::size_t limit, std::string &text, std::string &error);

#if defined(_WIN32)
// The same for a Win32 file HANDLE the caller opened; it stays open.
ReadStatus readBoundedHandle(void *handle, const std::string &name, std::size_t limit, std::string &text,
                             std::string &error);
#endif

// "16 MiB", "64 KiB", "100 bytes": a limit as the error texts show it.
std::string describeSize(std::size_t bytes);

// The text without a leading UTF-8 byte-order mark, which some editors
// write at the start of every file they save; TOML does not allow one.
inline std::string_view withoutByteOrderMark(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// Checks that `text`, read as TOML, nests no deeper than `limit`, without
// recursion and without parsing values; strings and comments are skipped.
// On failure `error` reads "line N: nested deeper than 64 levels".  It also
// refuses a character outside ASCII anywhere but in a string or a comment
// (never valid TOML, and not safe to hand to the parser).  Other input that
// is not valid TOML passes: the TOML parser reports it.
bool checkTomlNesting(std::string_view text, std::string &error, std::size_t limit = kMaxTomlDepth);

}  // namespace vantelo
