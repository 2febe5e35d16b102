// Runs an operation body that ends the process (a failure, or an op* wrapper) in a forked child
// and returns the line it wrote and how it ended.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

struct CapturedExit {
    nlohmann::ordered_json line;
    int status = -1;
};

inline CapturedExit captureExit(const std::function<void()>& body) {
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
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(child, &st, 0);
    CapturedExit r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.line = nlohmann::ordered_json::parse(out, nullptr, false);
    return r;
}
