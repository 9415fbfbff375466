/*
 * Supplies the server's certificate and key as PEM text, with the certificate's SHA-256
 * fingerprint. load_or_make_certificate() reads the configured files if a certificate is named,
 * otherwise the pair in the state directory, and makes and stores a self-signed pair when neither
 * of those is there. GnuTLS errors go through gnutls_check() and file errors are thrown where they
 * occur, both as std::runtime_error. GnuTLS handles are held by guards, so a throw halfway still
 * frees them.
 */
#include "tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gnutls/gnutls.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include "log.h"

namespace velsyscfgd {

namespace {

constexpr size_t maxFileBytes = 1024 * 1024;
// Ten years of 365 days, 3650 in all; leap days are not counted.
constexpr int validDays = 10 * 365;

// GnuTLS reports errors as negative codes, so zero and positive results pass.
void gnutls_check(int rc, const char *what) {
    if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rc));
}

// Takes over the memory GnuTLS allocated for an export: the text is copied and the buffer freed,
// so `d` must not be read afterwards.
std::string datum_text(gnutls_datum_t &d) {
    std::string s(reinterpret_cast<const char *>(d.data), d.size);
    gnutls_free(d.data);
    return s;
}

}  // namespace

std::string certificate_fingerprint(const std::string &pem) {
    gnutls_x509_crt_t crt;
    gnutls_check(gnutls_x509_crt_init(&crt), "cannot read the certificate");
    // Made only after init has succeeded, so deinit never sees an unset handle.
    std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, void (*)(gnutls_x509_crt_t)> guard(
        crt, gnutls_x509_crt_deinit);
    // The datum type has no const form; the import only reads the bytes, so the cast changes
    // nothing in `pem`.
    gnutls_datum_t in{reinterpret_cast<unsigned char *>(const_cast<char *>(pem.data())),
                      static_cast<unsigned>(pem.size())};
    gnutls_check(gnutls_x509_crt_import(crt, &in, GNUTLS_X509_FMT_PEM), "cannot read the certificate");
    unsigned char digest[32];
    // Carries the buffer's capacity in and the digest's length out.
    size_t size = sizeof digest;
    gnutls_check(gnutls_x509_crt_get_fingerprint(crt, GNUTLS_DIG_SHA256, digest, &size),
                 "cannot take the certificate's fingerprint");
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // High half of the byte first: 0xA7 becomes "A7". The 32 bytes give 64 digits and 31 colons,
    // 95 characters.
    for (size_t i = 0; i < size; ++i) {
        if (i) out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

namespace {

// Fills in every field before signing, because the signature covers them all; a field set after
// the sign call would not be covered by it.
Certificate make_self_signed(const std::string &hostName, const std::vector<std::string> &addresses) {
    gnutls_x509_privkey_t key;
    gnutls_check(gnutls_x509_privkey_init(&key), "cannot make a key");
    std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, void (*)(gnutls_x509_privkey_t)> keyGuard(
        key, gnutls_x509_privkey_deinit);
    gnutls_check(
        gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "cannot make a key");
    gnutls_x509_crt_t crt;
    gnutls_check(gnutls_x509_crt_init(&crt), "cannot make a certificate");
    std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, void (*)(gnutls_x509_crt_t)> crtGuard(
        crt, gnutls_x509_crt_deinit);
    // Extensions such as the alternative names and key usage below exist only in version 3.
    gnutls_check(gnutls_x509_crt_set_version(crt, 3), "cannot make a certificate");
    unsigned char serial[16];
    gnutls_check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "cannot make a serial number");
    // A serial number must be positive, and a set top bit would make it read as negative: 0x9c
    // becomes 0x1c.
    serial[0] &= 0x7f;
    gnutls_check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "cannot make a certificate");
    time_t now = time(nullptr);
    // Starting an hour back lets clients whose clocks run slightly behind accept the certificate
    // at once.
    gnutls_check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "cannot make a certificate");
    gnutls_check(gnutls_x509_crt_set_expiration_time(crt, now + static_cast<time_t>(validDays) * 86400),
                 "cannot make a certificate");
    std::string cn = hostName.empty() ? "velsyscfgd" : hostName;
    gnutls_check(
        gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(), static_cast<unsigned>(cn.size())),
        "cannot name the certificate");
    // Clients match the host against the alternative names rather than the common name, so the
    // name is entered in both.
    gnutls_check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, cn.data(),
                                                      static_cast<unsigned>(cn.size()), GNUTLS_FSAN_APPEND),
                 "cannot name the certificate");
    const char localhost[] = "localhost";
    // The size less one leaves out the terminating NUL, which is not part of the name.
    gnutls_check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, localhost, sizeof localhost - 1,
                                                      GNUTLS_FSAN_APPEND),
                 "cannot name the certificate");
    // The loopback addresses too, so a client on the station itself can
    // check the name of what it reaches by address.
    const unsigned char v4[] = {127, 0, 0, 1};
    const unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    gnutls_check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, v4, sizeof v4, GNUTLS_FSAN_APPEND),
                 "cannot name the certificate");
    gnutls_check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, v6, sizeof v6, GNUTLS_FSAN_APPEND),
                 "cannot name the certificate");
    // Each address is tried as IPv4 and then as IPv6, stored as 4 or 16 raw bytes. Wildcards name
    // no host and the loopbacks are already in, so they are left out; text that parses as neither
    // is passed over.
    for (const std::string &address : addresses) {
        unsigned char raw[16];
        if (inet_pton(AF_INET, address.c_str(), raw) == 1 && address != "0.0.0.0" && address != "127.0.0.1")
            gnutls_check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, raw, 4, GNUTLS_FSAN_APPEND),
                         "cannot name the certificate");
        else if (inet_pton(AF_INET6, address.c_str(), raw) == 1 && address != "::" && address != "::1")
            gnutls_check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, raw, 16, GNUTLS_FSAN_APPEND),
                         "cannot name the certificate");
    }
    gnutls_check(gnutls_x509_crt_set_key(crt, key), "cannot make a certificate");
    // Zero marks it as no certificate authority, and -1 leaves out a path length.
    gnutls_check(gnutls_x509_crt_set_basic_constraints(crt, 0, -1), "cannot make a certificate");
    gnutls_check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE), "cannot make a certificate");
    gnutls_check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "cannot make a certificate");
    // Passing the certificate as its own issuer is what makes it self-signed.
    gnutls_check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "cannot sign the certificate");
    gnutls_datum_t out;
    Certificate c;
    gnutls_check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out), "cannot write the certificate");
    c.certificatePem = datum_text(out);
    gnutls_check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out), "cannot write the key");
    c.keyPem = datum_text(out);
    return c;
}

}  // namespace

std::string read_small_file(const std::string &path) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the file type could be
    // checked. O_NOCTTY keeps a terminal from becoming the daemon's controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + strerror(errno));
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the file read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw std::runtime_error(path + " is not a regular file");
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            throw std::runtime_error("cannot read " + path + ": " + strerror(e));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
        // Checked after each block, so memory use passes the limit by one buffer at most; a file
        // of exactly 1 MiB is accepted.
        if (data.size() > maxFileBytes) {
            close(fd);
            throw std::runtime_error(path + " is larger than 1 MiB");
        }
    }
    close(fd);
    return data;
}

// Writes a temporary file beside the target, syncs it and renames it over the target, so a reader
// of `path` finds the old content or the new, never a part.
void write_private_file(const std::string &path, const std::string &data, unsigned mode) {
    std::string tmp = path + ".tmp";
    // A leftover from an interrupted run would make O_EXCL fail. Creating the file anew also means
    // that `mode`, less the umask, applies from the start.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + tmp + ": " + strerror(errno));
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from where it stopped.
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            unlink(tmp.c_str());
            throw std::runtime_error("cannot write " + tmp + ": " + strerror(e));
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + strerror(e));
    }
}

Certificate load_or_make_certificate(const std::string &certificateFile, const std::string &keyFile,
                                     const std::string &stateDirectory, const std::string &hostName,
                                     const std::string &listenAddress) {
    Certificate c;
    // The certificate's path alone decides: when it is empty, keyFile is not looked at.
    if (!certificateFile.empty()) {
        c.certificatePem = read_small_file(certificateFile);
        c.keyPem = read_small_file(keyFile);
    } else {
        std::string certPath = stateDirectory + "/certificate.pem", keyPath = stateDirectory + "/key.pem";
        struct stat st {};
        // One file of the pair is enough to choose loading. If the other is absent, the read
        // throws, and the file that is there is not replaced by a new pair.
        if (stat(certPath.c_str(), &st) == 0 || stat(keyPath.c_str(), &st) == 0) {
            c.certificatePem = read_small_file(certPath);
            c.keyPem = read_small_file(keyPath);
        } else {
            c = make_self_signed(hostName, {listenAddress});
            write_private_file(keyPath, c.keyPem, 0600);
            write_private_file(certPath, c.certificatePem, 0600);
            log_line("made a self-signed certificate in " + certPath);
        }
    }
    // Taken from the PEM text in all cases, which also parses it: a configured file that holds no
    // certificate fails here.
    c.fingerprint = certificate_fingerprint(c.certificatePem);
    return c;
}

}  // namespace velsyscfgd
