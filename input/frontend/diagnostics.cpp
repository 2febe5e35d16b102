/*
 * Answers the operations that describe the helper itself: build identity, the arguments as parsed,
 * permissions and the desktop's state. Each handler gathers its values, builds one JSON object and
 * ends the process through succeed, so none returns to the dispatch loop.
 */
#include <algorithm>

#include "events/events.h"
#include "frontend/frontend.h"
#include "utf16.h"

// Fixed at compile time: it names the build's target, so an x86_64 build run under translation
// still says x86_64.
const char* archName() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

void opVersion() {
    succeed(Json{{"ok", true},
                 {"version", HELPER_VERSION},
                 {"source", SORNEL_INPUT_SOURCE_SHA},
                 {"arch", archName()}});
}

void opEcho() {
    std::vector<std::string> keys;
    for (auto& [k, v] : args.items()) keys.push_back(k);
    // Byte order of UTF-8 is code point order.
    std::sort(keys.begin(), keys.end());
    // A missing or non-string "text" counts as 0 units; a character beyond U+FFFF counts as 2.
    succeed(Json{{"ok", true}, {"keys", keys}, {"textUnits", sornel::utf16Length(str("text"))}});
}

// How the desktop answered the queries: "ok", "none" (there is none to ask), "not answering"
// (it took the connection but let a request go unanswered past the deadline) or "lost".
static const char* desktopWord() {
    switch (plat::desktopState()) {
        case plat::DesktopState::none: return "none";
        case plat::DesktopState::notAnswering: return "not answering";
        case plat::DesktopState::lost: return "lost";
        // Also covers interrupted, but that word is not printed: succeed turns an interrupted
        // desktop into a stop before emitting.
        default: return "ok";
    }
}

void opStatus() {
    bool ax = plat::axTrusted();
    bool screen = plat::screenAllowed();
    bool postOk = plat::postAllowed();
    // The queries run first, so desktopWord sees a failure they ran into; true lets succeed report
    // it instead of failing.
    succeed(Json{{"ok", true}, {"accessibility", ax}, {"screen", screen}, {"postEvent", postOk},
                 {"display", desktopWord()}},
            true);
}

void opSelfcheck() {
    bool probe = plat::eventProbe();
    bool layoutReadable = keycodeForChar("a").has_value();
    bool ax = plat::axTrusted();
    bool screen = plat::screenAllowed();
    bool postOk = plat::postAllowed();
    // Only the event probe decides "ok"; a refused permission leaves it true, and the exit status
    // is 0 either way.
    succeed(Json{{"ok", probe},
                 {"version", HELPER_VERSION},
                 {"source", SORNEL_INPUT_SOURCE_SHA},
                 {"arch", archName()},
                 {"eventsCreatable", probe},
                 {"layoutReadable", layoutReadable},
                 {"accessibility", ax},
                 {"screen", screen},
                 {"postEvent", postOk},
                 {"display", desktopWord()}},
            true);
}
