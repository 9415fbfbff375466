// Runs a program as an operator or a script would, in a scratch directory of
// its own: no standard input, no display, output kept for the test.
#pragma once

#include <string>
#include <vector>

namespace apptest {

struct Result {
    int exitCode = -1;  // -1 when the program did not exit by itself
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A fresh directory that is removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes `text` to `name` below the directory and returns its full path.
    std::string write(const std::string &name, const std::string &text) const;

private:
    std::string path_;
};

// Runs `program` with `args`, with the environment of this process less
// anything that would reach a display, the user's home or another build,
// plus `env` ("NAME=value").  Gives up after `seconds` and kills it.
Result run(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
           const std::string &workDir, int seconds = 30);

std::string readFile(const std::string &path);

}  // namespace apptest
