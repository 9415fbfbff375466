// What running a child means on every system; child_posix.cpp and
// child_win32.cpp start and watch it.
#include "child.h"

namespace test_support {

Command commandFor(const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
    Command command;
    command.program = args.at(0);
    command.args.assign(args.begin() + 1, args.end());
    for (const auto &[name, value] : env) {
        if (value.empty())
            command.unset.push_back(name);
        else
            command.env.push_back(name + "=" + value);
    }
    return command;
}

Outcome run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
            const std::string &input, std::chrono::seconds limit) {
    Command command = commandFor(args, env);
    command.input = input;
    command.timeout = limit;
    return run(command);
}

Outcome runIsolated(const std::string &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env, const std::string &workDir, int seconds) {
    Command command;
    command.program = program;
    command.args = args;
    command.unset = {"DISPLAY",     "WAYLAND_DISPLAY", "HOME", "XDG_*", "QUORN_*", "VELSYSCFG_*", "QT_QPA_PLATFORM",
#ifdef _WIN32
                     "LOCALAPPDATA"};
    command.env = {"HOME=" + workDir, "LOCALAPPDATA=" + workDir};
#else
                     "LD_LIBRARY_PATH"};
    command.env = {"HOME=" + workDir};
#endif
    command.env.insert(command.env.end(), env.begin(), env.end());
    command.workDir = workDir;
    command.timeout = std::chrono::seconds(seconds);
    return run(command);
}

std::string withoutCarriageReturns(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

}  // namespace test_support
