#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "events/events.h"
#include "frontend/frontend.h"

static void writeAll(const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the parent closed our output; nothing else can be told
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void emit(const Json& result) {
    static const char kFallback[] = R"({"ok":false,"error":"unencodable result"})";
    std::string text;
    try {
        text = result.dump();  // strict: a string that is not valid UTF-8 throws
    } catch (const Json::exception&) {
        text = kFallback;
    }
    writeAll(text.data(), text.size());
    writeAll("\n", 1);
}

void exitRun(int status) {
    plat::finishPosting();
    std::exit(status);
}

void fail(const std::string& code, const std::string& message) {
    // A failure that comes from a display gone silent or away says so instead; one that a stop
    // request caused by cutting a wait short is a stop.
    static bool failing = false;
    if (!failing && !stopping) {
        failing = true;
        checkDesktop();
    }
    emit(Json{{"ok", false}, {"code", code}, {"error", message}});
    exitRun(1);
}

void succeed(const Json& result, bool reportsDesktop) {
    // Success means the desktop took every event: wait until it has processed them. A result read
    // from a desktop that stopped answering is no result, except where the result says so.
    if (postedAny && !DRY) plat::confirmPosted();
    if (!reportsDesktop || plat::desktopState() == plat::DesktopState::interrupted) checkDesktop();
    emit(result);
    settleBeforeExit();
    exitRun(0);
}

Json withDryReport(Json result) {
    const Json report = dryReport();
    for (auto it = report.begin(); it != report.end(); ++it) {
        if (!result.contains(it.key())) result[it.key()] = it.value();
    }
    return result;
}
