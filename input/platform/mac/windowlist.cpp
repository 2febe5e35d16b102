// The window list through Quartz Window Services: each window's information dictionary as the
// window server gives it, turned into the logic's plain values with their kinds kept.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace plat {

static_assert(WINDOW_LIST_ON_SCREEN_ONLY == kCGWindowListOptionOnScreenOnly &&
                  WINDOW_LIST_EXCLUDE_DESKTOP == kCGWindowListExcludeDesktopElements,
              "the logic's window list options are the platform's");

namespace {

// UTF-8 of a string; a unit UTF-8 cannot carry (a lone surrogate) becomes '?'.
std::string utf8(CFStringRef s) {
    const CFRange all = CFRangeMake(0, CFStringGetLength(s));
    CFIndex size = 0;
    CFStringGetBytes(s, all, kCFStringEncodingUTF8, '?', false, nullptr, 0, &size);
    std::string out(static_cast<size_t>(size), '\0');
    if (size > 0)
        CFStringGetBytes(s, all, kCFStringEncodingUTF8, '?', false, reinterpret_cast<UInt8*>(out.data()), size, &size);
    out.resize(static_cast<size_t>(size));
    return out;
}

bool isNumber(CFTypeRef v) { return CFGetTypeID(v) == CFNumberGetTypeID(); }
bool isString(CFTypeRef v) { return CFGetTypeID(v) == CFStringGetTypeID(); }

double numberOf(CFTypeRef v) {
    double d = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
    return d;
}

// A number or a string, read alike into either kind of value; false for anything else.
template <class V>
bool readScalar(CFTypeRef v, V& out) {
    if (isNumber(v)) {
        out.kind = V::kNumber;
        out.number = numberOf(v);
    } else if (isString(v)) {
        out.kind = V::kString;
        out.text = utf8(static_cast<CFStringRef>(v));
    } else {
        return false;
    }
    return true;
}

WindowScalar scalarOf(CFTypeRef v) {
    WindowScalar s;
    readScalar(v, s);
    return s;
}

WindowValue valueOf(CFTypeRef v) {
    WindowValue value;
    if (readScalar(v, value)) return value;
    if (CFGetTypeID(v) == CFDictionaryGetTypeID()) {
        // The bounds (CGRectCreateDictionaryRepresentation): "X", "Y", "Width", "Height".
        auto dict = static_cast<CFDictionaryRef>(v);
        const CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void*> keys(static_cast<size_t>(n));
        std::vector<const void*> values(static_cast<size_t>(n));
        if (n > 0) CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        value.kind = WindowValue::kDictionary;
        for (CFIndex i = 0; i < n; ++i) {
            if (keys[i] == nullptr || values[i] == nullptr || !isString(keys[i])) continue;
            value.entries[utf8(static_cast<CFStringRef>(keys[i]))] = scalarOf(values[i]);
        }
    }
    return value;
}

WindowInfo infoOf(CFDictionaryRef dict) {
    WindowInfo info;
    const std::pair<CFStringRef, const char*> keys[] = {
        {kCGWindowOwnerPID, WINDOW_OWNER_PID},
        {kCGWindowOwnerName, WINDOW_OWNER_NAME},
        {kCGWindowLayer, WINDOW_LAYER},
        {kCGWindowBounds, WINDOW_BOUNDS},
    };
    for (const auto& [key, name] : keys) {
        // A Get: the value belongs to the dictionary.
        if (CFTypeRef v = CFDictionaryGetValue(dict, key)) info[name] = valueOf(v);
    }
    return info;
}

}  // namespace

std::optional<std::vector<std::optional<WindowInfo>>> copyWindowList(uint32_t option, uint32_t relativeToWindow) {
    CFArrayRef list = CGWindowListCopyWindowInfo(option, relativeToWindow);
    if (list == nullptr) return std::nullopt;
    std::vector<std::optional<WindowInfo>> windows;
    const CFIndex n = CFArrayGetCount(list);
    windows.reserve(static_cast<size_t>(n));
    for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef entry = CFArrayGetValueAtIndex(list, i);
        if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
            windows.emplace_back(std::nullopt);
            continue;
        }
        windows.emplace_back(infoOf(static_cast<CFDictionaryRef>(entry)));
    }
    CFRelease(list);
    return windows;
}

}  // namespace plat
