// Paths to and from the UTF-8 text the components speak.  On Windows a
// path's narrow forms (its char constructor and string()) use the ANSI code
// page, which lacks most letters and mangles UTF-8; these go through the
// path's UTF-8 forms instead, which are the bytes themselves on POSIX.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantelo {

inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t *>(text.data()), text.size()));
}

inline std::string utf8Path(const std::filesystem::path &path) {
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char *>(text.data()), text.size());
}

}  // namespace vantelo
