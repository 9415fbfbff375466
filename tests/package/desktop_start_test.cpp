// bin/vantelo started as from the desktop entry: a window platform, and a
// standard output that is no terminal.  When it cannot show its panel the
// operator gets a message window (its picture taken through
// QUORN_SCREENSHOT, which then closes it); where someone reads standard
// output, or nobody can see a window, there is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "environment.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Result = test_support::Outcome;
using test_support::ScratchDir;

struct PngSize {
    unsigned width = 0, height = 0;
};

// Width and height from the PNG header; zero when it is no PNG.
PngSize png_size(const std::string &path) {
    std::string bytes = test_support::readFile(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {};
    auto be32 = [&](size_t at) {
        unsigned v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

class DesktopStart : public ::testing::Test {
  protected:
    // Runs `exe` (the built program unless given) the way a desktop does;
    // `extra` adds to the environment.
    Result start(const std::string &system, std::vector<std::string> extra = {}, const std::string &exe = VANTELO_EXE,
                 const std::vector<std::string> &wrapper = {}) {
        fs::create_directories(scratch.path() + "/state");
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "VELSYSCFG_STATE_DIR=" + scratch.path() + "/state",
                                     "QUORN_SCREENSHOT_DELAY_MS=50"};
        if (!system.empty()) env.push_back("VELSYSCFG_SYSTEM=" + scratch.write("system.toml", system));
        env.insert(env.end(), extra.begin(), extra.end());
        test_support::addProgramLibraryDir(env, exe);
        std::vector<std::string> args;
        std::string program = exe;
        if (!wrapper.empty()) {
            program = wrapper.front();
            args.assign(wrapper.begin() + 1, wrapper.end());
        }
        return test_support::runIsolated(program, args, env, scratch.path(), 60);
    }

    std::string picture() const { return scratch.path() + "/picture.png"; }

    ScratchDir scratch;
};

TEST_F(DesktopStart, NoChassisShowsAMessageWindow) {
    Result r = start("chassis = []\n", {"QUORN_SCREENSHOT=" + picture()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "No PXI chassis in the system.");
    PngSize message = png_size(picture());
    ASSERT_GT(message.width, 0u) << "no message window was shown";

    // The panel's own picture, to tell the message window from it.
    std::string panelPicture = scratch.path() + "/panel.png";
    Result shown = start("", {"QUORN_SCREENSHOT=" + panelPicture});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    PngSize panel = png_size(panelPicture);
    ASSERT_GT(panel.width, 0u);
    EXPECT_LT(message.height, panel.height) << "the picture is of a panel, not of the message window";
}

TEST_F(DesktopStart, NoServiceShowsAMessageWindow) {
    fs::path root = fs::path(scratch.path()) / "tree";
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib/quornrte");
    fs::create_directories(root / "share/vantelo");
    fs::copy_file(VANTELO_EXE, root / "bin/vantelo");
    fs::copy_file(QUORNRTE_LIB, root / "lib" / QUORNRTE_SONAME);
    fs::copy_file(QUORNRTE_QT_MODULE, root / "lib/quornrte/libquornrte_qt.so");
    fs::copy_file(VANTELO_PANEL_FILE, root / "share/vantelo/Vantelo.uir");
    Result r = start("", {"QUORN_SCREENSHOT=" + picture()}, (root / "bin/vantelo").string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Error creating session: -2147220616\n");
    EXPECT_GT(png_size(picture()).width, 0u) << "no message window was shown";
}

// On the offscreen platform with no picture asked for, nobody could close
// a window: the program ends at once.
TEST_F(DesktopStart, NoWindowWhereNobodyCanSeeIt) {
    Result r = start("chassis = []\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(r.timedOut);
}

// Standard output on a terminal: the reason is there, so no window.
TEST_F(DesktopStart, NoWindowWhenStandardOutputIsATerminal) {
    std::string command = std::string("'") + VANTELO_EXE + "'";
    Result r = start("chassis = []\n", {"QUORN_SCREENSHOT=" + picture()}, VANTELO_EXE,
                     {"/usr/bin/script", "-qec", command, "/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("No PXI chassis in the system."), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(picture()));
}

}  // namespace
