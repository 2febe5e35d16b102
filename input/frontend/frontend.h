// Command front end: process-wide state, argument object and accessors, result line, stop, exit.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

// The logic speaks the platform layer's event vocabulary unqualified. It never includes Apple's
// headers, whose global Point and event kinds these would clash with.
using plat::Event;
using plat::Point;
using enum plat::EventType;

// Result and argument objects keep their keys in insertion order: results are written unsorted.
using Json = nlohmann::ordered_json;

struct DownKey {
    uint16_t code = 0;
    std::optional<int32_t> pid;
};

struct HeldButton {
    int up = 0;   // event type that releases it
    int btn = 0;  // mouse button number
};

struct Modifier {
    uint64_t flag = 0;
    uint16_t code = 0;
};

// ---- process-wide state, created by startUp in this order ----
extern std::string HELPER_VERSION;
extern volatile std::sig_atomic_t stopRequested;
extern bool DRY;
extern std::map<std::string, int64_t> dryCount;
extern std::vector<std::vector<int64_t>> dryPath;
extern std::chrono::steady_clock::time_point dryStart;
extern std::vector<std::string> argv;
extern std::string op;
extern Json args;
extern std::vector<std::string> CHROMIUM_BUNDLES;
extern int WAKE_MIN_DEPTH;
extern void* eventSource;
extern std::vector<DownKey> downKeys;
extern std::optional<HeldButton> downButton;
extern bool postedAny;
extern uint64_t MOUSE_MOD_MASK;
extern uint64_t mouseFlags;
extern uint64_t FLAG_SHIFT;
extern uint64_t FLAG_CONTROL;
extern uint64_t FLAG_OPTION;
extern uint64_t FLAG_COMMAND;
extern std::vector<Modifier> MODIFIERS;
// The stop path is under way: its releases are posted whatever the desktop answers.
extern bool stopping;
extern const char* const SORNEL_INPUT_SOURCE_SHA;

// ---- start-up and dispatch ----
// Runs the whole program: start-up, one operation, one result line, exit. Never returns.
[[noreturn]] void sornelInputMain(int argc, char** argvIn);
// Start-up steps up to and including the stop check; exits on a usage error.
void startUp(int argc, char** argvIn);
// Parses argument text into the argument object; anything but a JSON object gives an empty one.
Json readArgs(std::string_view text);

// ---- accessors ----
// A JSON number, or a boolean read as 1 or 0, as every numeric argument is read.
std::optional<double> jsonNumber(const Json& v);
std::optional<double> num(const std::string& key);
// The integer accessor (named `int` in the operation descriptions; `int` is reserved in C++).
int64_t intArg(const std::string& key, int64_t def);
std::string str(const std::string& key);
bool boolArg(const std::string& key);
Point needPoint(const std::string& xKey = "x", const std::string& yKey = "y");

// ---- results and exit ----
// Writes the result as one compact JSON line on standard output.
void emit(const Json& result);
[[noreturn]] void fail(const std::string& code, const std::string& message);
// Success path: emit, settle, exit 0. A run whose desktop went silent or away fails instead (a
// stop that cut a wait for it short stops it), unless reportsDesktop: the result tells of it.
[[noreturn]] void succeed(const Json& result, bool reportsDesktop = false);
// Result merged with the dry-run report; the result's own keys win.
Json withDryReport(Json result);
[[noreturn]] void exitRun(int status);

// ---- stop ----
void installStopHandler();
// Readable once a stop was requested (-1 if it could not be made): for waits on descriptors.
int stopWakeFd();
void checkStop();
[[noreturn]] void stopNow();
void settleBeforeExit();
// Sleeps; returns early when a signal arrives.
void sleepMicros(int64_t micros);

// ---- diagnostics ----
const char* archName();
[[noreturn]] void opVersion();
[[noreturn]] void opEcho();
[[noreturn]] void opStatus();
[[noreturn]] void opSelfcheck();

