// Text for the Win32 process calls of the Windows test runners: UTF-8 made
// wide, and one argument of a command line quoted.
#pragma once

#include <windows.h>

#include <string>

namespace test_support {

inline std::wstring wide(const std::string &text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

// Our arguments hold no quote before a backslash run, so escaping the quotes
// is enough for the child's command-line parser.
inline std::wstring quoted(const std::wstring &argument) {
    std::wstring out = L"\"";
    for (wchar_t c : argument) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

}  // namespace test_support
