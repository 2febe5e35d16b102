// Running the built sornel-sim as a child process against a test-made frameworks root.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    Bridge(const SimRoot& root, std::vector<std::string> args, void (*sigpipe)(int) = SIG_IGN, bool nonBlocking = false) {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) std::abort();
        if (nonBlocking && (fcntl(in[0], F_SETFL, O_NONBLOCK) || fcntl(out[1], F_SETFL, O_NONBLOCK))) std::abort();
        setenv("SORNEL_SIM_ROOT", root.dir.c_str(), 1);
        pid_ = fork();
        if (pid_ == 0) {
            signal(SIGPIPE, sigpipe);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            std::vector<char*> argv{const_cast<char*>(SORNEL_SIM_BIN)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(SORNEL_SIM_BIN, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~Bridge() {
        closeInput();
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeOutput();
        close(err_);
    }
    void send(const std::string& line) {
        size_t at = 0;
        while (at < line.size()) {
            ssize_t n = write(in_, line.data() + at, line.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    }
    void command(const json& cmd) { send(cmd.dump() + "\n"); }
    void closeInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    // The reader goes away.
    void closeOutput() {
        if (out_ >= 0) close(out_);
        out_ = -1;
    }
    // The next record, or nothing when none comes within the time or the stream ends.
    std::optional<Rec> next(int timeoutMs = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            records::Record r;
            long used = records::parseRecord(buf_.data() + at_, buf_.size() - at_, &r);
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
            if (left.count() <= 0 || eof_) return std::nullopt;
            if (!fill(static_cast<int>(left.count()))) return std::nullopt;
        }
    }
    // Every record up to the end of the stream.
    std::vector<Rec> rest(int timeoutMs = 5000) {
        std::vector<Rec> all;
        while (auto r = next(timeoutMs)) all.push_back(std::move(*r));
        return all;
    }
    bool atEndOfStream(int timeoutMs = 3000) { return !next(timeoutMs) && eof_ && at_ == buf_.size(); }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The exit status, or nothing when the process is still running after the time.
    std::optional<int> waitFor(int timeoutMs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            usleep(10000);
        }
    }
    pid_t pid() const { return pid_; }
    std::string stderrText() {
        std::string s;
        char b[512];
        ssize_t n;
        while ((n = read(err_, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
        return s;
    }
    size_t unreadBytes() const { return buf_.size() - at_; }
    // A slow reader: at most `chunk` bytes, then a pause. false once the stream has ended.
    bool readSlowly(size_t chunk, int pauseMs) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            std::vector<uint8_t> piece(chunk);
            ssize_t n = read(out_, piece.data(), chunk);
            if (n <= 0) {
                eof_ = true;
                return false;
            }
            buf_.insert(buf_.end(), piece.begin(), piece.begin() + n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        return true;
    }

private:
    bool fill(int timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        uint8_t chunk[1 << 16];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buf_.insert(buf_.end(), chunk, chunk + n);
        return true;
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool reaped_ = false, eof_ = false;
    std::vector<uint8_t> buf_;
    size_t at_ = 0;
};
