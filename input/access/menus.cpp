// "axmenus" lists an application's menu bar and menu items; "axpress" presses one item by its
// title path.
#include <algorithm>

#include "access/access.h"
#include "events/events.h"

namespace {

// State shared by one listing across all the menus of the bar: items keeps growing from menu to
// menu, so limit and budget (in milliseconds, counted from start) bound the listing as a whole and
// not each menu.
struct MenuListing {
    Json items = Json::array();
    bool partial = false;
    int64_t limit = 0;
    double budget = 0;
    std::chrono::steady_clock::time_point start;
};

// The first child whose role reads as exactly "AXMenu".
std::optional<AxElement> submenuOf(const AxElement& element) {
    for (AxElement& child : kids(element)) {
        if (axText(child, "AXRole") == u"AXMenu") return std::move(child);
    }
    return std::nullopt;
}

// A missing title and one of white space alone both come out empty, which the callers take as an
// entry without a name.
std::u16string titleOf(const AxElement& element) {
    return trimmedAll(axText(element, "AXTitle").value_or(u""));
}

// An absent frame gives an empty object, so the "frame" key is present for each listed menu either
// way.
Json frameObject(const std::optional<Rect>& frame) {
    if (!frame) return Json::object();
    return Json{{"x", roundHalfAway(frame->x)},
                {"y", roundHalfAway(frame->y)},
                {"w", roundHalfAway(frame->width)},
                {"h", roundHalfAway(frame->height)}};
}

// Depth first: an item is listed before the contents of its submenu. The path holds the titles
// down to this menu, and level is 1 for a menu hanging directly from the bar.
void menuWalk(MenuListing& m, const AxElement& menu, const Json& path, int level) {
    for (const AxElement& c : kids(menu)) {
        // Tested before each child. Once partial is set, the callers up the recursion stop at
        // their next child too, and later menus stop at their first. With a limit of 1500, a
        // listing of exactly 1500 items turns partial only if another child follows.
        if (m.partial || static_cast<int64_t>(m.items.size()) >= m.limit ||
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m.start).count() > m.budget ||
            stopRequested != 0) {
            m.partial = true;
            return;
        }
        std::u16string title = titleOf(c);
        std::optional<AxElement> sub = submenuOf(c);
        // A copy for each child, so that the title added below does not leak into the paths of its
        // siblings.
        Json childPath = path;
        if (!title.empty()) {
            childPath.push_back(toUtf8(title));
            Json item{{"path", childPath}};
            // The character wins over the virtual key, and a glyph is given only without a
            // character. A virtual key and a glyph may appear together.
            std::u16string ch = axText(c, "AXMenuItemCmdChar").value_or(u"");
            if (!ch.empty()) {
                item["key"] = toUtf8(ch);
            } else if (std::optional<int64_t> vk = intAttr(c, "AXMenuItemCmdVirtualKey")) {
                item["vk"] = *vk;
            }
            std::optional<int64_t> glyph = intAttr(c, "AXMenuItemCmdGlyph");
            if (glyph && *glyph != 0 && ch.empty()) item["glyph"] = *glyph;
            // Modifiers mean something only beside a shortcut, so they are read only then; a
            // missing attribute counts as 0.
            if (item.contains("key") || item.contains("vk") || item.contains("glyph")) {
                item["mods"] = intAttr(c, "AXMenuItemCmdModifiers").value_or(0);
            }
            // Only an explicit false is reported. An absent attribute equals neither true nor
            // false, and the item is then listed without the key.
            if (boolAttr(c, "AXEnabled") == false) item["enabled"] = false;
            if (sub) item["submenu"] = true;
            m.items.push_back(std::move(item));
        }
        // Items at level 3 are listed but not entered, so the longest path has four titles: the
        // menu's and three below it. Such an item still shows "submenu", and stopping here does
        // not set partial. Untitled items are not entered, as no path could name their contents.
        if (sub && level != 3 && !title.empty()) menuWalk(m, *sub, childPath, level + 1);
    }
}

}  // namespace

Json runAxmenus() {
    requireAxTrust();
    std::optional<plat::RunningApp> running = applicationToRead();
    AxElement app = openApplication(running->pid, 1.0f);
    std::optional<AxElement> menuBar = axElement(app, "AXMenuBar");
    // lastAxCode still belongs to the menu bar read here. Another reader called in between would
    // overwrite it and mix up an application that did not answer with one that has no menu bar.
    if (!menuBar && didNotAnswer(lastAxCode)) fail("no-menu", running->name.value_or("that app") + " did not answer");
    if (!menuBar) fail("no-menu", running->name.value_or("that app") + " has no menu bar to read");

    MenuListing m;
    m.limit = std::clamp<int64_t>(intArg("limit", 1500), 1, 3000);
    m.budget = static_cast<double>(std::clamp<int64_t>(intArg("ms", 4000), 200, 10000));
    m.start = std::chrono::steady_clock::now();
    Json menus = Json::array();
    // This loop goes on after the listing turned partial: menuWalk then returns at once, but the
    // remaining menu titles and frames are still reported.
    for (const AxElement& child : kids(*menuBar)) {
        std::u16string title = titleOf(child);
        std::optional<Rect> frame = axFrame(child);
        if (title.empty()) continue;
        menus.push_back(Json{{"title", toUtf8(title)}, {"frame", frameObject(frame)}});
        if (std::optional<AxElement> sub = submenuOf(child)) menuWalk(m, *sub, Json::array({toUtf8(title)}), 1);
    }
    std::string version;
    if (running->bundlePath) version = plat::bundleShortVersion(*running->bundlePath).value_or("");
    return Json{{"ok", true},
                {"app", running->name.value_or("")},
                {"bundleId", running->bundleId.value_or("")},
                {"version", version},
                {"pid", running->pid},
                {"menus", std::move(menus)},
                {"items", std::move(m.items)},
                {"partial", m.partial}};
}

// The form in which axpress compares titles: the one-character ellipsis and three dots are equal,
// and so are upper and lower case. "Save As" followed by U+2026 and " save as..." both become
// "save as...".
std::u16string normalizedTitle(std::u16string_view text) {
    std::u16string expanded;
    for (char16_t c : text) {
        if (c == u'\u2026') {
            expanded += u"...";
        } else {
            expanded += c;
        }
    }
    return trimmedBlanks(lowerCase(expanded));
}

Json runAxpress() {
    requirePosting();
    requireAxTrust();
    // A pid that names no application must not fall back to whatever is in front.
    std::optional<int32_t> pid = requiredTargetPid("not-running", "no app to press in");
    // Reached without a pid only if the request had no "pid" at all, since requiredTargetPid ends
    // the run for one that names no running application.
    if (!pid) {
        std::optional<plat::RunningApp> front = plat::frontmostApplication();
        if (!front) fail("not-running", "no app to press in");
        pid = front->pid;
    }
    std::vector<std::u16string> path;
    if (auto it = args.find("path"); it != args.end() && it->is_array()) {
        for (const Json& entry : *it) {
            // Dropping an entry would press a different item than the one named.
            if (!entry.is_string()) fail("bad-args", "axpress needs a menu path of titles (strings only)");
            path.push_back(trimmedBlanks(toUtf16(entry.get<std::string>())));
        }
    }
    // A "path" that is missing or not an array leaves the vector empty and fails here as well. The
    // first title names a menu in the bar, so pressing an item takes at least one more.
    if (path.size() < 2) {
        fail("bad-args", "axpress needs a menu path of at least two titles, e.g. [\"Select\", \"Subject\"]");
    }
    Json pressed = Json::array();
    for (const std::u16string& t : path) pressed.push_back(toUtf8(t));

    AxElement app = openApplication(*pid, 2.0f);
    std::optional<AxElement> menuBar = axElement(app, "AXMenuBar");
    if (!menuBar && didNotAnswer(lastAxCode)) fail("no-menu", "that app did not answer");
    if (!menuBar) fail("no-menu", "that app has no menu bar");
    AxElement current = *menuBar;
    // Each round finds one title among the children of the element found before it. The first
    // round searches the bar itself; later ones first step through the AXMenu child that holds the
    // items, or search the element's own children if it has none.
    for (size_t i = 0; i < path.size(); ++i) {
        std::vector<AxElement> candidates = kids(current);
        if (i > 0) {
            auto menu = std::find_if(candidates.begin(), candidates.end(),
                                     [](const AxElement& c) { return axText(c, "AXRole") == u"AXMenu"; });
            if (menu != candidates.end()) candidates = kids(AxElement(*menu));
        }
        std::u16string want = normalizedTitle(path[i]);
        std::optional<AxElement> found;
        for (AxElement& c : candidates) {
            // Among siblings with equal normalized titles the first one is taken.
            if (normalizedTitle(axText(c, "AXTitle").value_or(u"")) == want) {
                found = std::move(c);
                break;
            }
        }
        if (!found) {
            std::string under;
            for (size_t j = 0; j < i; ++j) under += (j > 0 ? " > " : "") + toUtf8(path[j]);
            fail("no-item", "no menu item \"" + toUtf8(path[i]) + "\" under " + under);
        }
        current = std::move(*found);
    }
    // A dry run stops only here, after the whole path was resolved, so it reports a missing item
    // just as a real press would.
    if (DRY) return Json{{"ok", true}, {"pressed", pressed}, {"dry", true}};
    int result = plat::axPerformAction(current, "AXPress");
    if (result != plat::AX_SUCCESS) {
        fail("failed", "the menu item would not press (AX error " + std::to_string(result) + ")");
    }
    return Json{{"ok", true}, {"pressed", pressed}};
}

void opAxmenus() { succeed(runAxmenus()); }
void opAxpress() { succeed(runAxpress()); }
