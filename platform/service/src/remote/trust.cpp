// known_hosts and the hosts file: small text files in a private directory
// of the user's, read under a size limit and replaced whole.
#include "remote/trust.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "os.h"
#include "service.h"

namespace velsyscfg::remote {
namespace {

// A file of a few hundred stations is some kilobytes: anything near this
// size is not one of ours.
constexpr size_t kMaxListBytes = size_t{1} << 20;

// Three cases give OK with `exists` false and empty text: no configuration directory, no such
// directory on disk, or no such file. A refused directory or a file that cannot be read is an
// error, so callers never mistake unreadable pins for no pins.
VelSysCfgStatus readList(const std::string &name, std::string &text, bool &exists) {
    text.clear();
    exists = false;
    std::string dir = configDir();
    if (dir.empty()) return VelSysCfg_OK;
    os::File d;
    std::string error;
    switch (os::openStateDir(dir, false, d, error)) {
    case os::DirStatus::Missing:
        return VelSysCfg_OK;
    case os::DirStatus::Refused:
        return fail(VelSysCfg_FileError, error);
    case os::DirStatus::Ok:
        break;
    }
    os::FileIdentity id;
    bool present = false;
    if (!os::identityAt(d.get(), name, id, present, error))
        return fail(VelSysCfg_FileError, dir + "/" + name + ": " + error);
    if (!present) return VelSysCfg_OK;
    os::File kept;
    // Any status but Ok fails here, so a file that vanishes after the look-up above is an error,
    // not an absent one.
    if (os::readAt(d.get(), name, kMaxListBytes, text, error, kept, id) != vantelo::ReadStatus::Ok)
        return fail(VelSysCfg_FileError, dir + "/" + name + ": " + error);
    exists = true;
    return VelSysCfg_OK;
}

// Each line returned has at least one word, so callers may take `w[0]` unchecked. "a:443 AB # lab"
// gives {"a:443", "AB"}; blank and comment-only lines give nothing.
std::vector<std::vector<std::string>> wordsOfLines(const std::string &text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (!w.empty()) out.push_back(std::move(w));
    }
    return out;
}

std::string lower(std::string s) {
    // `std::tolower` is undefined for negative values, which a plain `char` above 127 can be.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string normalFingerprint(const std::string &text) {
    // The prefix goes before the digits are checked: its 's' is not a hex digit and would reject
    // the whole text.
    std::string t = lower(text);
    if (t.rfind("sha256:", 0) == 0)
        t.erase(0, 7);
    else if (t.rfind("sha256=", 0) == 0)
        t.erase(0, 7);
    std::string hex;
    for (char c : t) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
        else if (c != ':' && c != ' ' && c != '-')
            return {};
    }
    // SHA-256 has 32 bytes, two digits each; a shortened or longer text is rejected rather than
    // padded or cut.
    return hex.size() == 64 ? hex : std::string();
}

std::string displayFingerprint(const std::string &normal) {
    std::string out;
    for (size_t i = 0; i < normal.size(); ++i) {
        // A colon goes before each even index but 0: "abcd12" becomes "AB:CD:12".
        if (i && i % 2 == 0) out += ':';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(normal[i])));
    }
    return out;
}

// No matching line gives OK and an empty `pin`. The loop does not stop at a match, so of several
// entries for one station the last wins, and a malformed one fails the call even after a good one.
// Check the status before using `pin`.
VelSysCfgStatus findPin(const std::string &hostPort, std::optional<Pin> &pin) {
    pin.reset();
    std::string text;
    bool exists;
    if (VelSysCfgStatus st = readList("known_hosts", text, exists); st < 0) return st;
    for (const auto &w : wordsOfLines(text)) {
        // Only the second word is taken as the fingerprint, so in this file it must hold no
        // spaces: "AB CD .." would yield just "AB" and fail.
        if (w.size() < 2 || lower(w[0]) != lower(hostPort)) continue;
        std::string fp = normalFingerprint(w[1]);
        if (fp.empty())
            return fail(VelSysCfg_FileError,
                        configDir() + "/known_hosts: the entry of " + hostPort + " holds no SHA-256 fingerprint");
        Pin p{fp, {}};
        std::string pem = "certs/" + fp + ".pem";
        std::string ignored;
        bool present = false;
        // A certificate that is missing or unreadable does not fail the look-up; the pin is
        // returned with `pemFile` empty.
        if (readList(pem, ignored, present) >= 0 && present) p.pemFile = configDir() + "/" + pem;
        pin = p;
    }
    return VelSysCfg_OK;
}

// `sha256` must be in normal form, since it names the certificate file that findPin looks for. The
// certificate is written before the known_hosts line that refers to it; an empty `pem` stores the
// pin alone.
VelSysCfgStatus storePin(const std::string &hostPort, const std::string &sha256, const std::string &pem) {
    std::string dir = configDir();
    if (dir.empty())
        return fail(VelSysCfg_FileError, "no configuration directory: neither XDG_CONFIG_HOME nor HOME is set");
    os::File d;
    std::string error;
    if (os::openStateDir(dir, true, d, error) != os::DirStatus::Ok) return fail(VelSysCfg_FileError, error);
    if (!pem.empty()) {
        os::File certs;
        if (os::openStateDir(dir + "/certs", true, certs, error) != os::DirStatus::Ok)
            return fail(VelSysCfg_FileError, error);
        os::File written;
        std::string name = sha256 + ".pem";
        if (!os::writeSyncedAt(certs.get(), name + ".tmp", pem, written, error) ||
            !os::renameAt(certs.get(), name + ".tmp", name, error))
            return fail(VelSysCfg_FileError, dir + "/certs/" + name + ": " + error);
    }
    std::string text;
    bool exists;
    // An unreadable list stops the save here; going on would replace the user's other pins with
    // this one.
    if (VelSysCfgStatus st = readList("known_hosts", text, exists); st < 0) return st;
    // Every other line stays as the user wrote it, comments included.
    std::istringstream in(text);
    std::string out = exists ? "" : "# Stations whose certificates velsyscfg trusts: HOST:PORT SHA256-FINGERPRINT\n";
    for (std::string line; std::getline(in, line);) {
        // The comment is cut only for the comparison, so a commented-out entry has no first word
        // and is kept.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string first;
        // Drops every entry of this station, duplicates too, along with any comment on the same
        // line.
        if (words >> first && lower(first) == lower(hostPort)) continue;
        // Ending each line afresh keeps the new entry on its own line even if the file lacked a
        // final newline.
        out += line + "\n";
    }
    out += hostPort + " SHA256:" + displayFingerprint(sha256) + "\n";
    os::File written;
    // The order matters: the content is synced before the rename exposes it, and the directory
    // sync makes the rename last. If only that last step fails, an error is returned although the
    // new list is already in place.
    if (!os::writeSyncedAt(d.get(), "known_hosts.tmp", out, written, error) ||
        !os::renameAt(d.get(), "known_hosts.tmp", "known_hosts", error) || !os::syncDir(d.get(), error))
        return fail(VelSysCfg_FileError, dir + "/known_hosts: " + error);
    return VelSysCfg_OK;
}

VelSysCfgStatus listedHosts(std::vector<std::string> &hosts) {
    hosts.clear();
    std::string text;
    bool exists;
    if (VelSysCfgStatus st = readList("hosts", text, exists); st < 0) return st;
    // Words after the first are ignored; names are neither checked nor freed of duplicates, and
    // keep the file's order.
    for (const auto &w : wordsOfLines(text)) hosts.push_back(w[0]);
    return VelSysCfg_OK;
}

}  // namespace velsyscfg::remote
