// "axrest": switches the enhanced accessibility of Chromium-based browsers off again.
#include <cmath>

#include "access/access.h"
#include "events/events.h"

static std::vector<int32_t> restPids() {
    std::vector<int32_t> pids;
    auto it = args.find("pids");
    if (it == args.end() || !it->is_array()) return pids;
    for (const Json& entry : *it) {
        // Only accepted entries count toward the 16; skipped ones do not use up a place.
        if (pids.size() == 16) break;
        if (!entry.is_number()) continue;
        double d = entry.get<double>();
        // Written as a negated range so that NaN, which fails every comparison, is skipped too. A
        // fraction such as 12.5 is dropped, not rounded to another process's number.
        if (!(d > 0 && d < 2147483647.0) || d != std::trunc(d)) continue;
        pids.push_back(static_cast<int32_t>(d));
    }
    return pids;
}

Json runAxrest() {
    std::vector<int32_t> asked = restPids();
    Json result{{"ok", true}, {"asked", asked}, {"rested", Json::array()}, {"gone", Json::array()},
                {"kept", Json::array()}};
    if (DRY) {
        result["dry"] = true;
        return result;
    }
    if (asked.empty()) return result;
    requireAxTrust();
    bool voiceOver = plat::voiceOverEnabled();
    // Each pid asked for ends up in exactly one of "gone", "kept" and "rested".
    for (int32_t pid : asked) {
        std::optional<plat::RunningApp> running = plat::runningApplication(pid);
        if (!running || running->terminated) {
            result["gone"].push_back(pid);
            continue;
        }
        // While VoiceOver is on, every running application keeps its setting.
        if (!isChromiumApp(*running) || voiceOver) {
            result["kept"].push_back(pid);
            continue;
        }
        AxElement app = openApplication(pid, 1.0f);
        // The result of this call is not used; reading the attribute back decides.
        plat::axSetBoolAttribute(app, "AXEnhancedUserInterface", false);
        // An application that does not answer was not switched off, whatever it reads as.
        if (boolAttr(app, "AXEnhancedUserInterface") == true || didNotAnswer(lastAxCode)) {
            result["kept"].push_back(pid);
        } else {
            result["rested"].push_back(pid);
        }
    }
    return result;
}

void opAxrest() { succeed(runAxrest()); }
