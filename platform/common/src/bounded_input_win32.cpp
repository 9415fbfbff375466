// The bounded file reader on Windows.  Paths are UTF-8 and opened through
// the wide API; only disk files are read, so a pipe, console or device is
// refused before any read could wait on it.
#include <windows.h>
#include <io.h>

#include <algorithm>

#include "vantelo/bounded_input.hpp"
#include "vantelo/win32_text.hpp"

namespace vantelo {

using win32::systemText;
using win32::wide;
// Reads a whole file into a string without ever accepting more than a given number of bytes,
// reporting the outcome as a status plus a readable error. A path is opened and a C descriptor is
// turned into its Windows handle, and both then go through the same handle reader, which checks
// the type, attributes and size before it reads. Those checks are made on the open handle, so they
// describe the very file that is read. On each failure text comes back empty, and on success error
// is left untouched.
ReadStatus readBoundedHandle(void *handle, const std::string &name, std::size_t limit, std::string &text,
                             std::string &error) {
    text.clear();
    HANDLE file = static_cast<HANDLE>(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        error = name + " is not a regular file";
        return ReadStatus::NotRegular;
    }
    if (!GetFileInformationByHandle(file, &info)) {
        error = "cannot read " + name + ": " + systemText(GetLastError());
        return ReadStatus::Failed;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = name + " is a directory, not a regular file";
        return ReadStatus::NotRegular;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = name + " is a symbolic link, not a regular file";
        return ReadStatus::NotRegular;
    }
    auto tooLarge = [&] {
        text.clear();
        error = name + " is larger than " + describeSize(limit);
        return ReadStatus::TooLarge;
    };
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301.
    unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit) return tooLarge();
    // The size is only a hint: the loop is bounded by the limit, and reads
    // one byte more than the size so that growth shows at once.
    text.resize(std::min(limit, static_cast<std::size_t>(size)) + 1);
    std::size_t done = 0;
    for (;;) {
        // The buffer is full, so the file outgrew its reported size. With limit 100 and size 10 it
        // starts at 11 bytes, then grows to min(101, 4118) = 101; filling that proves the file is
        // over the limit.
        if (done == text.size()) {
            if (done > limit) return tooLarge();
            text.resize(std::min(limit + 1, done * 2 + 4096));
        }
        // ReadFile counts in a DWORD, hence the 1 GiB cap per call. There is room left here, so
        // want is never 0 and a read of 0 bytes means end of file.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30)), got = 0;
        if (!ReadFile(file, text.data() + done, want, &got, nullptr)) {
            // Saved first, since later calls may overwrite the thread's last error.
            DWORD code = GetLastError();
            text.clear();
            error = "cannot read " + name + ": " + systemText(code);
            return ReadStatus::Failed;
        }
        if (got == 0) break;
        done += got;
    }
    if (done > limit) return tooLarge();
    // Drops the unused tail, at least the one spare byte.
    text.resize(done);
    return ReadStatus::Ok;
}

// The descriptor keeps ownership of the handle, so nothing is closed here. Reading starts at its
// current position and moves it, while the size check counts the whole file.
ReadStatus readBoundedFd(int fd, const std::string &name, std::size_t limit, std::string &text, std::string &error) {
    intptr_t handle = _get_osfhandle(fd);
    if (handle == -1) {
        text.clear();
        error = "cannot read " + name + ": not an open file";
        return ReadStatus::Failed;
    }
    return readBoundedHandle(reinterpret_cast<void *>(handle), name, limit, text, error);
}

ReadStatus readBoundedFile(const std::string &path, std::size_t limit, std::string &text, std::string &error,
                           const ReadOptions &options) {
    text.clear();
    if (options.directoryFd >= 0) {
        error = "cannot open " + path + ": no directory descriptors on this system";
        return ReadStatus::Failed;
    }
    // Without following a link the link itself is opened, and then refused.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (options.noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    // Sharing everything lets others write, rename or delete the file meanwhile, so it can still
    // grow during the read.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            error = path + " does not exist";
            return ReadStatus::NotFound;
        }
        // Opening a directory this way fails with access denied, so the attributes tell it from a
        // real refusal. INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, and must
        // be ruled out separately.
        if (code == ERROR_ACCESS_DENIED && (GetFileAttributesW(wide(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) &&
            GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
            error = path + " is a directory, not a regular file";
            return ReadStatus::NotRegular;
        }
        error = "cannot open " + path + ": " + systemText(code);
        return ReadStatus::Failed;
    }
    ReadStatus st = readBoundedHandle(file, path, limit, text, error);
    CloseHandle(file);
    return st;
}

}  // namespace vantelo
