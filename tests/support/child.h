// Running a program from a test: to its end with its output collected, or
// started and then waited for or killed.  One header, a twin per system
// (child_posix.cpp, child_win32.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Where one of the child's outputs goes.
enum class Stream {
    capture,     // into the outcome
    discard,     // the null device
    inherit,     // this process's own
    closedPipe,  // a pipe whose reader has gone (POSIX only)
};

struct Command {
    std::string program;
    std::vector<std::string> args;
    // "NAME=value", replacing the variable of that name in this process's
    // environment; set after `unset` is applied.
    std::vector<std::string> env;
    // Variables of this process left out: a name, or a prefix ending in '*'.
    std::vector<std::string> unset;
    // Text on standard input, which is then closed; none: the null device.
    std::optional<std::string> input;
    // For a Child: standard input stays an open pipe until closeInput(), so
    // that a child which waits for its end ends with the test.
    bool holdInput = false;
    std::string workDir;  // empty: this process's
    std::chrono::seconds timeout{30};
    Stream out = Stream::capture, err = Stream::capture;
};

struct Outcome {
    int exitCode = -1;  // -1 when the program did not exit by itself
    int signal = 0;     // what ended it, on POSIX
    bool timedOut = false;
    std::string out, err;  // line ends as "\n" on every system
};

// Runs it to its end; after the time-out it is killed with all it started.
Outcome run(const Command &command);

// `program` without a '/' is looked for in PATH.
// `args[0]` is the program; an empty value in `env` removes the variable.
Command commandFor(const std::vector<std::string> &args, const std::map<std::string, std::string> &env);
Outcome run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
            const std::string &input = {}, std::chrono::seconds limit = std::chrono::seconds(30));

// As an operator or a script would run it, in `workDir` as its home: no
// standard input, and without what would reach a display, the user's own
// state or settings, or libraries other than those under test.
// `env` is "NAME=value" on top.
Outcome runIsolated(const std::string &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env, const std::string &workDir, int seconds = 30);

// A running child whose standard output is a pipe to this process.
class Child {
  public:
    explicit Child(const Command &command);
    ~Child();  // kills it if it still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    Child(Child &&) noexcept;
    Child &operator=(Child &&) noexcept;

    bool started() const;
    // Blocks until the child has written something more; false at end of file.
    bool waitForOutput();
    // What it has written to standard output so far.
    const std::string &output() const;
    void closeInput();
    // Asks it to end (SIGTERM; on Windows, as kill).
    void terminate();
    // Ends it at once, in the middle of whatever it does.
    void kill();
    // Reads what is left of its output and waits for its end, killing it
    // once the command's time-out, or `limit` from now, has passed.
    Outcome wait();
    Outcome wait(std::chrono::seconds limit);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

#ifndef _WIN32
// Runs `body` in a forked copy of this process, which exits with what
// `body` returns; standard output and error stay this process's.
Outcome runInChild(const std::function<int()> &body);
#endif

// Text-mode line ends as "\n".
std::string withoutCarriageReturns(const std::string &text);

}  // namespace test_support
