// A fresh state directory per test, and helpers that speak to the service
// the way the program does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service_api.h"

class ServiceTest : public ::testing::Test {
protected:
    ServiceApi &api = ServiceApi::get();
    std::filesystem::path dir, stateDir;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "velsyscfg-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        stateDir = dir / "state";
        setenv("VELSYSCFG_STATE_DIR", stateDir.c_str(), 1);
        unsetenv("VELSYSCFG_SYSTEM");
    }
    void TearDown() override {
        unsetenv("VELSYSCFG_SYSTEM");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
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
        setenv("VELSYSCFG_SYSTEM", path.c_str(), 1);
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
