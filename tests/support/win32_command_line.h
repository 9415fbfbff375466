// Text for the Win32 process calls of the Windows test runners: UTF-8 made
// wide, and one argument of a command line quoted.
#pragma once

#include <windows.h>

#include <string>

#include "vantelo/win32_text.hpp"

namespace test_support {

using vantelo::win32::wide;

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
