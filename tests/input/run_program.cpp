/*
 * Runs one child program and drives its pipes from a single poll loop, so that feeding input and
 * draining output take turns. The same loop sends the optional signal when its time comes. It ends
 * once both output streams are finished, and only then is the child reaped and its exit status or
 * ending signal decoded. Times count from just before the fork.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

static double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Appends what one read brings; false at end of file or on an error.
static bool readInto(int fd, std::string* to) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    to->append(buf, static_cast<size_t>(n));
    return true;
}

int closeOnExec(int fd) {
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

void cloexecPipe(int fds[2]) {
    if (pipe(fds) != 0) std::abort();
    closeOnExec(fds[0]);
    closeOnExec(fds[1]);
}

RunResult runProgram(const std::string& path, const RunOptions& opts) {
    int inPipe[2], outPipe[2], errPipe[2];
    cloexecPipe(inPipe);
    cloexecPipe(outPipe);
    cloexecPipe(errPipe);
    // With SIGPIPE ignored, writing to a child that has already gone gives an EPIPE error instead
    // of killing this process.
    signal(SIGPIPE, SIG_IGN);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);  // as a host starts it, not with our own ignored SIGPIPE
        if (opts.stdinData || opts.holdStdin) {
            dup2(inPipe[0], 0);
        } else {
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (const auto& [k, v] : opts.env) {
            if (v) {
                setenv(k.c_str(), v->c_str(), 1);
            } else {
                unsetenv(k.c_str());
            }
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, and the caller sees status 127.
        _exit(127);
    }
    // The parent drops its copies of the child's ends. While it held a write end of an output
    // pipe, end of file would not arrive on it and the loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult r;
    // Feed standard input without blocking the collection of output.
    std::string pending = opts.stdinData.value_or("");
    size_t written = 0;
    bool inOpen = true;
    if (!opts.stdinData && !opts.holdStdin) {
        close(inPipe[1]);
        inOpen = false;
    } else {
        // A blocking write larger than the free pipe space would stall here while the child may
        // itself be waiting for its output to be read.
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }
    bool signalled = opts.signal == 0;
    bool outOpen = true, errOpen = true;
    if (opts.closeStdout) {
        close(outPipe[0]);
        outOpen = false;
    }
    while (outOpen || errOpen) {
        if (inOpen && !opts.holdStdin && written >= pending.size()) {
            close(inPipe[1]);
            inOpen = false;
        }
        int timeout = 50;
        if (!signalled) {
            double left = opts.signalAfterMs - msSince(t0);
            if (left <= 0) {
                kill(pid, opts.signal);
                signalled = true;
                if (inOpen && opts.holdStdin && written >= pending.size()) {
                    close(inPipe[1]);
                    inOpen = false;
                }
                continue;
            }
            // The cast drops the fraction, so 0.4 ms left becomes 1 and not 0, which would make
            // poll spin until the signal is due.
            timeout = static_cast<int>(left) + 1;
        }
        // poll ignores entries whose descriptor is -1, so a finished stream keeps its slot and the
        // indexes below stay fixed.
        pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                         {errOpen ? errPipe[0] : -1, POLLIN, 0},
                         {inOpen && written < pending.size() ? inPipe[1] : -1, POLLOUT, 0}};
        if (poll(fds, 3, timeout) < 0) continue;
        // Any event leads to a read, since a hang-up can come without POLLIN and the read is what
        // finds the end of file.
        if (fds[0].revents != 0) {
            if (!readInto(outPipe[0], &r.out)) {
                outOpen = false;
            } else if (r.lineAtMs < 0 && r.out.find('\n') != std::string::npos) {
                r.lineAtMs = msSince(t0);
            }
        }
        if (fds[1].revents != 0 && !readInto(errPipe[0], &r.err)) errOpen = false;
        if (fds[2].revents != 0) {
            ssize_t n = write(inPipe[1], pending.data() + written, pending.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN) {
                close(inPipe[1]);
                inOpen = false;
            }
        }
    }
    if (inOpen) close(inPipe[1]);
    if (!opts.closeStdout) close(outPipe[0]);
    close(errPipe[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.elapsedMs = msSince(t0);
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.termSignal = WTERMSIG(st);
    }
    return r;
}
