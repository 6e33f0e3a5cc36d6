#pragma once
// Timing aids shared by the scripted wire benchmarks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using BenchClock = std::chrono::steady_clock;

inline double MsSince(BenchClock::time_point t) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - t).count();
}

// Count, maximum and mean of a series of durations.
struct Spread {
    double max = 0, total = 0;
    int n = 0;
    void Add(double ms) {
        max = std::max(max, ms);
        total += ms;
        ++n;
    }
    std::string Json() const {
        char b[128];
        std::snprintf(b, sizeof b, "{\"n\":%d,\"maxMs\":%.2f,\"avgMs\":%.2f}", n, max, n ? total / n : 0.0);
        return b;
    }
};
