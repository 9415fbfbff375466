// The daemon's certificate: the configured one, or a self-signed one made at
// first start and kept (mode 0600) in the state directory, naming the host,
// localhost, the loopback addresses and the address listened on.
#pragma once

#include <string>

namespace velsyscfgd {

struct Certificate {
    std::string certificatePem;
    std::string keyPem;
    std::string fingerprint;  // SHA-256 of the DER certificate, "AB:CD:..."
};

// Reads the given pair, or the state directory's own, making it first when
// there is none.  Throws std::runtime_error saying what failed.
Certificate load_or_make_certificate(const std::string &certificateFile, const std::string &keyFile,
                                     const std::string &stateDirectory, const std::string &hostName,
                                     const std::string &listenAddress);

// "AB:CD:..." of a PEM certificate.
std::string certificate_fingerprint(const std::string &pem);

// Reads a whole file, refusing anything but a regular file of at most 1 MiB.
std::string read_small_file(const std::string &path);
// Writes a file whole (temporary file, fsync, rename) with the given mode.
void write_private_file(const std::string &path, const std::string &data, unsigned mode);

}  // namespace velsyscfgd
