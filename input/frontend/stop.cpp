#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "events/events.h"
#include "frontend/frontend.h"

// The handler also writes a byte here, so a wait on a descriptor that polls this one as well ends
// on a stop even when the signal lands between testing the flag and starting the wait.
static int stopPipe[2] = {-1, -1};

static void onStopSignal(int) {
    stopRequested = 1;
    if (stopPipe[1] >= 0) {
        int saved = errno;
        [[maybe_unused]] ssize_t n = ::write(stopPipe[1], "", 1);  // full pipe: a wake is already waiting
        errno = saved;
    }
    plat::stopRequestedSignal();
}

int stopWakeFd() { return stopPipe[0]; }

void installStopHandler() {
    if (stopPipe[0] < 0 && ::pipe(stopPipe) == 0) {
        for (int fd : stopPipe) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    }
    // SA_RESTART: reads and writes resume after the signal; sleeps still return early.
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A host may start us with these signals blocked; one sent before we ran is then pending and
    // is delivered (to the handler) right here.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    // A parent that stops reading must not kill the run before it has let go of what it holds and
    // put the keyboard back: the failed write is simply lost.
    signal(SIGPIPE, SIG_IGN);
}

void checkStop() {
    if (stopRequested != 0) stopNow();
}

void stopNow() {
    stopping = true;
    plat::beginExit();
    releaseAll();
    Json result{{"ok", false}, {"code", "stopped"}, {"error", "stopped before it finished"}};
    if (DRY) result["dry"] = dryCount;
    emit(result);
    settleBeforeExit();
    exitRun(3);
}

void sleepMicros(int64_t micros) {
    if (micros <= 0) return;
    timespec ts{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

void settleBeforeExit() {
    if (!postedAny || DRY) return;
    // The settle is not a stop point: the whole 60 ms, even when a signal interrupts it.
    plat::sleepUninterrupted(0.060);
}
