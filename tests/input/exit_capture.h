// Runs an operation body that ends the process (a failure, or an op* wrapper) in a forked child
// and returns what it wrote and how it ended. Several can run at once: start them, then finish each.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

struct CapturedExit {
    nlohmann::ordered_json line;  // standard output read as one JSON line (discarded when it is not one)
    std::string out;
    int status = -1;
};

struct ForkedBody {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

inline ForkedBody startCapture(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        body();
        _exit(99);  // the body returned instead of ending the run
    }
    close(fds[1]);
    return {child, fds[0]};
}

inline CapturedExit finishCapture(ForkedBody run) {
    CapturedExit r;
    if (run.pid < 0) return r;
    char buf[4096];
    ssize_t n;
    while ((n = read(run.out, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(run.out);
    int st = 0;
    waitpid(run.pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.line = nlohmann::ordered_json::parse(r.out, nullptr, false);
    return r;
}

inline CapturedExit captureExit(const std::function<void()>& body) { return finishCapture(startCapture(body)); }
