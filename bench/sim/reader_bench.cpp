// Command lines of 1 MiB in the shapes that cost a JSON reader most, through commandLine: CPU time
// of each (median of 5) and the process's peak memory, against reading the same bytes alone.
//   sim_reader_bench
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge.h"

namespace {

// Each shape is built once as a complete line, then passed five times to commandLine and five
// times through a simple byte count, with the middle time of each reported. The clock covers the
// whole process, so work that other threads do during a measured interval is included. The queues
// and gStdout are set up before the first command, and the peak memory printed at the end also
// contains the prepared lines.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string fill(const std::string& head, const std::string& unit, const std::string& tail) {
    std::string s = head;
    while (s.size() + unit.size() + tail.size() < MAX_COMMAND_LINE) s += unit;
    // Drops the comma that ends the last unit, so "{},{}," becomes "{},{}" and the closing tail
    // leaves valid JSON. The loop's strict bound keeps the finished line below MAX_COMMAND_LINE.
    s.resize(s.size() - 1);
    return s + tail;
}

// A volatile store keeps the compiler from removing the count whose result nobody reads.
volatile size_t gSink;

}  // namespace

int main() {
    gOut = simp::queueCreate("sornel.sim.out");
    gHidQ = simp::queueCreate("sornel.sim.hid");
    gFrameQ = simp::queueCreate("sornel.sim.frame");
    gStdout = std::fopen("/dev/null", "w");
    // In the nested shape, the outer object and 255 arrays make up the 256 levels.
    struct Shape {
        const char* name;
        std::string line;
    } shapes[] = {
        {"array of {}", fill("{\"op\":\"frame\",\"id\":\"a\",\"x\":[", "{},", "]}\n")},
        {"object of {} members", fill("{\"op\":\"frame\",\"id\":\"b\",\"x\":{", "\"\":{},", "}}\n")},
        {"id: array of []", fill("{\"op\":\"frame\",\"id\":[", "[],", "]}\n")},
        {"many top-level members", fill("{\"op\":\"frame\",\"id\":\"c\",", "\"k\":0,", "}\n")},
        {"array of numbers", fill("{\"op\":\"frame\",\"id\":\"d\",\"x\":[", "1e-3,", "]}\n")},
        {"256 levels, then numbers", fill("{\"op\":\"frame\",\"id\":" + std::string(255, '['), "0,", std::string(255, ']') + "}\n")},
        {"text of 1 MiB (not typed)", "{\"op\":\"frame\",\"id\":1,\"text\":\"" + std::string(MAX_COMMAND_LINE - 40, 'a') + "\"}\n"},
    };
    std::printf("1 MiB command lines, CPU per line (median of 5):\n");
    for (auto& s : shapes) {
        std::vector<double> t;
        for (int i = 0; i < 5; ++i) {
            double t0 = cpuMs();
            commandLine(s.line);
            t.push_back(cpuMs() - t0);
        }
        std::sort(t.begin(), t.end());
        std::vector<double> scan;
        for (int i = 0; i < 5; ++i) {
            double t0 = cpuMs();
            gSink = static_cast<size_t>(std::count(s.line.begin(), s.line.end(), '"'));
            scan.push_back(cpuMs() - t0);
        }
        std::sort(scan.begin(), scan.end());
        // Both lists are sorted, so index 2 of five is the median.
        std::printf("  %-28s %8.2f ms   (one plain pass over the bytes %.2f ms)\n", s.name, t[2], scan[2]);
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("peak RSS %ld KiB\n", u.ru_maxrss);
    return 0;
}
