// What the app's peers show: the simulated chassis of the default system
// description, its readings computed from the wall clock with the
// simulator's own rules, so that a peer and the panel beside it show the
// same numbers at the same moment.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace simulated {

struct Sensor {
    const char *name;
    double mean, swing, periodSeconds, lower, upper;
};
inline constexpr Sensor kSensors[] = {
    {"Intake", 27.0, 1.0, 900, 0, 50}, {"Backplane", 38.0, 2.0, 600, 0, 70}, {"Exhaust", 34.0, 1.5, 720, 0, 60}};
inline constexpr const char *kFans[] = {"Fan 1 (left)", "Fan 2 (middle)", "Fan 3 (right)"};
inline constexpr int kFanCount = 3, kSensorCount = 3;
inline constexpr unsigned kUserRpm = 2200, kMinRpm = 1200, kMaxRpm = 4800, kIdleRpm = 1000, kFullRpm = 5200;
inline constexpr double kAutoLow = 30, kAutoHigh = 50;

inline double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One reading of the chassis in Auto: each sensor around its mean, every
// fan following the hottest, full speed once a sensor is past its limit.
struct Reading {
    double celsius[kSensorCount];
    unsigned rpm;
    bool full;
};

inline Reading readingAt(double seconds) {
    Reading r{};
    double hottest = -1e9;
    for (int i = 0; i < kSensorCount; ++i) {
        const Sensor &s = kSensors[i];
        r.celsius[i] =
            s.mean + s.swing * std::sin(2 * std::numbers::pi * std::fmod(seconds, s.periodSeconds) / s.periodSeconds);
        hottest = std::max(hottest, r.celsius[i]);
        r.full = r.full || r.celsius[i] > s.upper;
    }
    const double share = std::clamp((hottest - kAutoLow) / (kAutoHigh - kAutoLow), 0.0, 1.0);
    r.rpm = r.full ? kFullRpm : static_cast<unsigned>(std::lround(kIdleRpm + share * (kFullRpm - kIdleRpm)));
    return r;
}

}  // namespace simulated
