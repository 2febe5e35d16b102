// sornel-sim: process-wide state and the functions of the bridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim_platform.h"

using json = nlohmann::json;

// ---- Start-up (startup.cpp) ----

extern const char* const SIM_VERSION;             // "1.0.0"
extern const char* const DEFAULT_DEVELOPER_DIR;   // under the frameworks root
extern const char* const CORESIMULATOR_PATH;      // under the frameworks root
extern const char* const SIMULATORKIT_CANDIDATES[2];  // relative to the developer directory

extern simp::Queue* gOut;    // "sornel.sim.out": every record is written here
extern simp::Queue* gHidQ;   // "sornel.sim.hid": every command runs here
extern simp::Queue* gFrameQ; // "sornel.sim.frame": the frame timer fires here
extern simp::Obj gDevice;
extern bool gUseDtu;
extern void* gHid;  // the open input client, null when no transport opened
extern void* gDtu;

// The Indigo message builders of SimulatorKit; each returns a new malloc'ed message or null.
using MouseFn = void* (*)(const double* point, const double* point2, uint32_t target, uint32_t kind,
                          uint32_t edge, double width, double height);
using ButtonFn = void* (*)(uint32_t code, uint32_t state, uint32_t target);
using KeyFn = void* (*)(int32_t usage, uint32_t state);
extern MouseFn mouseFn;
extern ButtonFn buttonFn;
extern KeyFn keyFn;

// stringByStandardizingPath: "." and empty components go, ".." removes its parent in an absolute
// path; a trailing slash goes.
std::string standardizePath(const std::string& path);
// stringByAppendingPathComponent
std::string joinPath(const std::string& dir, const std::string& rest);
// compare:options:NSNumericSearch: runs of digits compare by value. Negative, 0 or positive.
int compareNumeric(std::string_view a, std::string_view b);
bool coreSimulatorShipsDtu();
// Steps 5 to 8 of attaching: loads the frameworks, takes the builders, finds the device. Returns
// "" on success, else the message to report.
std::string attach(const std::string& udid, const std::string& developerDir);
// The whole program; returns only for the usage error and "version" (their exit status).
int runBridge(int argc, char** argv);
json readyEvent(bool hid, const std::string& hidError);

// ---- Record stream (records.cpp) ----

extern FILE* gStdout;  // standard output; tests point it at another file (written by its descriptor)
// Exit status when a record cannot be written: the reader went away.
constexpr int EXIT_OUTPUT_LOST = 3;
void write16be(uint8_t* at, uint16_t v);
void write32be(uint8_t* at, uint32_t v);
void recordHeader(uint8_t out[5], char type, size_t payloadLength);
void frameHeader(uint8_t out[8], uint32_t width, uint32_t height, uint32_t seq);
void writeRecord(char type, const uint8_t* payload, size_t length);
void emit(const json& event);
// An event object already written as compact JSON text.
void emitText(const std::string& text);
void fail(const std::string& message);
// Waits until the descriptor can be read (POLLIN) or written (POLLOUT): standard input and output
// may be non-blocking, where "nothing yet" is EAGAIN and not an ending. false when it never can.
bool waitForFd(int fd, short events);

// ---- Ending a run (stop.cpp) ----

// Set once a stop signal came: no record starts after the one being written, no command starts,
// and a "text" ends at its next character.
extern std::atomic<bool> gStopping;
// SIGTERM, SIGINT, SIGHUP: the record being written is finished, nothing more is written, queued
// commands are dropped, a touch still down is lifted and the digitizer connection closed; then the
// process ends as killed by that signal.
void stopOnSignal(int signo);
// Standard input ended: every event the commands caused (a send's late error included) is written,
// then the run ends with status 0 between two records.
[[noreturn]] void endAtEndOfInput();

// ---- Frames (frames.cpp) ----

// Written by commands on gHidQ and read by the frame tick on gFrameQ without a lock: atomics, so
// each is a single word-sized load or store.
extern std::atomic<double> gFps;
extern std::atomic<double> gScale;
extern std::atomic<double> gQuality;
extern simp::Timer* gTimer;
extern simp::Obj gDescriptor;
extern uint64_t gNativeW, gNativeH;
extern std::atomic<bool> gForce;
extern uint32_t gLastSeed;
// The surface the last frame was attempted from: a replaced surface restarts its seed, so the seed
// alone cannot tell that the screen changed.
extern uint32_t gLastSurface;
// Largest frame side the JPEG format takes.
constexpr uint32_t MAX_FRAME_SIDE = 65500;
extern uint32_t gSeq;

struct TimerPeriod {
    uint64_t interval;
    uint64_t leeway;
};
TimerPeriod timerPeriod(double fps);
// Scaled size of one side: lround, 0 becomes 1.
uint32_t scaledSide(uint64_t native, double scale);
void startTimer();
void captureFrame();

// ---- Commands (commands.cpp) ----

// A touch down that no "up" followed yet, and where it was; lifted there when the run is stopped.
extern bool gContactDown;
extern double gContactX, gContactY;
extern uint32_t gContactEdge;
// On the command queue: lifts a touch still down and closes the digitizer connection.
void releaseInput();

double clampTo(double v, double lower, double upper);
// Field readers: numbers, booleans and strings as the command table describes.
double numField(const json& cmd, const char* key, double fallback = 0);
int32_t int32Field(const json& cmd, const char* key);
uint32_t uint32Field(const json& cmd, const char* key, uint32_t fallback = 0);
bool boolField(const json& cmd, const char* key);
std::string strField(const json& cmd, const char* key, const std::string& fallback);

struct KeyStroke {
    bool found;
    int32_t usage;
    bool shift;
};
KeyStroke usageForUnit(char16_t unit);
uint32_t buttonCode(const json& name);
uint32_t consumerUsageForButton(uint32_t code);
// A command line's "op" and "id" members exactly as sent, white space between tokens taken out.
struct CommandTexts {
    std::string op;
    std::string id;
    bool hasId = false;
};
// Of a command object built in code (texts null), the values are dumped instead.
std::string renderOp(const json& cmd, const CommandTexts* texts = nullptr);
// The members a command object keeps; a line's other members are checked but not kept.
extern const char* const COMMAND_FIELDS[];
extern const size_t COMMAND_FIELD_COUNT;

void key(int32_t usage, bool down);
void button(uint32_t code, bool down);
void pressKey(int32_t usage, bool shift);
void acknowledge(const std::string& op, const json& cmd, const CommandTexts* texts);
void handleCommand(const json& cmd, const CommandTexts* texts = nullptr);

// ---- Reading command lines (command_reader.cpp) ----

// Longest line taken, newline not counted: a "text" this long already types for over four hours.
constexpr size_t MAX_COMMAND_LINE = 1u << 20;
// Most nesting levels in a line, the command object itself being the first.
constexpr int MAX_COMMAND_DEPTH = 256;
// One line including its newline; false at end of input (or a read error) with nothing read.
// A line longer than MAX_COMMAND_LINE is read to its end and dropped: *tooLong, line empty.
bool readLine(FILE* in, std::string* line, bool* tooLong);
// Checks a line and builds its command object: false when it is not one JSON object within the
// depth limit. Time and memory stay linear in the line.
bool parseCommand(std::string_view line, json* cmd, CommandTexts* texts);
// One line of input (without regard to its newline): parses, checks and runs it.
void commandLine(std::string_view line);
[[noreturn]] void readCommands();

// ---- Transports (transport.cpp; the unit tests bring a recording one) ----

// Key and button states as both transports carry them.
constexpr uint32_t PRESS_DOWN = 1;
constexpr uint32_t PRESS_UP = 2;
// Indigo touch kinds and digitizer event types.
constexpr uint32_t INDIGO_TOUCH_DOWN = 1;  // going down or moving
constexpr uint32_t INDIGO_TOUCH_UP = 2;
constexpr uint32_t DTU_TOUCH_FIRST = 0;
constexpr uint32_t DTU_TOUCH_MOVED = 1;
constexpr uint32_t DTU_TOUCH_LIFTED = 2;

bool openHid(std::string* message);
bool openDtu(std::string* message);
// The digitizer connection that opened has been reported invalid: input is lost from then on.
extern std::atomic<bool> gDtuGone;
// Emits "ready". A digitizer connection lost before it makes it say "hid":false; one lost after it
// is reported after it.
void emitReady(bool hid, const std::string& hidError);
// Indigo sends whose completion has not run yet; waits until none is left or the time is up.
bool waitForSends(uint64_t timeoutNs);
void sendIndigo(void* message);
void indigoTouch(double x, double y, uint32_t kind, uint32_t edge);
void dtuTouch(double x, double y, uint32_t eventType, uint32_t edge);
void dtuKey(int32_t usage, uint32_t state);
void dtuButton(uint32_t usage, uint32_t state);
bool orient(uint32_t value, std::string* message);

extern const char* const HID_CLIENT_CLASSES[2];  // tried in this order
extern const char* const DTU_FEATURE;            // the digitizer service, also in every message
extern const char* const WORKSPACE_SERVICE;      // "PurpleWorkspacePort"
constexpr size_t TOUCH_MESSAGE_SIZE = 320;
constexpr size_t ORIENT_MESSAGE_SIZE = 108;
// The touch message around a builder's message (at least 160 bytes, the point already written at
// offset 60), stamped with the given time.
void assembleTouch(uint8_t out[TOUCH_MESSAGE_SIZE], const uint8_t* built, uint64_t time);
void assembleOrientation(uint8_t out[ORIENT_MESSAGE_SIZE], uint32_t port, uint32_t value);
// The simulator XPC bridge functions, found by name at run time.
using EndpointCreateFn = simp::XObj (*)(uint32_t port, int, int);
using ConnectionFromEndpointFn = simp::XObj (*)(simp::XObj endpoint);
using EnableSim2HostFn = void (*)(simp::XObj connection);
// The envelope of every digitizer message; the caller releases both dictionaries.
simp::XObj dtuMessage(const char* messageType, simp::XObj payload, bool barrier);
void dtuSend(const char* messageType, simp::XObj payload);
