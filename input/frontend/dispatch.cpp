#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <unistd.h>

#include "events/events.h"
#include "frontend/frontend.h"
#include "frontend/ops.h"
#include "platform/modifiers.h"
#include "sornel_version.h"

// Reads standard input to its end, or until a stop is requested: a host that keeps the pipe open
// and sends a stop must not wait for input that never ends. The wait also watches the stop
// handler's wake descriptor, so a stop arriving between the flag test and the wait is not missed.
static std::string readAllStdin() {
    std::string data;
    char buf[65536];
    while (stopRequested == 0) {
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {stopWakeFd(), POLLIN, 0}};
        if (::poll(p, p[1].fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents == 0) continue;  // only the stop wake: the loop test ends it
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    return data;
}

void startUp(int argc, char** argvIn) {
    HELPER_VERSION = SORNEL_VERSION;
    // stopRequested is not reset here: the handler is already in place (main.cpp installs it
    // before any other code of the process runs), and a stop that came since must still count.
    installStopHandler();

    const char* dryEnv = std::getenv("SORNEL_INPUT_DRY");
    DRY = dryEnv != nullptr && std::strcmp(dryEnv, "1") == 0;

    dryCount = {{"keyDown", 0}, {"keyUp", 0}, {"mouseDown", 0}, {"mouseUp", 0}, {"other", 0}};
    dryPath.clear();
    dryStart = std::chrono::steady_clock::now();

    argv.assign(argvIn, argvIn + argc);
    if (argv.size() < 2) {
        emit(Json{{"ok", false}, {"code", "usage"}, {"error", "usage: sornel-input <op> [- | json]"}});
        exitRun(2);
    }
    op = argv[1];
    if (argv.size() < 3) {
        args = Json::object();
    } else if (argv[2] == "-") {
        args = readArgs(readAllStdin());
    } else {
        args = readArgs(argv[2]);
    }

    CHROMIUM_BUNDLES = {"com.google.chrome",      "org.chromium.chromium",   "com.brave.browser",
                        "com.microsoft.edgemac",  "com.vivaldi.vivaldi",     "com.operasoftware.opera",
                        "company.thebrowser.browser"};
    WAKE_MIN_DEPTH = 4;
    eventSource = plat::createEventSource();
    downKeys.clear();
    downButton.reset();
    postedAny = false;
    MOUSE_MOD_MASK = plat::kModifierFlags;
    int64_t flags = intArg("flags", 0);
    mouseFlags = (flags > 0 ? static_cast<uint64_t>(flags) : 0) & MOUSE_MOD_MASK;
    FLAG_SHIFT = plat::kFlagShift;
    FLAG_CONTROL = plat::kFlagControl;
    FLAG_OPTION = plat::kFlagOption;
    FLAG_COMMAND = plat::kFlagCommand;
    MODIFIERS.clear();
    for (const plat::ModifierKeys& m : plat::kModifierKeys) MODIFIERS.push_back({m.flag, m.left});

    checkStop();
}

void sornelInputMain(int argc, char** argvIn) {
    startUp(argc, argvIn);
    for (const OpEntry& entry : OPERATIONS) {
        if (op == entry.name) entry.run();
    }
    emit(Json{{"ok", false}, {"code", "usage"}, {"error", "unknown op " + op}});
    exitRun(2);
}
