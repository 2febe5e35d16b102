// Event synthesis: posting core, dry-run accounting, layout lookup, keyboard and mouse events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frontend/frontend.h"
#include "platform/platform.h"

// ---- posting core ----
void post(const std::optional<Event>& event, std::optional<int32_t> pid = std::nullopt);
void requirePosting();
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
// Stop-aware wait in slices of at most 10 ms.
void pause(double ms);

// ---- layout lookup ----
std::optional<uint16_t> keycodeForChar(const std::string& text);
[[noreturn]] void opKeycode();

// ---- text helpers (ICU) ----
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view u16);
std::u16string lowerCase(std::u16string_view s);
bool canonicallyEqual(std::u16string_view a, std::u16string_view b);
