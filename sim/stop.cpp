// Ending a run: on a stop signal, promptly and between two records; at the end of standard input,
// after everything the commands caused has been written.
#include <pthread.h>

#include <csignal>
#include <cstdlib>

#include "bridge.h"

std::atomic<bool> gStopping{false};

namespace {

// How long a stop waits for the command being run to reach its next keystroke and for a touch to
// be lifted: the longest step is a button held 60 ms; an orientation send that hangs gives up after
// 2 s, and the stop does not wait for it.
constexpr uint64_t STOP_RELEASE_WAIT_NS = 500'000'000ull;
// How long a stop waits for the reader to take the rest of the record being written: a full-size
// frame at quality 1 is about a megabyte, 2.5 s at 400 KB/s. A reader that takes nothing at all
// gets a cut record rather than a bridge that never ends.
constexpr uint64_t STOP_RECORD_WAIT_NS = 5'000'000'000ull;
// How long the end of input waits for the completions of Indigo sends still under way.
constexpr uint64_t SEND_COMPLETION_WAIT_NS = 2'000'000'000ull;

// The process ends as the signal's default action would have ended it, so the parent sees what it
// saw before the bridge handled the signal.
[[noreturn]] void endBySignal(int signo) {
    std::signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signo);
    std::_Exit(128 + signo);
}

[[noreturn]] void parkUntilTheStopEnds() {
    for (;;) simp::sleepMs(60'000);
}

// Runs `then` on the queue after what is queued there now, waiting at most the time for it. The
// job is not freed: after a time-out the queue still holds it, and the process ends either way.
void awaitQueue(simp::Queue* q, uint64_t timeoutNs, void (*then)()) {
    struct Job {
        simp::Semaphore* done;
        void (*then)();
    };
    auto* job = new Job{simp::semCreate(0), then};
    simp::queueAsync(q, job, [](void* c) {
        auto* j = static_cast<Job*>(c);
        j->then();
        simp::semSignal(j->done);
    });
    simp::semWait(job->done, timeoutNs);
}

}  // namespace

void stopOnSignal(int signo) {
    if (gStopping.exchange(true)) return;  // a second signal: the first one's stop is under way
    if (gOut) awaitQueue(gOut, STOP_RECORD_WAIT_NS, [] {});  // the record being written is now whole
    if (gHidQ) awaitQueue(gHidQ, STOP_RELEASE_WAIT_NS, releaseInput);
    endBySignal(signo);
}

void endAtEndOfInput() {
    waitForSends(SEND_COMPLETION_WAIT_NS);
    simp::queueSyncDo(gHidQ, [] {});  // completions already queued there have written their errors
    // End the run between records, never inside one; a stop under way ends it instead.
    simp::queueSyncDo(gOut, [] {
        if (!gStopping) std::exit(0);
    });
    parkUntilTheStopEnds();
}
