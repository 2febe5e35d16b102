// Sends a stop signal to a run at a chosen moment of its operation. Start-up time varies a lot
// (sanitizer builds, busy machines), so the moment is counted from a measured start-up, and a
// run the signal missed (it came before the handler was installed, or after the run ended) is
// tried again a little later or sooner.
#pragma once

#include <algorithm>
#include <string>

#include "child_process.h"

inline double startUpMs(const std::map<std::string, std::optional<std::string>>& env) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        RunOptions opts;
        opts.args = {"version"};
        opts.env = env;
        best = std::min(best, runProgram(SORNEL_INPUT_BIN, opts).elapsedMs);
    }
    return best;
}

// Runs `op args` and signals it `intoOpMs` after its start-up; returns the first run that ended
// stopped (status 3), or the last attempt.
inline RunResult stopDuring(const std::string& op, const std::string& args, int signal, double intoOpMs,
                            const std::map<std::string, std::optional<std::string>>& env) {
    double startup = startUpMs(env);
    RunResult r;
    double offset = intoOpMs;
    for (int attempt = 0; attempt < 5; ++attempt) {
        RunOptions opts;
        opts.args = {op, args};
        opts.env = env;
        opts.signal = signal;
        opts.signalAfterMs = static_cast<int>(startup + offset);
        r = runProgram(SORNEL_INPUT_BIN, opts);
        if (r.status == 3) return r;
        if (r.status == -1) {
            startup *= 1.5;  // killed before the handler was in place: later
        } else {
            offset /= 2;  // finished first: sooner
        }
    }
    return r;
}
