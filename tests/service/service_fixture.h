// A fresh state directory per test, and helpers that speak to the service
// the way the program does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "service_api.h"

// The environment the service reads, changed for this process and the
// processes it starts.
inline void setEnv(const char *name, const std::string &value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}
// The machine's host name, as the service reports it.
inline void machineName(char *out, size_t size) {
#if defined(_WIN32)
    DWORD length = static_cast<DWORD>(size - 1);
    if (!GetComputerNameExA(ComputerNameDnsHostname, out, &length)) out[0] = '\0';
#else
    gethostname(out, size - 1);
#endif
}
inline void unsetEnv(const char *name) {
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// The state file of the built-in chassis (serial SIM8C-0001): its name is
// fixed for good, since it is where users' settings are.  Earlier versions
// named it after the serial alone.
inline const char kChassisStateFile[] = "resource-SIM8C-0001-02cff6af8ce32a2b.toml";
inline const char kChassisLockFile[] = "resource-SIM8C-0001-02cff6af8ce32a2b.lock";
inline const char kLegacyChassisStateFile[] = "resource-SIM8C-0001.toml";

class ServiceTest : public ::testing::Test {
  protected:
    ServiceApi &api = ServiceApi::get();
    std::filesystem::path dir, stateDir;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(makeScratchDirectory());
        stateDir = dir / "state";
        setEnv("VELSYSCFG_STATE_DIR", stateDir.string());
        unsetEnv("VELSYSCFG_SYSTEM");
    }
    void TearDown() override {
        unsetEnv("VELSYSCFG_SYSTEM");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A directory of this test's own: create_directory fails on a name that
    // exists, so no other test or program shares it.
    void makeScratchDirectory() {
        for (unsigned n = 0; n < 100; ++n) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("velsyscfg-test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(n));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, ec);
                dir = candidate;
                return;
            }
        }
        FAIL() << "cannot make a scratch directory";
    }

    std::string writeFile(const std::string &name, const std::string &text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    static std::string readFile(const std::filesystem::path &p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every later session uses this system description.
    std::string useSystem(const std::string &toml) {
        std::string path = writeFile("system.toml", toml);
        setEnv("VELSYSCFG_SYSTEM", path);
        return path;
    }

    VelSysCfgSessionHandle openSession() {
        VelSysCfgSessionHandle s = nullptr;
        EXPECT_EQ(api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &s), VelSysCfg_OK);
        return s;
    }
    // Every resource the program's discovery finds, in order.
    std::vector<VelSysCfgResourceHandle> discoverAll(VelSysCfgSessionHandle *sessionOut = nullptr) {
        VelSysCfgSessionHandle session;
        VelSysCfgEnumResourceHandle found;
        std::vector<VelSysCfgResourceHandle> out;
        EXPECT_EQ(discoverChassis(api, session, found), VelSysCfg_OK);
        if (sessionOut) *sessionOut = session;
        if (!found) return out;
        VelSysCfgResourceHandle r = nullptr;
        while (api.VelSysCfgNextResource(session, found, &r) == VelSysCfg_OK) out.push_back(r);
        return out;
    }
    VelSysCfgResourceHandle firstChassis(VelSysCfgSessionHandle *sessionOut = nullptr) {
        auto all = discoverAll(sessionOut);
        return all.empty() ? nullptr : all.front();
    }

    int32_t fanMode(VelSysCfgResourceHandle r) {
        int32_t m = 0;
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(r, VelSysCfgPxiPropertyFanMode, &m), VelSysCfg_OK);
        return m;
    }
    uint32_t userRpm(VelSysCfgResourceHandle r) {
        uint32_t v = 0;
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(r, VelSysCfgPxiPropertyFanUserRpm, &v), VelSysCfg_OK);
        return v;
    }
    std::string text(VelSysCfgResourceHandle r, int32_t id) {
        char buf[256] = {};
        EXPECT_EQ(api.VelSysCfgGetResourceProperty(r, id, buf), VelSysCfg_OK);
        return buf;
    }
    VelSysCfgStatus save(VelSysCfgResourceHandle r) {
        VelSysCfgBool restart = 7;
        VelSysCfgStatus st = api.VelSysCfgSaveResourceChanges(r, &restart, nullptr);
        EXPECT_EQ(restart, VelSysCfgBoolFalse);
        return st;
    }
};
