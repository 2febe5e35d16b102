// Runs a program as a child process with chosen arguments, environment, standard input and
// signals, and collects what it wrote and how it ended.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct RunOptions {
    std::vector<std::string> args;                      // after the program path
    std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
    std::optional<std::string> stdinData;               // written then closed; nullopt: /dev/null
    bool holdStdin = false;                             // keep standard input open until the signal
    bool closeStdout = false;                           // the parent stops reading at once
    int signal = 0;                                     // sent once, signalAfterMs after start
    int signalAfterMs = 0;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;     // exit status, or -1 when killed by a signal
    int termSignal = 0;
    double elapsedMs = 0;
    double lineAtMs = -1;  // when the first line feed arrived on standard output
};

RunResult runProgram(const std::string& path, const RunOptions& opts);

// pipe() whose two ends are closed on exec (pipe2 with O_CLOEXEC is Linux-only); aborts on failure.
void cloexecPipe(int fds[2]);
// Marks a descriptor close-on-exec (for sockets: SOCK_CLOEXEC is Linux-only) and returns it.
int closeOnExec(int fd);
