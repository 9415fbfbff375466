// Which certificate each remote station may present: the user's pins in
// known_hosts, beside the system's certificate authorities.
//
// known_hosts (in the user's configuration directory, velsyscfg/): one
// station a line, "HOST:PORT SHA256-FINGERPRINT", '#' starts a comment.
// The pinned certificate itself is kept beside it in certs/FINGERPRINT.pem
// for mechanisms that need it as their trust anchor.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velsyscfg.h"

namespace velsyscfg::remote {

// The user's configuration directory for the service: $XDG_CONFIG_HOME or
// ~/.config on POSIX systems, %APPDATA% on Windows, each with velsyscfg
// behind it; empty when none can be found.  One per operating system.
std::string configDir();

// A fingerprint as people write it ("SHA256:AB:CD:..", "ab cd ..", ...) in
// the one form the files keep: 64 lower-case hex digits; empty when the
// text is not a SHA-256 fingerprint.
std::string normalFingerprint(const std::string &text);
// The form shown to people: AB:CD:... in upper case.
std::string displayFingerprint(const std::string &normal);

struct Pin {
    std::string sha256;   // normal form
    std::string pemFile;  // empty when the certificate is not kept
};

// The pin for "host:port", if the user trusted one.  A known_hosts that
// cannot be read is a failure (returned), not an absent pin.
VelSysCfgStatus findPin(const std::string &hostPort, std::optional<Pin> &pin);
// Adds or replaces the pin for "host:port", durably.
VelSysCfgStatus storePin(const std::string &hostPort, const std::string &sha256, const std::string &pem);

// Lines of the hosts file (velsyscfg/hosts): one station a line, "#"
// comments; missing file: none.
VelSysCfgStatus listedHosts(std::vector<std::string> &hosts);

}  // namespace velsyscfg::remote
