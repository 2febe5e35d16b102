/*
 * Turns the system's list of on-screen windows into JSON records. runWindows fetches the list and
 * hands each dictionary to windowRecord, which reads its numbers through integerOf and boundOf.
 * Both give 0 for a missing, mistyped or non-finite value, so a record has the same keys whatever
 * its dictionary lacks.
 */
#include <cmath>
#include <limits>

#include "apps/apps.h"

namespace {

// The integer value of a number entry, as NSNumber's intValue gives it; 0 otherwise.
int64_t integerOf(const plat::WindowInfo& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end() || it->second.kind != plat::WindowValue::kNumber || !std::isfinite(it->second.number)) return 0;
    double v = std::trunc(it->second.number);
    // Tested after truncation: 2147483647.9 still gives 2147483647, while 2147483648 gives 0
    // instead of wrapping in a later 32-bit use.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int64_t>(v);
}

// bounds may be null: windowRecord passes that when the entry is absent or is no dictionary, and
// all four measures then become 0.
double boundOf(const plat::WindowValue* bounds, const char* key) {
    if (bounds == nullptr) return 0;
    auto it = bounds->entries.find(key);
    if (it == bounds->entries.end() || it->second.kind != plat::WindowScalar::kNumber) return 0;
    return std::isfinite(it->second.number) ? it->second.number : 0;
}

}  // namespace

Json windowRecord(const plat::WindowInfo& info) {
    const plat::WindowValue* bounds = nullptr;
    if (auto it = info.find(plat::WINDOW_BOUNDS); it != info.end() && it->second.kind == plat::WindowValue::kDictionary)
        bounds = &it->second;
    std::string owner;
    if (auto it = info.find(plat::WINDOW_OWNER_NAME); it != info.end() && it->second.kind == plat::WindowValue::kString)
        owner = it->second.text;
    Json r = Json::object();
    r["pid"] = integerOf(info, plat::WINDOW_OWNER_PID);
    r["owner"] = owner;
    r["layer"] = integerOf(info, plat::WINDOW_LAYER);
    r["x"] = boundOf(bounds, "X");
    r["y"] = boundOf(bounds, "Y");
    r["w"] = boundOf(bounds, "Width");
    r["h"] = boundOf(bounds, "Height");
    return r;
}

Json runWindows() {
    auto list = plat::copyWindowList(plat::WINDOW_LIST_ON_SCREEN_ONLY | plat::WINDOW_LIST_EXCLUDE_DESKTOP, 0);
    Json windows = Json::array();
    // No list, or a list with an empty entry, still answers ok with an empty array.
    if (list) {
        // One entry that is not a dictionary makes the whole answer unusable, as a failed cast would.
        bool allDictionaries = true;
        for (const auto& entry : *list) allDictionaries = allDictionaries && entry.has_value();
        if (allDictionaries)
            for (const auto& entry : *list) windows.push_back(windowRecord(*entry));
    }
    return Json{{"ok", true}, {"windows", windows}};
}

void opWindows() { succeed(runWindows()); }
