// velsyscfg's remote stations.  The password is never taken from the
// command line, where every user of the computer could read it: it comes
// from VELSYSCFG_PASSWORD, a file, or a prompt on the terminal.
#include "remote.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "os.h"
#include "service.h"
#include "velsyscfg_protected.h"
#include "velsyscfg_remote.h"

namespace cli {
namespace {

// The parser writes straight into these members, because add_option and add_flag bind to them by
// reference. The object must therefore stay at one address from the adding of the options until
// the command has run.
struct Options {
    std::string target, user, passwordFile, password;
    bool userGiven = false;
    // trust
    std::string trustHost, fingerprint;
    bool yes = false;
    // systems
    uint32_t waitMsec = 1000;
    bool asIp = false;
    // Null until add_station_commands has run, which is why run_station_command tests them before
    // asking whether they were parsed.
    CLI::App *trust = nullptr, *systems = nullptr;
    CLI::Option *passwordOption = nullptr;
    // Holds pointers into target, user and password above, not copies. Changing one of those
    // strings after resolve_station would leave its pointer dangling.
    Station station;
};

// The one instance shared by adding, resolving and running. Being static, it outlives every use of
// the pointers that its station hands to use_station.
Options &options() {
    static Options o;
    return o;
}

// A password file holds the password on its first line; a file this size
// is not one.
constexpr std::streamsize kMaxPasswordFile = 4096;

// Returns the first line without its line ending; a file with no newline is taken whole. The file
// is opened in binary mode, so a Windows line ending arrives as two characters and both are
// removed here.
std::string read_password_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError{ExitUsage, "--password-file: cannot read " + path};
    // One byte more than the limit is requested: 4096 bytes read means the file fits, 4097 means
    // it is too large. The rest of a huge file is never read.
    std::string text(static_cast<size_t>(kMaxPasswordFile) + 1, '\0');
    in.read(text.data(), kMaxPasswordFile + 1);
    // A shorter file sets the stream's fail bit, which is expected; gcount tells how much really
    // arrived.
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > static_cast<size_t>(kMaxPasswordFile))
        throw ToolError{ExitUsage, "--password-file: " + path + " is larger than a password file"};
    // When there is no newline, find returns npos and substr keeps the whole text.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Asks on the user's terminal with echo off; false when there is none.
bool prompt_password(const std::string &question, std::string &answer) {
    return os::ask_on_terminal(question, false, 4096, answer);
}

// Only "y", "Y" and "yes" agree. An empty answer, any other text, or having no terminal to ask on
// counts as no, so a script cannot agree by accident.
bool ask_yes(const std::string &question) {
    std::string answer;
    if (!os::ask_on_terminal(question, true, 16, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

// Brings fingerprints to one form for comparison: "SHA256:AB:CD" and "ab cd" both become "abcd".
// The prefix has to go first, since its A, 2, 5 and 6 are hex digits themselves and would
// otherwise stay in the result as "a256".
std::string hex_only(const std::string &fingerprint) {
    std::string t = fingerprint, out;
    if (t.rfind("SHA256:", 0) == 0 || t.rfind("sha256:", 0) == 0) t.erase(0, 7);
    for (char c : t)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// No session is open in these commands, so the description is made from the status alone.
std::string failure(VelSysCfgStatus status, const std::string &what) {
    return what + ": " + describe(nullptr, status) + " (status " + std::to_string(status) + ")";
}

// Reads the certificate the station presents and the one pinned for it, then decides: the same one
// ends the command at once, a different one prints a warning. After that a given fingerprint,
// --yes or the user's answer must allow it before anything is stored. Each refusal throws before
// VelSysCfgRemoteTrustCertificate is called.
int trust_command() {
    Options &o = options();
    char *presented = nullptr, *trusted = nullptr;
    VelSysCfgStatus st = VelSysCfgRemotePeerCertificate(o.trustHost.c_str(), 5000, &presented, &trusted);
    // Copied into strings first, so that the library's texts can be freed before the status check
    // below throws.
    std::string now = presented ? presented : "", pinned = trusted ? trusted : "";
    if (presented) _UP_VelSysCfgFreeDetailedString(presented);
    if (trusted) _UP_VelSysCfgFreeDetailedString(trusted);
    if (st < 0) throw ToolError{exit_status_for(st), failure(st, "cannot read the certificate of " + o.trustHost)};
    std::cout << o.trustHost << " presents the certificate " << now << '\n';
    if (!pinned.empty() && hex_only(pinned) == hex_only(now)) {
        std::cout << "It is already trusted.\n";
        return ExitOk;
    }
    if (!pinned.empty())
        std::cout << "WARNING: it is not the certificate trusted for it until now, " << pinned
                  << ".\nTrust the new one only if the station's certificate was replaced on purpose.\n";
    // --fingerprint is looked at before --yes: with both given, a certificate that does not match
    // is still refused. The question is asked only when neither was given.
    if (!o.fingerprint.empty()) {
        if (hex_only(o.fingerprint) != hex_only(now))
            throw ToolError{ExitRefused,
                            "the station presents " + now + ", not the fingerprint given; nothing was trusted"};
    } else if (!o.yes) {
        if (!ask_yes("Is this the fingerprint that `velsyscfgd --fingerprint` shows on the station? Trust it? [y/N] "))
            throw ToolError{ExitRefused, "not trusted; on a station, `velsyscfgd --fingerprint` shows its fingerprint: "
                                         "give it with --fingerprint to trust the certificate without a question"};
    }
    // Passes on the very fingerprint that was printed and agreed to above, rather than asking the
    // station again.
    st = VelSysCfgRemoteTrustCertificate(o.trustHost.c_str(), now.c_str(), 5000);
    if (st < 0) throw ToolError{exit_status_for(st), failure(st, "cannot trust the certificate of " + o.trustHost)};
    std::cout << "Trusted " << now << " for " << o.trustHost << ".\n";
    return ExitOk;
}

// Prints one system per line. A search that finds nothing prints nothing and still succeeds.
int systems_command() {
    Options &o = options();
    VelSysCfgEnumSystemHandle found = nullptr;
    VelSysCfgStatus st =
        _UP_VelSysCfgFindSystems(nullptr, nullptr, VelSysCfgBoolTrue, VelSysCfgIncludeCachedResultsNone,
                                 o.asIp ? VelSysCfgSystemNameFormatIp : VelSysCfgSystemNameFormatHostname, o.waitMsec,
                                 VelSysCfgBoolFalse, &found);
    if (st < 0) throw ToolError{exit_status_for(st), failure(st, "cannot search for systems")};
    char name[256];
    // Any status other than VelSysCfg_OK ends the list, and so does a null handle, which is not
    // passed on.
    while (found && _UP_VelSysCfgNextSystemInfo(found, name) == VelSysCfg_OK) {
        // A control character becomes a space, so a name cannot break the one-per-line output.
        // Without the unsigned cast, bytes of 0x80 and above could be negative and would be
        // blanked as well.
        for (char *p = name; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
        std::cout << name << '\n';
    }
    if (found) _UP_VelSysCfgCloseHandle(found);
    return ExitOk;
}

}  // namespace

// Only binds the options to the shared Options; their combinations are checked later, by
// resolve_station.
void add_station_options(CLI::App &app) {
    Options &o = options();
    // Accepted before and after the command's name.
    app.fallthrough();
    app.add_option("--target", o.target, "A remote station: HOST, HOST:PORT or https://HOST[:PORT]");
    app.add_option("--user", o.user,
                   "The station's account (password: VELSYSCFG_PASSWORD, --password-file or a prompt)");
    app.add_option("--password-file", o.passwordFile, "A file whose first line is the password");
    // Taken only to refuse it without repeating the password in the message.
    o.passwordOption = app.add_option("--password", o.password)->group("")->expected(0, 1);
}

// The two subcommand pointers are kept so that run_station_command can tell which one was given.
void add_station_commands(CLI::App &app) {
    Options &o = options();
    o.trust = app.add_subcommand("trust", "Trust a station's certificate after checking its fingerprint");
    o.trust->add_option("host", o.trustHost, "The station: HOST, HOST:PORT or https://HOST[:PORT]")->required();
    o.trust->add_option("--fingerprint", o.fingerprint, "Trust only a certificate with this SHA-256 fingerprint");
    o.trust->add_flag("--yes", o.yes, "Trust whatever certificate the station presents, without a question");
    o.systems = app.add_subcommand("systems", "List this computer and the stations discovery finds");
    // A wait outside 0 to 5000 is rejected while parsing; without the option it stays at 1000.
    o.systems->add_option("--wait", o.waitMsec, "How long to wait for answers, in milliseconds (at most 5000)")
        ->check(CLI::Range(0, 5000));
    o.systems->add_flag("--ip", o.asIp, "Name the stations by address");
}

// Has to run after parsing and before the first Service is made, because the Service constructor
// reads the station set here. Checks come before the password is looked for, so a wrong
// combination of options never leads to a prompt.
void resolve_station() {
    Options &o = options();
    // The option's count is tested, not its text, because --password may come without a value and
    // must be refused then too.
    if (o.passwordOption && o.passwordOption->count() > 0)
        throw ToolError{ExitUsage, "a password is never taken from the command line, where others can read it: set "
                                   "VELSYSCFG_PASSWORD, give --password-file, or answer the prompt"};
    // Without a target use_station is not called, and sessions open on this computer.
    if (o.target.empty()) {
        if (!o.user.empty() || !o.passwordFile.empty())
            throw ToolError{ExitUsage, "--user and --password-file need --target"};
        return;
    }
    o.station.target = o.target.c_str();
    if (o.user.empty()) {
        if (!o.passwordFile.empty()) throw ToolError{ExitUsage, "--password-file needs --user"};
        use_station(o.station);  // anonymous, if the station allows it
        return;
    }
    o.station.user = o.user.c_str();
    // The variable wins over the file, which is then not even read. A variable that is set but
    // empty counts as not set.
    if (const char *p = std::getenv("VELSYSCFG_PASSWORD"); p && *p)
        o.password = p;
    else if (!o.passwordFile.empty())
        o.password = read_password_file(o.passwordFile);
    else if (!prompt_password("Password for " + o.user + " on " + o.target + ": ", o.password))
        throw ToolError{ExitUsage,
                        "a password is needed for " + o.user +
                            ": set VELSYSCFG_PASSWORD or give --password-file (there is no terminal to ask on)"};
    // Taken only now that the password has its final value: assigning to the string may move its
    // buffer and leave an earlier pointer dangling.
    o.station.password = o.password.c_str();
    use_station(o.station);
}

// Both commands work without a Service session. The -1 tells the caller to go on with the other
// commands.
int run_station_command() {
    Options &o = options();
    if (o.trust && o.trust->parsed()) return trust_command();
    if (o.systems && o.systems->parsed()) return systems_command();
    return -1;
}

}  // namespace cli
