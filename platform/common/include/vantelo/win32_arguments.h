/* The command line after a program's own name, as the C run-time parses
 * argv[0]: a quoted name ends at the next quote, another at the first
 * blank.  What follows is handed on as it was typed.  Windows only; C and
 * C++. */
#ifndef VANTELO_WIN32_ARGUMENTS_H
#define VANTELO_WIN32_ARGUMENTS_H

#include <wchar.h>

static inline const wchar_t *vantelo_arguments_after_program(const wchar_t *line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    return line;
}

#endif
