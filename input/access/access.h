// Accessibility: failure-tolerant readers of other applications' user interfaces, the tree
// snapshot with its wake and rest for Chromium-based browsers, the focused control and menus.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"

using plat::AxElement;

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

extern const std::vector<std::string> NODE_ROLES;

// ---- readers: every platform failure is an absent result ----
std::optional<AxElement> axElement(const AxElement& element, std::string_view attribute);
// Text as UTF-8 (for results); axText keeps the platform's UTF-16 units.
std::optional<std::string> axString(const AxElement& element, std::string_view attribute);
std::optional<std::u16string> axText(const AxElement& element, std::string_view attribute);
std::optional<bool> boolAttr(const AxElement& element, std::string_view attribute);
std::optional<int64_t> intAttr(const AxElement& element, std::string_view attribute);
std::vector<AxElement> kids(const AxElement& element);
std::optional<Rect> axFrame(const AxElement& element);
std::optional<AxElement> realWindow(const std::optional<AxElement>& candidate, const AxElement& app);
// FNV-1a, 32 bits, over UTF-16 code units.
uint32_t fnv1a(std::u16string_view text);

// ---- shared steps of the operations ----
// Fails the run with "not-trusted" unless this process may use the accessibility interface.
void requireAxTrust();
// The application element of pid, with the messaging timeout set when one is given.
AxElement openApplication(int32_t pid, std::optional<float> timeoutSeconds);
// The running application named by "pid", else the frontmost one; fails "not-running" ("no app to
// read") when there is none. Never absent on return.
std::optional<plat::RunningApp> applicationToRead();
bool isChromiumBundle(const std::string& bundleId);
// A Chromium-family browser by its bundle identifier, or on desktops without bundles by the file
// name of its executable.
bool isChromiumApp(const plat::RunningApp& app);
// The result code of the most recent attribute read by the readers above.
extern int lastAxCode;
// The application did not answer a request within its messaging timeout (or is gone).
bool didNotAnswer(int code);
// For an operation that acts: the pid named by "pid", failing with code and error when "pid" is
// present but names no running application; absent when there is no "pid" at all.
std::optional<int32_t> requiredTargetPid(const char* code, const std::string& error);
// Trimmed of white space and line breaks at both ends (the platform's whitespace set).
std::u16string trimmedAll(std::u16string_view text);
// Trimmed of spaces and tabs only.
std::u16string trimmedBlanks(std::u16string_view text);
// The first n user-perceived characters.
std::u16string firstCharacters(std::u16string_view text, size_t n);

// ---- tree snapshot ----
struct WalkState {
    bool partial = false;
    std::unordered_map<uint64_t, std::vector<AxElement>> visited;
    int64_t visitedCount = 0;
    std::chrono::steady_clock::time_point start;
    double budget = 0;
    bool web = false;
    int64_t matched = 0;
    int64_t offset = 0;
    int64_t limit = 0;
    int64_t maxDepth = 0;
    Json items = Json::array();
    // Elements left out below the depth bound; the walk goes on, but the result is partial.
    bool belowDepth = false;
    // The walk ended early for a reason a later call may not meet (time, a stop request, an
    // application that did not answer or went away): elements beyond those met may exist.
    bool unfinished = false;
    // The first web area: whether it was loaded and had content when walked.
    bool webSeen = false;
    bool webReady = false;
};
void walk(WalkState& state, const AxElement& element, int64_t depth, const std::string& path);

struct WakeOutcome {
    bool woke = false;
    bool ran = false;
};
WakeOutcome wakeStep(const AxElement& app, bool chromium, int64_t depth);
void repeatWalk(const WakeOutcome& wake, int64_t offset, const AxElement& window, WalkState& state);

// ---- menus ----
std::u16string normalizedTitle(std::u16string_view text);

// Operation bodies return their success result; the op* wrappers write it and exit.
Json runAxtree();
Json runAxfocus();
Json runAxrest();
Json runAxmenus();
Json runAxpress();
[[noreturn]] void opAxtree();
[[noreturn]] void opAxfocus();
[[noreturn]] void opAxrest();
[[noreturn]] void opAxmenus();
[[noreturn]] void opAxpress();
