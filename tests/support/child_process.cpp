/*
 * Starts a program with fork and execve, exchanges data with it over pipes and collects how it
 * ended. The parent keeps the opposite end of each piped stream, and a descriptor of -1 means not
 * piped or already closed. Output passes through one buffer, which fill appends to and line takes
 * from. wait and waitFor both store the result in exit_ and set reaped_, after which the process
 * is not waited for again. runProgram builds on this with a single poll loop that feeds input,
 * gathers both outputs and sends the signal, and it reaps the child only after both outputs have
 * closed.
 */
#include "child_process.h"

#include "signal_caught.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How much longer than asked a signal waits for the program to catch it.
const double SIGNAL_WAIT_MS = 5000;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Stops at 0 because poll takes a negative time-out as "wait for ever".
int msLeft(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A descriptor at 3 or above, closed on exec: a test run with standard streams closed would
// otherwise get pipe ends at 0 to 2, which the child's own dup2 calls would clobber.
int highCloexec(int fd) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    if (moved < 0) std::abort();
    return moved;
}

void makePipe(int fds[2]) {
    if (pipe(fds) != 0) std::abort();
    fds[0] = highCloexec(fds[0]);
    fds[1] = highCloexec(fds[1]);
}

// The program's path as execve wants it: a bare name is looked up in PATH, as a shell would.
std::string resolve(const std::string& path) {
    if (path.find('/') != std::string::npos) return path;
    const char* dirs = std::getenv("PATH");
    std::string all = dirs != nullptr ? dirs : "/usr/bin:/bin";
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find(':', at);
        if (end == std::string::npos) end = all.size();
        std::string candidate = all.substr(at, end - at) + "/" + path;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    // A name found in no directory goes back unchanged. execve then takes it relative to the
    // current directory, and the child exits with 127 if that fails.
    return path;
}

// The environment the child gets: ours with the changes applied.
std::vector<std::string> childEnvironment(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // Every name in changes is left out here, whether it is to be set or unset, so a new value
        // can't end up beside the old one. With A=1 inherited, {A, "2"} yields only A=2 and {A,
        // nullopt} yields no A.
        if (changes.count(entry.substr(0, entry.find('='))) == 0) out.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

// A signal death leaves status at -1, and a normal exit leaves signal at 0.
ChildExit exitFrom(int st) {
    ChildExit e;
    if (WIFEXITED(st)) {
        e.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        e.signal = WTERMSIG(st);
    }
    return e;
}

}  // namespace

int closeOnExec(int fd) {
    // A negative descriptor passes straight through, so the result of a failed call can be handed
    // in unchecked.
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

ChildProcess::ChildProcess(const std::string& path, ChildOptions opts) : opts_(std::move(opts)) {
    using Stream = ChildOptions::Stream;
    // Everything the child needs is made here: after fork it only calls what is safe there.
    std::string program = resolve(path);
    // The program sees the path as the caller gave it, not the resolved one. argv points into
    // these strings, so argStore must not change once argv is filled.
    std::vector<std::string> argStore{path};
    argStore.insert(argStore.end(), opts_.args.begin(), opts_.args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = childEnvironment(opts_.env);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (opts_.in == Stream::Pipe) makePipe(in);
    if (opts_.out == Stream::Pipe) makePipe(out);
    if (opts_.err == Stream::Pipe) makePipe(err);
    int devNull = highCloexec(open("/dev/null", O_RDWR));
    if (opts_.nonBlocking) {
        // The flag belongs to the open pipe end, not to the descriptor number, so it still holds
        // after fork and dup2. The parent's ends are separate and stay blocking.
        if (in[0] >= 0) fcntl(in[0], F_SETFL, O_NONBLOCK);
        if (out[1] >= 0) fcntl(out[1], F_SETFL, O_NONBLOCK);
    }
    sigset_t pending;
    sigemptyset(&pending);
    if (opts_.pendingSignal != 0) sigaddset(&pending, opts_.pendingSignal);

    pid_ = fork();
    if (pid_ == 0) {
        if (opts_.ownGroup) setpgid(0, 0);
        ::signal(SIGPIPE, opts_.sigpipe);
        auto attach = [&](Stream s, int pipeEnd, int to) {
            // The copy made by dup2 is not close-on-exec, so the program keeps 0 to 2 while the
            // original pipe ends vanish at execve.
            if (s == Stream::Pipe) dup2(pipeEnd, to);
            if (s == Stream::Null) dup2(devNull, to);
        };
        attach(opts_.in, in[0], STDIN_FILENO);
        attach(opts_.out, out[1], STDOUT_FILENO);
        attach(opts_.err, err[1], STDERR_FILENO);
        if (opts_.pendingSignal != 0) {
            // Blocked and pending signals both survive execve. Without the block first, the kill
            // could end the child before the program starts.
            sigprocmask(SIG_BLOCK, &pending, nullptr);
            kill(getpid(), opts_.pendingSignal);
        }
        execve(program.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test, which a plain
        // exit would run and flush a second time.
        _exit(127);
    }
    if (opts_.ownGroup && pid_ > 0) setpgid(pid_, pid_);  // settled before the parent signals the group
    close(devNull);
    // If the parent kept its copies of the child's ends, reading the output would never reach its
    // end.
    for (int fd : {in[0], out[1], err[1]}) {
        if (fd >= 0) close(fd);
    }
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // After a failed fork there is nothing to signal or wait for. Setting reaped_ makes end just
    // close the pipes, and exit_ keeps its defaults.
    if (pid_ < 0) {
        reaped_ = true;
        end();
    }
}

void ChildProcess::write(std::string_view data) {
    size_t at = 0;
    while (in_ >= 0 && at < data.size()) {
        ssize_t n = ::write(in_, data.data() + at, data.size() - at);
        if (n > 0) {
            at += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // A full pipe on a non-blocking descriptor: wait for room, at most 100 ms at a time,
            // then try again.
            pollfd p{in_, POLLOUT, 0};
            poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
}

void ChildProcess::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void ChildProcess::closeOutput() {
    if (out_ >= 0) close(out_);
    out_ = -1;
}

// False can mean no data yet or the end of output; outputEnded tells them apart. A time-out of 0
// takes only what is already there.
bool ChildProcess::fill(int timeoutMs, size_t most) {
    if (out_ < 0 || outEnded_) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    std::string piece(most, '\0');
    ssize_t n = read(out_, piece.data(), most);
    if (n <= 0) {
        outEnded_ = true;
        return false;
    }
    buffer_.append(piece.data(), static_cast<size_t>(n));
    return true;
}

std::string ChildProcess::line(int timeoutMs) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string l = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return l;
        }
        // A failed fill alone doesn't end the wait, since poll may have been interrupted early.
        // Text without a closing line feed stays in buffer_.
        if (!fill(msLeft(until)) && (outEnded_ || out_ < 0 || msLeft(until) == 0)) return "";
    }
}

// Blocks until every holder of the write end has closed it, including helpers that inherited it.
// Returns "" at once when standard error was not piped.
std::string ChildProcess::readAllErr() {
    std::string s;
    char b[4096];
    ssize_t n;
    while (err_ >= 0 && (n = read(err_, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
    return s;
}

void ChildProcess::signal(int sig) {
    if (pid_ <= 0 || reaped_) return;
    // A negative pid addresses the whole process group.
    kill(opts_.ownGroup ? -pid_ : pid_, sig);
}

ChildExit ChildProcess::wait() {
    if (!reaped_ && pid_ > 0) {
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        exit_ = exitFrom(st);
        reaped_ = true;
    }
    return exit_;
}

std::optional<ChildExit> ChildProcess::waitFor(int timeoutMs) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (reaped_) return exit_;
        int st = 0;
        // The process is checked before the clock, so a time-out of 0 still makes one check.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            exit_ = exitFrom(st);
            reaped_ = true;
            return exit_;
        }
        if (Clock::now() >= until) return std::nullopt;
        // No event tells a parent of its child's end that fits a poll here; a short step does.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ChildExit ChildProcess::end() {
    closeInput();
    if (!reaped_ && !(opts_.endGraceMs > 0 && waitFor(opts_.endGraceMs))) {
        // A stopped process would not act on a signal such as SIGTERM until continued.
        signal(SIGCONT);
        signal(opts_.endSignal);
        if (!waitFor(5000)) {
            signal(SIGKILL);
            wait();
        }
    }
    // Helpers left in its group go with it.
    if (opts_.ownGroup && pid_ > 0) kill(-pid_, SIGKILL);
    closeOutput();
    if (err_ >= 0) close(err_);
    err_ = -1;
    return exit_;
}

RunResult runProgram(const std::string& path, const RunOptions& opts) {
    ChildOptions co;
    co.args = opts.args;
    co.env = opts.env;
    co.in = opts.stdinData || opts.holdStdin ? ChildOptions::Stream::Pipe : ChildOptions::Stream::Null;
    co.err = ChildOptions::Stream::Pipe;
    ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    auto t0 = Clock::now();
    ChildProcess child(path, co);
    RunResult r;
    // Feed standard input without blocking the collection of output.
    std::string pending = opts.stdinData.value_or("");
    size_t written = 0;
    // A blocking write could hang both sides: the child stuck on a full output pipe, the parent on
    // a full input pipe.
    if (child.inFd() >= 0) fcntl(child.inFd(), F_SETFL, O_NONBLOCK);
    // Signal 0 means none is wanted, so it counts as sent already.
    bool signalled = opts.signal == 0;
    bool errOpen = true;
    if (opts.closeStdout) child.closeOutput();
    while (child.outFd() >= 0 || errOpen) {
        // Empty input counts as fully written, so the child sees end of file on the first pass.
        if (child.inFd() >= 0 && !opts.holdStdin && written >= pending.size()) child.closeInput();
        int timeout = 50;
        if (!signalled) {
            double left = opts.signalAfterMs - msSince(t0);
            // A stop sent before the program has set its handler ends it the default way, which is
            // not what a test asks about: on a loaded machine start-up can outlast signalAfterMs,
            // so a signal the program catches waits (a few seconds at most) until it does.
            if (left <= 0 && opts.signal != SIGKILL && opts.signal != SIGSTOP && !signalCaught(child.pid(), opts.signal) &&
                left > -SIGNAL_WAIT_MS) {
                // Looks again in about 5 ms. With signalAfterMs at 100, the signal goes out at
                // about 5100 ms even if no handler has appeared.
                left = 5;
            } else if (left <= 0) {
                child.signal(opts.signal);
                signalled = true;
                if (opts.holdStdin && written >= pending.size()) child.closeInput();
                continue;
            }
            // The cast cuts off the fraction, so 0.4 ms left would become 0 and the loop would
            // spin; adding 1 prevents that.
            timeout = static_cast<int>(left) + 1;
        }
        // poll skips negative descriptors, so -1 stands for a stream with nothing to do. Watching
        // an idle input pipe would wake the loop constantly.
        int in = child.inFd() >= 0 && written < pending.size() ? child.inFd() : -1;
        pollfd fds[3] = {{child.outFd(), POLLIN, 0}, {errOpen ? child.errFd() : -1, POLLIN, 0}, {in, POLLOUT, 0}};
        if (poll(fds, 3, timeout) < 0) continue;
        if (fds[0].revents != 0) {
            if (!child.fill(0)) {
                if (child.outputEnded()) child.closeOutput();
            } else if (r.lineAtMs < 0 && child.buffered().find('\n') != std::string::npos) {
                r.lineAtMs = msSince(t0);
            }
        }
        if (fds[1].revents != 0) {
            char buf[65536];
            ssize_t n = read(child.errFd(), buf, sizeof buf);
            if (n > 0) {
                r.err.append(buf, static_cast<size_t>(n));
            } else {
                errOpen = false;
            }
        }
        if (fds[2].revents != 0) {
            ssize_t n = ::write(in, pending.data() + written, pending.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN) {
                child.closeInput();
            }
        }
    }
    ChildExit e = child.wait();
    r.elapsedMs = msSince(t0);
    r.out = std::move(child.buffered());
    r.status = e.status;
    r.termSignal = e.signal;
    return r;
}
