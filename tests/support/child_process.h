// The one way the tests run a program: as a child process with chosen arguments, environment,
// standard streams and signals. `ChildProcess` is for programs the test talks to while they run
// (a window that reports what it receives, the bridge, a private X server or bus); `runProgram`
// runs one to its end and collects what it wrote and how it ended.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using EnvChanges = std::map<std::string, std::optional<std::string>>;  // set (value) or unset (nullopt)

struct ChildOptions {
    enum class Stream { Pipe, Null, Inherit };
    std::vector<std::string> args;  // after the program path
    EnvChanges env;
    Stream in = Stream::Null, out = Stream::Pipe, err = Stream::Inherit;
    void (*sigpipe)(int) = SIG_DFL;  // as a host starts it, not with the test's own ignored SIGPIPE
    bool nonBlocking = false;        // the child's ends of piped input and output, as a host's event loop may leave them
    bool ownGroup = false;           // a process group of its own, so that its helpers end with it
    int pendingSignal = 0;           // blocked and sent before the program starts: pending at its start
    // How `end` ends it: standard input is closed, it has endGraceMs to end on its own, then it is
    // sent endSignal (after SIGCONT, in case it was stopped), and SIGKILL 5 s later.
    int endGraceMs = 1000;
    int endSignal = SIGKILL;
};

struct ChildExit {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;
    int code() const { return signal != 0 ? 128 + signal : status; }  // as a shell reports it
};

class ChildProcess {
public:
    ChildProcess(const std::string& path, ChildOptions opts);
    ~ChildProcess() { end(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    int inFd() const { return in_; }
    int outFd() const { return out_; }
    int errFd() const { return err_; }

    void write(std::string_view data);  // all of it, unless the reader has gone
    void closeInput();
    void closeOutput();  // the reader goes away

    // Standard output as it arrives: `fill` appends what one read brings to `buffered()`, false on
    // time-out or at the end; `line` takes one line (without its line feed), "" on time-out or at the end.
    bool fill(int timeoutMs, size_t most = 65536);
    std::string& buffered() { return buffer_; }
    bool outputEnded() const { return outEnded_; }
    std::string line(int timeoutMs);
    std::string readAllErr();  // standard error up to its end

    void signal(int sig);  // to its group when it has one
    ChildExit wait();
    std::optional<ChildExit> waitFor(int timeoutMs);  // nothing when still running after the time
    bool exited() const { return reaped_; }
    ChildExit end();  // ends it as the options say and returns how it ended

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    ChildOptions opts_;
    std::string buffer_;
    bool outEnded_ = false, reaped_ = false;
    ChildExit exit_;
};

struct RunOptions {
    std::vector<std::string> args;          // after the program path
    EnvChanges env;
    std::optional<std::string> stdinData;   // written then closed; nullopt: /dev/null
    bool holdStdin = false;                 // keep standard input open until the signal
    bool closeStdout = false;               // the parent stops reading at once
    int signal = 0;                         // sent once, signalAfterMs after start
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

// Marks a descriptor close-on-exec (for sockets: SOCK_CLOEXEC is Linux-only) and returns it.
int closeOnExec(int fd);
