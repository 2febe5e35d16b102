// Time checks for the fuzz targets. On a shared machine one run can be slow for reasons of its own
// (a preempted or stolen CPU is charged to the thread, the sanitizer allocator maps fresh memory),
// while a reader that rescans its input is slow on every run. So an input over its budget is run
// again, and counts as too slow only when every try is.
#pragma once

#include <time.h>

#include <algorithm>

namespace fuzzcost {

inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline double cpuMsOf(auto&& run) {
    double t0 = threadCpuMs();
    run();
    return threadCpuMs() - t0;
}

// The least CPU time of `first` and of up to two more runs of `again`, stopping as soon as one
// run is within the budget.
inline double leastCpuMs(double budgetMs, auto&& first, auto&& again) {
    double least = cpuMsOf(first);
    for (int tries = 1; tries < 3 && least >= budgetMs; ++tries) least = std::min(least, cpuMsOf(again));
    return least;
}

}  // namespace fuzzcost
