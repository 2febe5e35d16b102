// Readers of other applications' accessibility attributes. Each copies an attribute once and turns
// every failure (an error code, no value, a value of another kind) into an absent result.
#include <cmath>

#include "access/access.h"
#include "events/events.h"

// The roles the tree walk may report. An element with another role is left out of the items, but
// the walk still goes through its children.
const std::vector<std::string> NODE_ROLES = {
    "AXButton",      "AXCheckBox",     "AXRadioButton",     "AXPopUpButton",        "AXMenuButton",
    "AXMenuItem",    "AXMenuBarItem",  "AXTextField",       "AXTextArea",           "AXSecureTextField",
    "AXComboBox",    "AXSlider",       "AXIncrementor",     "AXLink",               "AXTab",
    "AXTabGroup",    "AXDisclosureTriangle", "AXCell",      "AXRow",                "AXColorWell",
    "AXSearchField", "AXSwitch",       "AXToolbarButton",   "AXStaticText",         "AXImage",
};

// Written by copyValue alone. axFrame and direct calls of axCopyAttribute leave it as it was, so
// it has to be tested right after the reader it is meant for.
int lastAxCode = plat::AX_SUCCESS;

// The one place where the readers below fetch an attribute. Success can still come with no value,
// so callers test the optional as well as the kind.
static std::optional<plat::AxValue> copyValue(const AxElement& element, std::string_view attribute) {
    std::optional<plat::AxValue> value;
    lastAxCode = plat::axCopyAttribute(element, attribute, value);
    if (lastAxCode != plat::AX_SUCCESS) return std::nullopt;
    return value;
}

// Booleans count as 1 and 0, which lets boolAttr and intAttr each accept an attribute that an
// application gives as either kind.
static std::optional<double> numberOf(const plat::AxValue& v) {
    if (v.kind == plat::AxValue::Kind::number) return v.number;
    if (v.kind == plat::AxValue::Kind::boolean) return v.boolean ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<AxElement> axElement(const AxElement& element, std::string_view attribute) {
    std::optional<plat::AxValue> v = copyValue(element, attribute);
    if (!v || v->kind != plat::AxValue::Kind::element || !v->element) return std::nullopt;
    return std::move(v->element);
}

std::optional<std::u16string> axText(const AxElement& element, std::string_view attribute) {
    std::optional<plat::AxValue> v = copyValue(element, attribute);
    if (!v || v->kind != plat::AxValue::Kind::text) return std::nullopt;
    return std::move(v->text);
}

std::optional<std::string> axString(const AxElement& element, std::string_view attribute) {
    std::optional<std::u16string> t = axText(element, attribute);
    if (!t) return std::nullopt;
    return toUtf8(*t);
}

// Absent is a third answer beside true and false. Callers compare with == true or == false, and an
// absent result matches neither.
std::optional<bool> boolAttr(const AxElement& element, std::string_view attribute) {
    std::optional<plat::AxValue> v = copyValue(element, attribute);
    if (!v) return std::nullopt;
    std::optional<double> n = numberOf(*v);
    if (!n) return std::nullopt;
    return *n != 0;
}

std::optional<int64_t> intAttr(const AxElement& element, std::string_view attribute) {
    std::optional<plat::AxValue> v = copyValue(element, attribute);
    if (!v) return std::nullopt;
    std::optional<double> n = numberOf(*v);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    // A real is truncated toward zero; beyond the 64-bit range it saturates, as CFNumberGetValue does.
    double t = std::trunc(*n);
    // The bound is 2^63 as a double. INT64_MAX itself has no exact double, and casting a value of
    // 2^63 or more would be undefined, hence the test before the cast. A value such as -3.7 passes
    // both tests and gives -3.
    if (t >= 9.2233720368547758e18) return INT64_MAX;
    if (t <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(t);
}

// An element without children and a failed read both give an empty list; a caller that must tell
// them apart looks at lastAxCode next, as walk does.
std::vector<AxElement> kids(const AxElement& element) {
    std::optional<plat::AxValue> v = copyValue(element, "AXChildren");
    if (!v || v->kind != plat::AxValue::Kind::elements) return {};
    return std::move(v->elements);
}

// Both attributes must be readable: a position without a size gives no frame at all, not one of
// zero size.
std::optional<Rect> axFrame(const AxElement& element) {
    std::optional<plat::AxValue> position;
    if (plat::axCopyAttribute(element, "AXPosition", position) != plat::AX_SUCCESS) return std::nullopt;
    std::optional<plat::AxValue> size;
    if (plat::axCopyAttribute(element, "AXSize", size) != plat::AX_SUCCESS) return std::nullopt;
    auto geometry = [](const std::optional<plat::AxValue>& v) {
        return v && (v->kind == plat::AxValue::Kind::point || v->kind == plat::AxValue::Kind::size);
    };
    if (!geometry(position) || !geometry(size)) return std::nullopt;
    // A boxed value of the other geometry type does not unbox: its fields stay 0.
    Rect r;
    if (position->kind == plat::AxValue::Kind::point) {
        r.x = position->point.x;
        r.y = position->point.y;
    }
    if (size->kind == plat::AxValue::Kind::size) {
        r.width = size->size.width;
        r.height = size->size.height;
    }
    return r;
}

// Passes the candidate through only if it is a window by its own role. An application element
// given in place of its window is turned away before its role is read.
std::optional<AxElement> realWindow(const std::optional<AxElement>& candidate, const AxElement& app) {
    if (!candidate || !*candidate) return std::nullopt;
    if (*candidate == app) return std::nullopt;
    std::optional<std::u16string> role = axText(*candidate, "AXRole");
    if (!role || *role != u"AXWindow") return std::nullopt;
    return candidate;
}

// Each 16-bit unit is mixed in whole, with one multiplication per unit and not per byte, so the
// result differs from a bytewise FNV-1a of the same text. The product wraps at 32 bits. Empty text
// gives the starting value, not 0.
uint32_t fnv1a(std::u16string_view text) {
    uint32_t h = 0x811C9DC5u;
    for (char16_t u : text) {
        h ^= static_cast<uint32_t>(u);
        h *= 0x01000193u;
    }
    return h;
}

void requireAxTrust() {
    if (!plat::axTrusted()) fail("not-trusted", "Accessibility is not turned on for Studio Sornel");
}

std::optional<int32_t> requiredTargetPid(const char* code, const std::string& error) {
    // The key is looked for before its value is read, so a "pid" that cannot be used fails below
    // and does not pass for an absent one.
    if (args.find("pid") == args.end()) return std::nullopt;
    std::optional<int32_t> pid = targetPid();
    if (!pid || !plat::runningApplication(*pid)) fail(code, error);
    return pid;
}

bool didNotAnswer(int code) { return code == plat::AX_ERROR_CANNOT_COMPLETE; }

std::optional<plat::RunningApp> applicationToRead() {
    std::optional<int32_t> pid = targetPid();
    if (!pid) {
        std::optional<plat::RunningApp> front = plat::frontmostApplication();
        if (!front) fail("not-running", "no app to read");
        pid = front->pid;
    }
    // The frontmost application is looked up again by its pid, so one that quit in the meantime
    // fails here too.
    std::optional<plat::RunningApp> running = plat::runningApplication(*pid);
    if (!running) fail("not-running", "no app to read");
    return running;
}

AxElement openApplication(int32_t pid, std::optional<float> timeoutSeconds) {
    AxElement app = plat::axCreateApplication(pid);
    if (timeoutSeconds) plat::axSetMessagingTimeout(app, *timeoutSeconds);
    return app;
}

// The file name is the part after the last slash, or the whole path without one, and must equal a
// listed name exactly, including case.
bool isChromiumApp(const plat::RunningApp& app) {
    if (isChromiumBundle(app.bundleId.value_or(""))) return true;
    if (!app.bundlePath) return false;
    size_t slash = app.bundlePath->rfind('/');
    std::string file = slash == std::string::npos ? *app.bundlePath : app.bundlePath->substr(slash + 1);
    for (const std::string& name : plat::localChromiumExecutables()) {
        if (file == name) return true;
    }
    return false;
}

// A match at the start is enough: a prefix "com.example.browser" would also cover
// "com.example.browser.beta". Only the identifier is lowered, so the prefixes must be in lower
// case to match.
bool isChromiumBundle(const std::string& bundleId) {
    std::string lower = bundleId;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    for (const std::string& prefix : CHROMIUM_BUNDLES) {
        if (lower.rfind(prefix, 0) == 0) return true;
    }
    for (const std::string& prefix : plat::localChromiumBundles()) {
        if (lower.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// NSCharacterSet whitespaceCharacterSet: category Zs and tab.
static bool isBlank(char16_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

template <typename Pred>
static std::u16string trimmed(std::u16string_view text, Pred pred) {
    // The kept text is the half-open range from b to e. For two blanks, "a" and one blank, b stops
    // at 2 and e at 3. Text of blanks alone ends with b equal to e and gives an empty string.
    size_t b = 0;
    size_t e = text.size();
    while (b < e && pred(text[b])) ++b;
    while (e > b && pred(text[e - 1])) --e;
    return std::u16string(text.substr(b, e - b));
}

std::u16string trimmedAll(std::u16string_view text) {
    return trimmed(text, [](char16_t c) { return isUnicodeWhitespace(c); });
}
std::u16string trimmedBlanks(std::u16string_view text) { return trimmed(text, isBlank); }

std::u16string firstCharacters(std::u16string_view text, size_t n) {
    if (text.size() <= n) return std::u16string(text);  // fewer units than n means fewer characters
    std::vector<std::u16string_view> chars = graphemeClusters(text);
    if (chars.size() <= n) return std::u16string(text);
    // The clusters follow one another from the start of the text, so their lengths add up to the
    // place of the cut. With n = 2 and "e", U+0301, "a", "b", the clusters have 2, 1 and 1 units,
    // and the first 3 units are kept.
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) units += chars[i].size();
    return std::u16string(text.substr(0, units));
}
