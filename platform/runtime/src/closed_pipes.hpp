// What the run-time writes must never end the program: a diagnostic that
// cannot be written, because the reader of a pipe is gone, is dropped.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace quornrte {

// Runs `write`, which writes to `stream` and flushes it, so that a pipe with
// no reader makes the writes fail instead of ending the process.  The
// program's own signal handling is left as it was.
void withClosedPipesQuiet(std::FILE *stream, const std::function<void()> &write);

// Writes `text` whole to `stream` and flushes it; dropped if it cannot be written.
inline void writeOrDrop(std::FILE *stream, std::string_view text) {
    withClosedPipesQuiet(stream, [&] {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    });
}

// From now on, unless the program handles SIGPIPE itself, a write of the
// program's to a pipe with no reader fails instead of ending the process:
// for the script driver, whose run must go on to its verdict.
void ignoreClosedPipes();

}  // namespace quornrte
