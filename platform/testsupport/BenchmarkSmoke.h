// Whether a benchmark program runs as the test script's smoke run: a
// --benchmark_min_time below 0.1 s. Such a run shows that the benchmark
// works, on the fewest items and runs that take its every path, instead of
// measuring at full size.
#pragma once

#include <cstdlib>
#include <cstring>

namespace test {

inline bool IsBenchmarkSmokeRun(int argc, char** argv)
{
    constexpr const char kFlag[] = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0 &&
            std::strtod(argv[i] + sizeof kFlag - 1, nullptr) < 0.1)
            return true;
    return false;
}

} // namespace test
