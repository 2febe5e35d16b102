// Touch acknowledgement latency and sustained touches per second through the real sornel-sim, on
// both input transports, while the animated virtual device streams frames at 60 fps.
//   sim_touch_bench <sornel-sim> <frameworks-root> [touches=1000]
// For each transport: a private frameworks root whose devices file picks it (version 1155.3 for
// Indigo, 1155.4 for the digitizer), one animated 1170 x 2532 device, "config" fps 60; then
// (1) one "touch" with an "id" at a time, timed from the write to the reading of its "ack";
// (2) the same number written back to back, timed from the first write to the last "ack".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "record_reader.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// runOne prepares a private root, starts the program through Bridge and drives both measurements,
// while a reader thread turns the program's output into frame counts and acknowledgement times.
// The two sides meet in Bridge's fields under its mutex, and the condition variable wakes whoever
// waits. Ids link each touch to its ack: 0 to n-1 for the first measurement, n to 2n-1 for the
// second. The order is start, ready event, config, touches, stop.
const char* UDID = "0A11CE55-2B3C-4D5E-9F60-718293A4B5C6";

// Owns the child process, its two pipes and the reader thread. m guards what the reader updates:
// ackAt, acked, frames, ready, ended and readyEvent.
struct Bridge {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::mutex m;
    std::condition_variable cv;
    std::vector<Clock::time_point> ackAt;  // by id
    std::vector<bool> acked;
    long frames = 0;
    bool ready = false, ended = false;
    json readyEvent;
    std::thread reader;

    // Collects bytes until whole records can be parsed, since one read may end in the middle of a
    // record or hold several. It runs until end of file or a read error, then sets ended so that
    // no waiter sits out its full timeout.
    void readLoop() {
        std::vector<uint8_t> buf;
        size_t at = 0;
        uint8_t chunk[1 << 16];
        for (;;) {
            ssize_t n = read(out, chunk, sizeof chunk);
            if (n <= 0) break;
            buf.insert(buf.end(), chunk, chunk + n);
            records::Record r;
            long used;
            while ((used = records::parseRecord(buf.data() + at, buf.size() - at, &r)) > 0) {
                at += static_cast<size_t>(used);
                std::lock_guard<std::mutex> g(m);
                if (r.type == 'F') {
                    // Frames are counted without a notify, because no wait condition depends on
                    // them.
                    ++frames;
                    continue;
                }
                json e = json::parse(r.payload, r.payload + r.length, nullptr, false);
                if (e.value("ev", "") == "ready") {
                    ready = true;
                    readyEvent = e;
                } else if (e.value("ev", "") == "ack" && e.contains("id") && e["id"].is_number_unsigned()) {
                    size_t id = e["id"].get<size_t>();
                    // An id outside the range given to start is ignored instead of written past
                    // the vectors.
                    if (id < acked.size()) {
                        // The time is taken here, on the reader thread, so the waiter's own
                        // wake-up delay stays out of the latency.
                        ackAt[id] = Clock::now();
                        acked[id] = true;
                    }
                } else if (e.value("ev", "") == "error") {
                    std::fprintf(stderr, "error event: %s\n", e.dump().c_str());
                }
                cv.notify_all();
            }
            // Consumed bytes are dropped only after more than 1 MiB has gathered, which avoids
            // shifting the buffer for every record.
            if (at > (1 << 20)) {
                buf.erase(buf.begin(), buf.begin() + static_cast<long>(at));
                at = 0;
            }
        }
        std::lock_guard<std::mutex> g(m);
        ended = true;
        cv.notify_all();
    }

    void start(const std::string& bin, const fs::path& root, size_t ids) {
        // Both vectors get their final size before the reader starts, so they are never resized
        // while it uses them.
        ackAt.assign(ids, {});
        acked.assign(ids, false);
        int i[2], o[2];
        if (pipe(i) || pipe(o)) std::abort();
        setenv("SORNEL_SIM_ROOT", root.c_str(), 1);
        pid = fork();
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(o[1], 1);
            // The child must not keep its copy of the input pipe's write end, or it would never
            // see end of file on standard input.
            for (int fd : {i[0], i[1], o[0], o[1]}) close(fd);
            execl(bin.c_str(), bin.c_str(), UDID, static_cast<char*>(nullptr));
            // Reached only if exec fails; _exit leaves without flushing stdio buffers copied from
            // the parent.
            _exit(127);
        }
        close(i[0]);
        // With the parent's copy closed, the reader gets end of file once the child's side is
        // gone.
        close(o[1]);
        in = i[1];
        out = o[0];
        reader = std::thread([this] { readLoop(); });
    }

    void send(const std::string& line) {
        size_t done = 0;
        while (done < line.size()) {
            // A pipe may take only part of a line, so the rest is retried. On failure the line is
            // given up, and the caller notices through the missing ack.
            ssize_t n = write(in, line.data() + done, line.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    bool waitFor(size_t id, Clock::time_point until) {
        std::unique_lock<std::mutex> g(m);
        // The end of the output also wakes the wait, but the result is true only if this id was
        // acknowledged. The id must be below the count given to start.
        return cv.wait_until(g, until, [&] { return acked[id] || ended; }) && acked[id];
    }

    // Closing the input comes first, because waitpid relies on the child exiting at end of input.
    // The output is closed only after the reader has been joined, so its descriptor is not closed
    // under a running read.
    void stop() {
        close(in);
        int status;
        waitpid(pid, &status, 0);
        reader.join();
        close(out);
    }
};

// One gesture spans n touches: down at 0, up at n-1, moves between. Positions stay from 0.1 to
// below 0.9 and the two moduli differ, so i = 100 gives x 0.1247 and y 0.1989.
std::string touchLine(size_t id, size_t i, size_t n) {
    const char* phase = i == 0 ? "down" : i + 1 == n ? "up" : "move";
    double x = 0.1 + 0.8 * static_cast<double>(i % 97) / 97, y = 0.1 + 0.8 * static_cast<double>(i % 89) / 89;
    char b[160];
    std::snprintf(b, sizeof b, "{\"op\":\"touch\",\"phase\":\"%s\",\"x\":%.4f,\"y\":%.4f,\"id\":%zu}\n", phase, x, y, id);
    return b;
}

double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    // With 1000 values, 0.5 reads index 500 and 0.99 index 990; 1.0 would read index 1000 and is
    // capped at 999, the maximum. The list must not be empty.
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int runOne(const std::string& bin, const fs::path& builtRoot, const char* version, size_t n) {
    char tmpl[] = "/tmp/sornel-sim-bench-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    const char* coresim = "Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator";
    const char* simkit = "Applications/Xcode.app/Contents/SharedFrameworks/SimulatorKit.framework/SimulatorKit";
    for (const char* rel : {coresim, simkit}) {
        fs::create_directories((root / rel).parent_path());
        fs::create_symlink(builtRoot / rel, root / rel);
    }
    fs::path dev = root / "Applications/Xcode.app/Contents/Developer";
    fs::create_directories(dev);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child starts.
    std::ofstream(dev / "sornel-sim-devices") << "version " << version << "\ndevice " << UDID << " 1170x2532 animate\n";

    Bridge b;
    b.start(bin, root, 2 * n + 1);
    {
        std::unique_lock<std::mutex> g(b.m);
        b.cv.wait_for(g, std::chrono::seconds(60), [&] { return b.ready || b.ended; });
        if (!b.ready || !b.readyEvent.value("hid", false)) {
            std::fprintf(stderr, "no input transport: %s\n", b.readyEvent.dump().c_str());
            // stop joins the reader, which takes this mutex on its way out; holding it here would
            // deadlock.
            g.unlock();
            b.stop();
            return 1;
        }
    }
    std::string transport = b.readyEvent.value("transport", "");
    b.send("{\"op\":\"config\",\"fps\":60}\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // (1) One at a time.
    long frames0;
    {
        std::lock_guard<std::mutex> g(b.m);
        frames0 = b.frames;
    }
    auto w0 = Clock::now();
    std::vector<double> lat;
    for (size_t i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        b.send(touchLine(i, i, n));
        // Waiting before the next send keeps a single touch outstanding, so queueing behind
        // earlier touches does not enter the latency.
        if (!b.waitFor(i, t0 + std::chrono::seconds(5))) {
            std::fprintf(stderr, "touch %zu not acknowledged\n", i);
            b.stop();
            return 1;
        }
        std::lock_guard<std::mutex> g(b.m);
        lat.push_back(std::chrono::duration<double, std::milli>(b.ackAt[i] - t0).count());
    }
    double wall1 = std::chrono::duration<double>(Clock::now() - w0).count();
    long frames1;
    {
        std::lock_guard<std::mutex> g(b.m);
        frames1 = b.frames - frames0;
    }

    // (2) Back to back.
    auto s0 = Clock::now();
    // A separate writer lets the 60-second deadline run even while a full pipe blocks send.
    std::thread writer([&] {
        for (size_t i = 0; i < n; ++i) b.send(touchLine(n + i, i, n));
    });
    // Only the last id is awaited, so its ack stands for the whole batch.
    bool all = b.waitFor(2 * n - 1, s0 + std::chrono::seconds(60));
    double wall2 = std::chrono::duration<double>(Clock::now() - s0).count();
    // The writer must finish before stop closes the descriptor it writes to.
    writer.join();
    long frames2;
    {
        std::lock_guard<std::mutex> g(b.m);
        frames2 = b.frames - frames0 - frames1;
    }
    b.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!all) {
        std::fprintf(stderr, "back-to-back touches not all acknowledged\n");
        return 1;
    }
    std::printf("%s (%zu touches, animated 1170x2532 screen, fps 60, scale 0.5):\n", transport.c_str(), n);
    std::printf("  ack latency, one at a time: median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms (goal: median < 1 ms)\n",
                pct(lat, 0.5), pct(lat, 0.9), pct(lat, 0.99), pct(lat, 1.0));
    std::printf("  frames meanwhile:           %.1f per second\n", static_cast<double>(frames1) / wall1);
    std::printf("  back to back:               %.0f touches per second (%.1f frames per second meanwhile)\n",
                static_cast<double>(n) / wall2, static_cast<double>(frames2) / wall2);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sim_touch_bench <sornel-sim> <frameworks-root> [touches]\n");
        return 2;
    }
    // Without this, writing to a child that has exited would kill the benchmark instead of making
    // write fail.
    signal(SIGPIPE, SIG_IGN);
    size_t n = argc > 3 ? static_cast<size_t>(std::atol(argv[3])) : 1000;
    // A gesture needs at least a down and an up.
    if (n < 2) n = 2;
    std::string bin = fs::absolute(argv[1]).string();
    // The root becomes the target of symbolic links, and a relative target would resolve from the
    // link's own directory.
    fs::path root = fs::absolute(argv[2]);
    int rc = runOne(bin, root, "1155.3", n);
    // A failure on the first transport skips the second and becomes the exit status.
    return rc ? rc : runOne(bin, root, "1155.4", n);
}
