// Event synthesis: posting core, dry-run accounting, layout lookup, keyboard and mouse events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"

// ---- posting core ----
void post(const std::optional<Event>& event, std::optional<int32_t> pid = std::nullopt);
void requirePosting();
// Ends the run when the desktop went away or stopped answering (failure), or a stop request cut
// a wait for it short (the stop path); returns when it is fine.
void checkDesktop();
std::optional<int32_t> targetPid();
Json dryReport();
// Rounds halves away from zero, as every reported coordinate does.
int64_t roundHalfAway(double v);

// ---- event factories ----
// Keyboard event for a macOS virtual key code; a modifier key (54..63) gives a flags-changed event.
std::optional<Event> key(uint16_t code, bool down, uint64_t flags);
// Mouse event carrying mouseFlags; click state set only when above 0.
std::optional<Event> mouse(int type, Point p, int button, int64_t clickState = 0);

// ---- key bookkeeping ----
void keyDown(uint16_t code, uint64_t flags, std::optional<int32_t> pid);
void keyUp(uint16_t code, uint64_t flags, std::optional<int32_t> pid);
void releaseAll();
// Stop-aware wait in slices of at most 10 ms. In a namespace of ours, apart from POSIX pause().
namespace sornel {
void pause(double ms);
}

// ---- layout lookup ----
std::optional<uint16_t> keycodeForChar(const std::string& text);
[[noreturn]] void opKeycode();

// ---- text helpers (ICU) ----
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view u16);
std::u16string lowerCase(std::u16string_view s);
// NSCharacterSet whitespaceAndNewlineCharacterSet: Unicode general category Z*, tab, and the line
// and paragraph breaks U+000A..U+000D, U+0085.
bool isUnicodeWhitespace(char32_t c);
bool canonicallyEqual(std::u16string_view a, std::u16string_view b);
// User-perceived characters (extended grapheme clusters), as views into text.
std::vector<std::u16string_view> graphemeClusters(std::u16string_view text);

// ---- keyboard operations ----
// Presses code once with the modifiers named in flags held around it.
void pressChord(uint16_t code, uint64_t flags, std::optional<int32_t> pid);
// Types text one user-perceived character at a time; returns the number of characters typed.
int64_t typeText(const std::string& text, std::optional<int32_t> pid);
// Presses the modifiers of mouseFlags for a mouse operation; returns what it pressed.
std::vector<Modifier> modsDown();
void modsUp(const std::vector<Modifier>& pressed);
// Operation bodies return their success result (dry-run report merged where it belongs); the
// op* wrappers write it and exit.
Json runType();
Json runKey();
Json runHold();
[[noreturn]] void opType();
[[noreturn]] void opKey();
[[noreturn]] void opHold();

// ---- mouse operations ----
enum class Button { left, right, middle };
struct MouseTypes {
    int down = 0;
    int up = 0;
    int drag = 0;
    int btn = 0;
};
Button buttonArg();
MouseTypes mouseTypes(Button b);
// Scroll-wheel event in line units: wheel1 vertical, wheel2 horizontal; carries mouseFlags.
std::optional<Event> scrollWheel(int32_t dy, int32_t dx);
Json runCursor();
Json runMove();
Json runClick();
Json runDownUp(bool down);
Json runDrag();
Json runScroll();
[[noreturn]] void opCursor();
[[noreturn]] void opMove();
[[noreturn]] void opClick();
[[noreturn]] void opDownUp();
[[noreturn]] void opDrag();
[[noreturn]] void opScroll();

// ---- drag paths ----
struct PathPoint {
    Point p;
    double dt = 0;                // ms to wait before this point's event
    std::optional<double> pr;     // pressure 0..1
};
// Accepted points of a "points" argument; malformed entries are dropped.
std::vector<PathPoint> parsePathPoints(const Json& points);
// The first limit the path breaks, as its error message.
std::optional<std::string> pathProblem(const std::vector<PathPoint>& points);
Json runDragPath();
[[noreturn]] void opDragPath();
