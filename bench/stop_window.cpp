// stop_window <sornel-input> [tries]: how long after exec a stop signal still kills sornel-input
// without its stop line. For each delay, starts a dry-run `sornel-input hold` of 300 ms N times, waits until the
// kernel has finished exec (/proc/<pid>/exe names the program), sleeps the delay, sends SIGTERM,
// and counts runs killed by the signal (no handler yet) against runs that wrote the stop line.
// Build: c++ -O2 -o stop_window bench/stop_window.cpp
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static void sleepUs(long us) {
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    char real[PATH_MAX];
    if (realpath(argv[1], real) == nullptr) return 2;
    int tries = argc > 2 ? std::atoi(argv[2]) : 40;
    for (long delayUs : {0L, 250L, 500L, 1000L, 1500L, 2000L, 3000L, 5000L, 10000L}) {
        int killed = 0, stopped = 0, other = 0;
        for (int i = 0; i < tries; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                int null = open("/dev/null", 1);
                dup2(null, 1);
                setenv("SORNEL_INPUT_DRY", "1", 1);
                execl(real, real, "hold", R"({"codes":[0],"ms":300})", static_cast<char*>(nullptr));
                _exit(127);
            }
            std::string exe = "/proc/" + std::to_string(pid) + "/exe";
            char link[PATH_MAX];
            for (;;) {
                ssize_t n = readlink(exe.c_str(), link, sizeof link - 1);
                if (n > 0) {
                    link[n] = 0;
                    if (std::strcmp(link, real) == 0) break;
                }
            }
            if (delayUs > 0) sleepUs(delayUs);
            kill(pid, SIGTERM);
            int st = 0;
            waitpid(pid, &st, 0);
            if (WIFSIGNALED(st)) {
                ++killed;
            } else if (WIFEXITED(st) && WEXITSTATUS(st) == 3) {
                ++stopped;
            } else {
                ++other;
            }
        }
        std::printf("%5ld us after exec: %2d killed, %2d stopped, %2d finished first\n", delayUs, killed, stopped, other);
        std::fflush(stdout);
    }
    return 0;
}
