// velsyscfg with --target against a Redfish peer of the test's own: the
// password's three sources, trust from the command line, and the commands
// on a remote chassis.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "peer.h"
#include "child.h"
#include "scratch_dir.h"

namespace {

using Result = test_support::Outcome;
using ::testing::HasSubstr;
using ::testing::Not;

// Exit codes the tool is expected to give. serviceFailed covers what comes back from the service,
// such as an untrusted certificate, a refused login or a setting the chassis does not offer;
// refused is for a trust command that was not confirmed.
constexpr int ok = 0, serviceFailed = 1, usage = 2, refused = 4;

class RemoteTool : public ::testing::Test {
  protected:
    // Static, so one certificate serves the whole suite; the cases need its fingerprint, not a
    // fresh key.
    static inline std::filesystem::path certs;
    static inline std::string fingerprint;
    // The process id in the directory name keeps test processes running side by side from
    // overwriting one another's certificate and key.
    static void SetUpTestSuite() {
        certs = std::filesystem::temp_directory_path() / ("velsyscfg-cli-certs-" + std::to_string(getpid()));
        std::filesystem::create_directories(certs);
        fingerprint = makeCertificate(certs, "a");
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(certs, ec);
    }
    // makeCertificate returns an empty string when openssl fails, so that is checked before a peer
    // is started with files that may not exist. The peer knows one account, op, with the role
    // Operator.
    void SetUp() override {
        ASSERT_FALSE(fingerprint.empty());
        ASSERT_TRUE(peer.start({"--cert", (certs / "a.pem").string(), "--key", (certs / "a.key").string(), "--user",
                                "op:s3cret-pw:Operator"}));
    }

    // Points the tool's configuration and state at the scratch directory. Runs within one test
    // therefore share pins and settings, while another test's fixture begins with none.
    Result tool(std::vector<std::string> args, std::vector<std::string> env = {}) {
        env.push_back("XDG_CONFIG_HOME=" + scratch.path() + "/config");
        env.push_back("VELSYSCFG_STATE_DIR=" + scratch.path() + "/state");
        return test_support::runIsolated(VELSYSCFG_TOOL, args, env, scratch.path(), 30);
    }
    // Pins the peer's certificate, then runs the command under test. The pin stays in the scratch
    // configuration, so later calls of tool() in the same test need no new trust. Only the second
    // run gets `env`; the trust command works without a password.
    Result trusted(std::vector<std::string> args, std::vector<std::string> env = {"VELSYSCFG_PASSWORD=s3cret-pw"}) {
        Result t = tool({"trust", "--fingerprint", fingerprint, peer.target()});
        EXPECT_EQ(t.exitCode, ok) << t.err;
        return tool(args, env);
    }

    test_support::ScratchDir scratch;
    Peer peer;
};

TEST_F(RemoteTool, TrustNeedsTheRightFingerprintOrAQuestionAnswered) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string says;
    } cases[] = {
        {{"trust", peer.target()}, refused, "give it with --fingerprint"},  // no terminal to ask on
        {{"trust", "--fingerprint", "SHA256:00:11", peer.target()}, refused, "not the fingerprint given"},
        {{"--target", peer.target(), "--user", "op", "list"}, serviceFailed, "run `velsyscfg trust " + peer.target()},
    };
    // The order matters: the last case connects with the right password after two refused trust
    // commands, so its failure also shows that neither of them left a pin behind.
    for (const auto &c : cases) {
        Result r = tool(c.args, {"VELSYSCFG_PASSWORD=s3cret-pw"});
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.says));
    }
    Result t = tool({"trust", "--fingerprint", fingerprint, peer.target()});
    ASSERT_EQ(t.exitCode, ok) << t.err;
    EXPECT_THAT(t.out, HasSubstr("presents the certificate SHA256:" + fingerprint));
    // The same arguments as the first case, which was refused for want of a fingerprint. Now the
    // pin exists, so there is nothing to ask and the command succeeds.
    Result again = tool({"trust", peer.target()});
    EXPECT_EQ(again.exitCode, ok);
    EXPECT_THAT(again.out, HasSubstr("It is already trusted."));
}

TEST_F(RemoteTool, ThePasswordComesFromTheEnvironmentOrAFileNeverTheCommandLine) {
    // The good file ends in a newline that is not part of the password, and its login must still
    // succeed.
    std::string good = scratch.write("pw", "s3cret-pw\n"), bad = scratch.write("bad", "nope\n");
    struct Case {
        const char *what;
        std::vector<std::string> args, env;
        int exit;
        const char *says;
        // clang-format off
    } cases[] = {
        {"the environment", {"--user", "op"}, {"VELSYSCFG_PASSWORD=s3cret-pw"}, ok, ""},
        {"a file", {"--user", "op", "--password-file", good}, {}, ok, ""},
        {"a wrong one", {"--user", "op", "--password-file", bad}, {}, serviceFailed, "refused the login of op"},
        {"none, and no terminal", {"--user", "op"}, {}, usage, "set VELSYSCFG_PASSWORD or give --password-file"},
        {"on the command line", {"--user", "op", "--password", "s3cret-pw"}, {}, usage, "never taken from the command line"},
        {"a file without a user", {"--password-file", good}, {}, usage, "--password-file needs --user"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--target", peer.target()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("list");
        // The certificate is pinned beforehand so that a failure here comes from the password or
        // the options, not from trust. Pinning the same fingerprint again for the next case has to
        // succeed as well.
        Result r = trusted(args, c.env);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        // An empty `says` is found in any text, so for the two successful cases this adds nothing
        // to the exit code.
        EXPECT_THAT(r.err, HasSubstr(c.says));
        // Holds for the failing cases too: a password given on the command line must not be echoed
        // in the message that rejects it.
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cret-pw")));
    }
}

TEST_F(RemoteTool, GetAndSetWorkOnTheStationsChassis) {
    Result list = trusted({"--target", peer.target(), "--user", "op", "list"});
    ASSERT_EQ(list.exitCode, ok) << list.err;
    EXPECT_EQ(list.out, "Modern\tMX-9\tMX9-0042\treal\nLegacy\tOW-1\tOW1-7\treal\n");
    // Here --target follows the command, elsewhere it precedes it; both orders have to work.
    Result set = tool({"set", "--target", peer.target(), "--user", "op", "--chassis", "Modern", "fan-mode=safe-manual",
                       "fan-rpm=3200"},
                      {"VELSYSCFG_PASSWORD=s3cret-pw"});
    ASSERT_EQ(set.exitCode, ok) << set.err;
    Result get = tool({"--target", peer.target(), "--user", "op", "get", "--chassis", "Modern"},
                      {"VELSYSCFG_PASSWORD=s3cret-pw"});
    EXPECT_EQ(get.out, "fan-mode=safe-manual\nfan-rpm=3200\n");
    Result status = tool({"--target", peer.target(), "--user", "op", "get", "--chassis", "Legacy", "status"},
                         {"VELSYSCFG_PASSWORD=s3cret-pw"});
    ASSERT_EQ(status.exitCode, ok) << status.err;
    // A chassis without fan settings is judged as in Auto.
    EXPECT_THAT(status.out, HasSubstr("fan[Blower]=3100 RPM health=ok"));
    EXPECT_THAT(status.out, HasSubstr("temperature[Board]=41.0 °C (limits 2.0 to 80.0 °C) state=ok"));
    Result refusedSet = tool({"--target", peer.target(), "--user", "op", "set", "--chassis", "Legacy", "fan-rpm=2000"},
                             {"VELSYSCFG_PASSWORD=s3cret-pw"});
    // The arguments are well formed, so this is a failure of the service and not a usage error.
    EXPECT_EQ(refusedSet.exitCode, serviceFailed);
    EXPECT_THAT(refusedSet.err, HasSubstr("offers no fan settings for Legacy"));
}

TEST_F(RemoteTool, SystemsListsTheHostsFile) {
    std::filesystem::create_directories(scratch.path() + "/config/velsyscfg");
    scratch.write("config/velsyscfg/hosts", "bench-1.lab.example\nbench-2.lab.example:8443 # upstairs\n");
    Result r = tool({"systems", "--wait", "0"});
    ASSERT_EQ(r.exitCode, ok) << r.err;
    // The leading newline requires another line before the first listed host. The second host
    // keeps its port and loses its trailing comment.
    EXPECT_THAT(r.out, HasSubstr("\nbench-1.lab.example\nbench-2.lab.example:8443\n"));
}

}  // namespace
