// "axtree": a paged, bounded snapshot of the controls and texts of one window.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "access/access.h"
#include "events/events.h"

static const int64_t ELEMENT_CAP = 6000;

static double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

static bool isNodeRole(const std::u16string& role) {
    for (const std::string& r : NODE_ROLES) {
        if (role.size() == r.size() && std::equal(role.begin(), role.end(), r.begin())) return true;
    }
    return false;
}

// NSNumber stringValue: integers without a fraction, reals in their shortest round-trip form.
static std::string numberText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    if (d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
    char buf[32];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

// SORNEL_AX_PLAIN_WALK=1: every attribute of every element is read, as a walk did before reads were
// skipped where they cannot change the result; kept to compare the two and to measure the gain.
static bool plainWalk() {
    static const bool plain = [] {
        const char* v = std::getenv("SORNEL_AX_PLAIN_WALK");
        return v != nullptr && v[0] == '1';
    }();
    return plain;
}

// The first of title, description and help that is not empty once trimmed.
static std::u16string labelOf(const AxElement& element) {
    std::u16string label;
    for (const char* attr : {"AXTitle", "AXDescription", "AXHelp"}) {
        if (!label.empty() && !plainWalk()) break;
        std::optional<std::u16string> t = axText(element, attr);
        if (!t || !label.empty()) continue;
        label = trimmedAll(*t);
    }
    return label;
}

// The value as reported: text cut to 120 characters, a number as text; never read for a secure field.
static std::optional<std::u16string> valueTextOf(const AxElement& element) {
    std::optional<plat::AxValue> v;
    if (plat::axCopyAttribute(element, "AXValue", v) != plat::AX_SUCCESS || !v) return std::nullopt;
    if (v->kind == plat::AxValue::Kind::text) return firstCharacters(v->text, 120);
    if (v->kind == plat::AxValue::Kind::number) return toUtf16(numberText(v->number));
    if (v->kind == plat::AxValue::Kind::boolean) return v->boolean ? u"1" : u"0";
    return std::nullopt;
}

static bool visitOnce(WalkState& s, const AxElement& element) {
    std::vector<AxElement>& bucket = s.visited[element.hash()];
    for (const AxElement& seen : bucket) {
        if (seen == element) return false;
    }
    bucket.push_back(element);
    return true;
}

// The application stopped answering or went away: what is left of the tree cannot be read.
static bool lostTarget(int code) {
    return didNotAnswer(code) || code == plat::AX_ERROR_INVALID_ELEMENT;
}

static void endEarly(WalkState& s) {
    s.partial = true;
    s.unfinished = true;
}

void walk(WalkState& s, const AxElement& element, int64_t depth, const std::string& path) {
    if (s.partial) return;
    if (!visitOnce(s, element)) return;
    s.visitedCount += 1;
    if (s.visitedCount > ELEMENT_CAP) {
        s.partial = true;
        return;
    }
    if (elapsedMs(s.start) > s.budget || stopRequested != 0) {
        endEarly(s);
        return;
    }
    std::u16string role = axText(element, "AXRole").value_or(u"");
    if (lostTarget(lastAxCode)) {
        endEarly(s);
        return;
    }
    bool firstWeb = false;
    if (role == u"AXWebArea") {
        s.web = true;
        firstWeb = !s.webSeen;
        s.webSeen = true;
    }
    // Each read is a round trip to the application: only what decides whether the element is
    // reported, and what a kept element shows, is read.
    bool all = plainWalk();
    bool nodeRole = isNodeRole(role);
    bool onPage = s.matched >= s.offset && static_cast<int64_t>(s.items.size()) < s.limit;
    std::optional<Rect> frame;
    if (nodeRole || all) frame = axFrame(element);
    bool sized = frame && std::fabs(frame->width) >= 2.0 && std::fabs(frame->height) >= 2.0;
    bool text = role == u"AXStaticText";
    std::u16string subrole;
    std::u16string label;
    std::optional<std::u16string> value;
    if (all || (nodeRole && sized && (onPage || text))) {
        subrole = axText(element, "AXSubrole").value_or(u"");
        label = labelOf(element);
        // Text with a label is reported whatever its value; its value is needed only on the page.
        bool needValue = all || onPage || label.empty();
        if (needValue && role != u"AXSecureTextField" && subrole != u"AXSecureTextField") value = valueTextOf(element);
    }

    bool reportable = nodeRole && sized && (!text || !label.empty() || (value && !value->empty()));
    if (reportable) {
        if (onPage) {
            Json node{{"role", toUtf8(role)},
                      {"x", roundHalfAway(frame->x)},
                      {"y", roundHalfAway(frame->y)},
                      {"w", roundHalfAway(std::fabs(frame->width))},
                      {"h", roundHalfAway(std::fabs(frame->height))},
                      {"path", path}};
            if (!subrole.empty()) node["subrole"] = toUtf8(subrole);
            if (!label.empty()) node["name"] = toUtf8(firstCharacters(label, 120));
            if (value && !value->empty()) node["value"] = toUtf8(*value);
            if (boolAttr(element, "AXEnabled") == false) node["enabled"] = false;
            if (boolAttr(element, "AXFocused") == true) node["focused"] = true;
            s.items.push_back(std::move(node));
        }
        s.matched += 1;
    }
    if (role == u"AXMenuBar" || role == u"AXApplication") return;
    // A web area is ready once loaded (not busy) and holding its content.
    bool loaded = !firstWeb || boolAttr(element, "AXLoaded") != false;
    std::vector<AxElement> children = kids(element);
    if (lostTarget(lastAxCode)) {
        endEarly(s);
        return;
    }
    if (firstWeb) s.webReady = loaded && !children.empty();
    if (depth >= s.maxDepth) {
        if (!children.empty()) s.belowDepth = true;
        return;
    }
    for (size_t i = 0; i < children.size(); ++i) {
        std::string childPath = path.empty() ? std::to_string(i) : path + "." + std::to_string(i);
        walk(s, children[i], depth + 1, childPath);
    }
}

WakeOutcome wakeStep(const AxElement& app, bool chromium, int64_t depth) {
    WakeOutcome out;
    bool wanted = chromium || boolArg("wake");
    if (!wanted || depth < WAKE_MIN_DEPTH) return out;
    out.ran = true;
    if (boolAttr(app, "AXEnhancedUserInterface") == true) return out;
    plat::axSetBoolAttribute(app, "AXEnhancedUserInterface", true);
    out.woke = true;
    return out;
}

static WalkState freshWalk(int64_t offset, int64_t limit, double budget, int64_t maxDepth) {
    WalkState s;
    s.start = std::chrono::steady_clock::now();
    s.budget = budget;
    s.offset = offset;
    s.limit = limit;
    s.maxDepth = maxDepth;
    return s;
}

// The page of a woken browser is built after the web area appears: walk again until it is loaded
// and has content, not merely present.
static bool pageReady(const WalkState& s) { return s.web && s.webReady; }

void repeatWalk(const WakeOutcome& wake, int64_t offset, const AxElement& window, WalkState& state) {
    if (!wake.ran || offset != 0 || pageReady(state) || (state.unfinished && !state.webSeen)) return;
    for (int round = 0; round < 4; ++round) {
        if (stopRequested != 0) break;
        plat::sleepUninterrupted(0.75);
        state = freshWalk(0, state.limit, state.budget, state.maxDepth);
        walk(state, window, 0, "");
        if (pageReady(state)) break;
    }
}

static std::optional<AxElement> chooseWindow(const AxElement& app, bool& unanswered) {
    std::optional<AxElement> focused = axElement(app, "AXFocusedWindow");
    unanswered = didNotAnswer(lastAxCode);
    if (auto w = realWindow(focused, app)) return w;
    if (auto w = realWindow(axElement(app, "AXMainWindow"), app)) return w;
    std::optional<plat::AxValue> list;
    int code = plat::axCopyAttribute(app, "AXWindows", list);
    unanswered = unanswered || didNotAnswer(code);
    if (code == plat::AX_SUCCESS && list && list->kind == plat::AxValue::Kind::elements) {
        for (const AxElement& candidate : list->elements) {
            if (auto w = realWindow(candidate, app)) return w;
        }
    }
    return std::nullopt;
}

Json runAxtree() {
    requireAxTrust();
    std::optional<plat::RunningApp> running = applicationToRead();
    AxElement app = openApplication(running->pid, 1.0f);
    bool chromium = isChromiumApp(*running);
    int64_t depth = std::clamp<int64_t>(intArg("depth", 25), 1, 40);
    WakeOutcome wake = wakeStep(app, chromium, depth);
    bool unanswered = false;
    std::optional<AxElement> window = chooseWindow(app, unanswered);
    if (!window && unanswered) fail("no-window", running->name.value_or("that app") + " did not answer");
    if (!window) fail("no-window", running->name.value_or("that app") + " has no window to read");

    int64_t limit = std::clamp<int64_t>(intArg("limit", 150), 1, 400);
    int64_t offset = std::max<int64_t>(intArg("offset", 0), 0);
    double budget = static_cast<double>(std::clamp<int64_t>(intArg("ms", 3000), 200, 8000));
    WalkState state = freshWalk(offset, limit, budget, depth);
    walk(state, *window, 0, "");
    repeatWalk(wake, offset, *window, state);

    // A page that is there but not yet loaded or filled is not the whole window.
    if (state.webSeen && !state.webReady) state.unfinished = true;
    bool partial = state.partial || state.belowDepth || (state.webSeen && !state.webReady);
    int64_t count = static_cast<int64_t>(state.items.size());
    // A walk cut short may have missed reportable elements beyond this page.
    bool more = offset + count < state.matched || state.unfinished;
    return Json{{"ok", true},
                {"app", running->name.value_or("")},
                {"pid", running->pid},
                {"window", axString(*window, "AXTitle").value_or("")},
                {"web", state.web},
                {"items", std::move(state.items)},
                {"offset", offset},
                {"kept", state.matched},
                {"visited", state.visitedCount},
                {"partial", partial},
                {"more", more},
                {"woke", wake.woke}};
}

void opAxtree() { succeed(runAxtree()); }
