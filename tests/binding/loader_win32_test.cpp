// The loader's named mutex on Windows: one per process, named after it,
// created afresh by each slow-path call; and when it cannot be created, the
// call fails with nothing loaded and nothing changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "driver_run.h"

using namespace binding_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::string line_starting(const DriverRun &run, const std::string &prefix) {
    auto lines = lines_starting(run.lines, {prefix});
    return lines.empty() ? "" : lines.front();
}

TEST(LoaderMutex, IsNamedAfterTheProcessAndCreatedOnlyOnTheSlowPath) {
    DriverRun run = run_driver(BINDING_FORWARD_DRIVER, {service_dir("full")}, {"mutex"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_THAT(lines_starting(run.lines, {"status "}), ElementsAre("status 0", "status 0"));
    std::smatch parts;
    const std::string mutex = line_starting(run, "mutexes ");
    const std::regex expected("mutexes ([0-9]+) name \"Quorn SCS API ([0-9]+)\" pid ([0-9]+)");
    ASSERT_TRUE(std::regex_match(mutex, parts, expected)) << mutex;
    EXPECT_EQ(parts[1], "1");  // the second call took the fast path
    EXPECT_EQ(parts[2], parts[3]);
}

TEST(LoaderMutex, ThatCannotBeCreatedFailsEveryCallAndLoadsNothing) {
    DriverRun run = run_driver(BINDING_FORWARD_DRIVER, {service_dir("full")}, {"mutex-fails"});
    ASSERT_EQ(run.exitCode, 0);
    const std::string unexpected = "status " + std::to_string(status_of(0x8000FFFF));
    EXPECT_THAT(lines_starting(run.lines, {"status "}), ElementsAre(unexpected, unexpected));
    EXPECT_THAT(line_starting(run, "counts "), HasSubstr("service-opens=0 other-opens=0 lookups=0 loads=0 loaded=no"));
    EXPECT_THAT(line_starting(run, "mutexes "), HasSubstr("mutexes 2 "));
}

}  // namespace
