// Running the built sornel-sim as a child process against a test-made frameworks root.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "record_reader.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

// A frameworks root laid out like the macOS file system, holding links to the built virtual
// frameworks (or to a broken variant), and a developer directory with a devices file.
struct SimRoot {
    fs::path dir;
    SimRoot() {
        char tmpl[] = "/tmp/sornel-sim-test-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~SimRoot() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path developerDir() const { return dir / "Applications/Xcode.app/Contents/Developer"; }
    SimRoot& coreSimulator(const char* lib = SIM_CORESIM_LIB) {
        return link(lib, dir / "Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator");
    }
    SimRoot& simulatorKit(const char* lib = SIM_SIMKIT_LIB,
                          const char* where = "Applications/Xcode.app/Contents/SharedFrameworks") {
        return link(lib, dir / where / "SimulatorKit.framework/SimulatorKit");
    }
    SimRoot& devices(const std::string& text, fs::path devDir = {}) {
        if (devDir.empty()) devDir = developerDir();
        fs::create_directories(devDir);
        std::ofstream(devDir / "sornel-sim-devices") << text;
        return *this;
    }
    // The usual installation: both frameworks and one device.
    SimRoot& standard(const std::string& devicesText) { return coreSimulator().simulatorKit().devices(devicesText); }
    SimRoot& link(const char* target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
        return *this;
    }
};

struct Rec {
    char type;
    json event;  // 'J'
    uint16_t width = 0, height = 0;
    uint32_t seq = 0;
    std::vector<uint8_t> jpeg;  // 'F'
};

class Bridge {
public:
    // sigpipe: the disposition of SIGPIPE the child inherits; nonBlocking: its standard input and
    // output are non-blocking, as a host's event loop may leave them.
    Bridge(const SimRoot& root, std::vector<std::string> args, void (*sigpipe)(int) = SIG_IGN, bool nonBlocking = false)
        : child_(SORNEL_SIM_BIN, options(root, std::move(args), sigpipe, nonBlocking)) {
        signal(SIGPIPE, SIG_IGN);
    }
    void send(const std::string& line) { child_.write(line); }
    void command(const json& cmd) { send(cmd.dump() + "\n"); }
    void closeInput() { child_.closeInput(); }
    // The reader goes away.
    void closeOutput() { child_.closeOutput(); }
    // The next record, or nothing when none comes within the time or the stream ends.
    std::optional<Rec> next(int timeoutMs = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const std::string& buf = child_.buffered();
            records::Record r;
            long used = records::parseRecord(reinterpret_cast<const uint8_t*>(buf.data()) + at_, buf.size() - at_, &r);
            if (used < 0) {
                ADD_FAILURE() << "not a record stream";
                return std::nullopt;
            }
            if (used > 0) {
                Rec rec{r.type, {}, r.width, r.height, r.seq, {}};
                if (r.type == 'J') rec.event = json::parse(r.payload, r.payload + r.length, nullptr, false);
                else rec.jpeg.assign(r.jpeg, r.jpeg + r.jpegSize);
                at_ += static_cast<size_t>(used);
                return rec;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || child_.outputEnded()) return std::nullopt;
            if (!child_.fill(static_cast<int>(left.count()))) return std::nullopt;
        }
    }
    // Every record up to the end of the stream.
    std::vector<Rec> rest(int timeoutMs = 5000) {
        std::vector<Rec> all;
        while (auto r = next(timeoutMs)) all.push_back(std::move(*r));
        return all;
    }
    bool atEndOfStream(int timeoutMs = 3000) { return !next(timeoutMs) && child_.outputEnded() && unreadBytes() == 0; }
    int wait() { return child_.wait().code(); }
    // The exit status, or nothing when the process is still running after the time.
    std::optional<int> waitFor(int timeoutMs) {
        auto e = child_.waitFor(timeoutMs);
        if (!e) return std::nullopt;
        return e->code();
    }
    pid_t pid() const { return child_.pid(); }
    std::string stderrText() { return child_.readAllErr(); }
    size_t unreadBytes() { return child_.buffered().size() - at_; }
    // A slow reader: at most `chunk` bytes, then a pause. false once the stream has ended.
    bool readSlowly(size_t chunk, int pauseMs) {
        child_.fill(1000, chunk);
        if (child_.outputEnded()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        return true;
    }

private:
    static ChildOptions options(const SimRoot& root, std::vector<std::string> args, void (*sigpipe)(int),
                                bool nonBlocking) {
        ChildOptions o;
        o.args = std::move(args);
        o.env["SORNEL_SIM_ROOT"] = root.dir.string();
        o.in = o.out = o.err = ChildOptions::Stream::Pipe;
        o.sigpipe = sigpipe;
        o.nonBlocking = nonBlocking;
        o.endGraceMs = 0;  // a test ends it as a crash would, unless it waited for its end
        return o;
    }
    ChildProcess child_;
    size_t at_ = 0;
};
