// Text from outside (a user's argument, a name from a file) on its way to a
// terminal.  A terminal obeys control characters: C0 and DEL, and C1
// (U+0080 to U+009F) too, whether written as UTF-8 or, on an 8-bit
// terminal, as one byte 0x80 to 0x9F (0x9B is CSI).  None of them may reach
// it from outside.  Bytes only: no locale is consulted.
#pragma once

#include <string>
#include <string_view>

namespace vantelo {

// The length of the control character at text[i] (1 or 2 bytes), or 0.
inline std::size_t controlAt(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < text.size()) {
        auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    if (c >= 0x80 && c <= 0x9F) {
        // A continuation byte of a letter is no control; one on its own is.
        bool continues = false;
        for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
            auto lead = static_cast<unsigned char>(text[i - back]);
            if ((lead & 0xC0) == 0x80) continue;
            std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
            continues = length > back;
            break;
        }
        if (!continues) return 1;
    }
    return 0;
}

// Every control character shown as \xNN (one per byte), the rest as it is.
inline std::string escapeControls(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = controlAt(text, i);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        for (; n > 0; --n, ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Every control character replaced by one `with` (a space where a field or
// a line must stay whole).
inline std::string replaceControls(std::string_view text, char with) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = controlAt(text, i);
        if (n == 0) {
            out += text[i++];
        } else {
            out += with;
            i += n;
        }
    }
    return out;
}

}  // namespace vantelo
