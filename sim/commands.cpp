// The command loop: one JSON object a line on standard input, each run on the command queue in
// input order, answered by events.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "bridge.h"
#include "utf16.h"

// The last contact sent, kept between touch commands: it tells a first touch from a move, and lets
// releaseInput lift the finger where it was left.
bool gContactDown = false;
double gContactX = 0, gContactY = 0;
uint32_t gContactEdge = 0;

// parseCommand drops every member not named here, so a command that reads a new field sees it as
// missing until the name is added.
const char* const COMMAND_FIELDS[] = {"op",   "id",    "fps",  "scale", "quality", "phase", "x",
                                      "y",    "edge",  "name", "usage", "shift",   "text",  "value"};
const size_t COMMAND_FIELD_COUNT = std::size(COMMAND_FIELDS);

namespace {

// A string counts even when it holds no number: an fps of "abc" reads as 0 and is then clamped to
// 1, where null or an array leaves the setting alone.
bool numberLike(const json& v) { return v.is_number() || v.is_boolean() || v.is_string(); }

// The pointer leads into cmd itself, so it must not outlive it; null means the member is missing,
// while a JSON null gives a pointer to a null value.
const json* member(const json& cmd, const char* key) {
    auto it = cmd.find(key);
    return it == cmd.end() ? nullptr : &*it;
}

// The number a string starts with, as doubleValue reads it: white space, sign, digits, fraction,
// exponent; 0 when it starts with none.
double leadingNumber(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v')) ++i;
    size_t start = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    // Digits on both sides of the point are counted together, so ".5" and "5." are numbers while
    // "-" and "." give 0.
    size_t digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is taken only if a digit follows it: "2e+" reads as 2, "2e+1" as 20.
        size_t e = i + 1;
        if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < n && s[e] >= '0' && s[e] <= '9') {
            while (e < n && s[e] >= '0' && s[e] <= '9') ++e;
            i = e;
        }
    }
    // strtod sees only the span scanned above, which keeps out forms it would accept by itself:
    // "0x10" gives 0 and "inf" never gets this far.
    return std::strtod(s.substr(start, i - start).c_str(), nullptr);
}

double asNumber(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return leadingNumber(v.get_ref<const std::string&>());
    return 0;
}

// Truncated toward zero and held inside the 64-bit range.
int64_t asInt64(double d) {
    if (std::isnan(d)) return 0;
    // The bound is 2 to the 63rd, one more than INT64_MAX, which a double cannot hold exactly.
    // Casting a value outside the range would be undefined, so both ends are caught first.
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// SimulatorKit's button codes, the consumer-page usages the digitizer takes for them, and the
// Indigo button target.
constexpr uint32_t BUTTON_HOME = 0;  // any name not below
constexpr uint32_t BUTTON_LOCK = 1;
constexpr uint32_t BUTTON_SIDE = 3000;
constexpr uint32_t BUTTON_SIRI = 4194306;
constexpr uint32_t CONSUMER_POWER = 48;
constexpr uint32_t CONSUMER_VOICE_COMMAND = 207;
constexpr uint32_t CONSUMER_MENU = 64;
constexpr uint32_t BUTTON_TARGET = 51;

// Each character is paired by index with the usage in the table below it, so the two must change
// together: '\n' is entry 12 and gives usage 40.
const char UNSHIFTED_CHARS[14] = {' ', '-', '=', '[', ']', '\\', ';', '\'', '`', ',', '.', '/', '\n', '\t'};
const int32_t unshiftedUsages[14] = {44, 45, 46, 47, 48, 49, 51, 52, 53, 54, 55, 56, 40, 43};
// These share their keys with unshifted characters and differ only by shift: '!' gives 30, the
// usage of '1', and '_' gives 45, that of '-'.
const char SHIFTED_CHARS[21] = {'!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_',
                                '+', '{', '}', '|', ':', '"', '~', '<', '>', '?'};
const int32_t shiftedUsages[21] = {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 45,
                                   46, 47, 48, 49, 51, 52, 53, 54, 55, 56};

constexpr int32_t LEFT_SHIFT = 225;

}  // namespace

double clampTo(double v, double lower, double upper) { return std::max(std::min(v, upper), lower); }

double numField(const json& cmd, const char* key, double fallback) {
    const json* v = member(cmd, key);
    return v && numberLike(*v) ? asNumber(*v) : fallback;
}

// Fractions are cut off and large values saturate: 4.9 gives 4 and 3000000000 gives 2147483647.
int32_t int32Field(const json& cmd, const char* key) {
    int64_t v = asInt64(numField(cmd, key));
    return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(v, INT32_MAX), INT32_MIN));
}

// Unlike int32Field this keeps the low 32 bits instead of saturating: 4294967297 gives 1 and -1
// gives 4294967295.
uint32_t uint32Field(const json& cmd, const char* key, uint32_t fallback) {
    const json* v = member(cmd, key);
    if (!v || !numberLike(*v)) return fallback;
    // Negative values wrap, as an unsigned conversion does.
    return static_cast<uint32_t>(static_cast<uint64_t>(asInt64(asNumber(*v))));
}

// In a string, white space, one sign and leading zeros are passed over and the next character
// decides: "007" and "true" are true, "0" and "no" are false. A missing member, null, array or
// object is false.
bool boolField(const json& cmd, const char* key) {
    const json* v = member(cmd, key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (!v->is_string()) return false;
    const std::string& s = v->get_ref<const std::string&>();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string strField(const json& cmd, const char* key, const std::string& fallback) {
    const json* v = member(cmd, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

// Takes one UTF-16 unit: 'C' gives usage 6 with shift. A character outside the basic plane arrives
// as two surrogates, neither of which is found, so it counts as two skipped.
KeyStroke usageForUnit(char16_t u) {
    // HID keyboard usages: a to z from 4, 1 to 9 from 30, then 0.
    constexpr int32_t USAGE_A = 4, USAGE_1 = 30, USAGE_0 = 39;
    if (u >= 'a' && u <= 'z') return {true, USAGE_A + (u - 'a'), false};
    if (u >= 'A' && u <= 'Z') return {true, USAGE_A + (u - 'A'), true};
    if (u >= '1' && u <= '9') return {true, USAGE_1 + (u - '1'), false};
    if (u == '0') return {true, USAGE_0, false};
    for (int i = 0; i < 14; ++i)
        if (u == static_cast<char16_t>(UNSHIFTED_CHARS[i])) return {true, unshiftedUsages[i], false};
    for (int i = 0; i < 21; ++i)
        if (u == static_cast<char16_t>(SHIFTED_CHARS[i])) return {true, shiftedUsages[i], true};
    return {false, 0, false};
}

// An unknown name is not an error; it presses home, as does a name that is not a string.
uint32_t buttonCode(const json& name) {
    if (!name.is_string()) return BUTTON_HOME;
    const std::string& n = name.get_ref<const std::string&>();
    if (n == "lock") return BUTTON_LOCK;
    if (n == "side") return BUTTON_SIDE;
    if (n == "siri") return BUTTON_SIRI;
    return BUTTON_HOME;
}

uint32_t consumerUsageForButton(uint32_t code) {
    if (code == BUTTON_LOCK || code == BUTTON_SIDE) return CONSUMER_POWER;
    if (code == BUTTON_SIRI) return CONSUMER_VOICE_COMMAND;
    return CONSUMER_MENU;
}

// A string op is taken from cmd, because parseCommand leaves texts->op empty for it. The dump
// replaces invalid UTF-8 rather than throwing on it.
std::string renderOp(const json& cmd, const CommandTexts* texts) {
    const json* op = member(cmd, "op");
    if (!op) return "(null)";
    if (op->is_string()) return op->get<std::string>();
    if (texts) return texts->op;  // as sent: the object holds no more than the op's type
    try {
        return op->dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception&) {
        return "(unprintable)";
    }
}

void key(int32_t usage, bool down) {
    uint32_t state = down ? PRESS_DOWN : PRESS_UP;
    if (gUseDtu) {
        dtuKey(usage, state);
        return;
    }
    if (void* m = keyFn ? keyFn(usage, state) : nullptr) sendIndigo(m);
}

// The code is passed as it is to Indigo but translated for the digitizer, where both lock and side
// become usage 48.
void button(uint32_t code, bool down) {
    uint32_t state = down ? PRESS_DOWN : PRESS_UP;
    if (gUseDtu) {
        dtuButton(consumerUsageForButton(code), state);
        return;
    }
    if (void* m = buttonFn ? buttonFn(code, state, BUTTON_TARGET) : nullptr) sendIndigo(m);
}

// Shift goes down before the key and comes up after it, so the whole stroke falls inside it. The
// two sleeps block the caller for about 16 ms a stroke, so 100 characters hold the command queue
// for 1.6 seconds or more.
void pressKey(int32_t usage, bool shift) {
    if (shift) key(LEFT_SHIFT, true);
    key(usage, true);
    simp::sleepMs(8);
    key(usage, false);
    if (shift) key(LEFT_SHIFT, false);
    simp::sleepMs(8);
}

// Without an id no acknowledgement is sent. With texts the id must come from there, since
// parseCommand keeps an id such as [1,2] in cmd only as an empty array.
void acknowledge(const std::string& op, const json& cmd, const CommandTexts* texts) {
    if (texts) {
        // The id goes back as the very text that came in: a number no double can hold stays whole.
        if (texts->hasId)
            emitText("{\"ev\":\"ack\",\"op\":" + json(op).dump(-1, ' ', false, json::error_handler_t::replace) +
                     ",\"id\":" + texts->id + "}");
        return;
    }
    if (const json* id = member(cmd, "id")) emit(json{{"ev", "ack"}, {"op", op}, {"id", *id}});
}

namespace {

void touchAt(double x, double y, bool up, uint32_t edge) {
    if (gUseDtu) {
        // The digitizer tells a first touch from a move, so this must be worked out before
        // gContactDown is updated below; Indigo gets the same down event for both.
        uint32_t eventType = up ? DTU_TOUCH_LIFTED : (gContactDown ? DTU_TOUCH_MOVED : DTU_TOUCH_FIRST);
        dtuTouch(x, y, eventType, edge);
    } else {
        indigoTouch(x, y, up ? INDIGO_TOUCH_UP : INDIGO_TOUCH_DOWN, edge);
    }
    gContactDown = !up;
    gContactX = x;
    gContactY = y;
    gContactEdge = edge;
}

// A setting changed when the clamped value differs from the one in force.
bool setIfChanged(std::atomic<double>& setting, const json& cmd, const char* key, double lower, double upper) {
    const json* v = member(cmd, key);
    if (!v || !numberLike(*v)) return false;  // null, an array or an object leaves it alone
    double value = clampTo(asNumber(*v), lower, upper);
    // The exchange stores the new value and returns the old one in a single step. As the clamped
    // value is compared, asking for 100 fps while 60 is in force is no change.
    return setting.exchange(value) != value;
}

}  // namespace

void releaseInput() {
    // The lift repeats the last position and edge, and goes out before the connection is
    // cancelled, as it may travel over it.
    if (gContactDown && gHid && !gDtuGone) touchAt(gContactX, gContactY, true, gContactEdge);
    if (gDtu) simp::xpcConnectionCancel(gDtu);
}

// Runs on the command queue, called from commandLine. A branch that fails reports it and returns;
// one that succeeds falls through to the acknowledgement at the end.
void handleCommand(const json& cmd, const CommandTexts* texts) {
    // commandLine has tested this already, but a stop can come while the command waits for its
    // turn on the queue.
    if (gStopping) return;
    // An op that is missing or not a string matches no command below.
    const json* opv = member(cmd, "op");
    std::string op = opv && opv->is_string() ? opv->get<std::string>() : std::string();
    if (op == "config") {
        bool rate = setIfChanged(gFps, cmd, "fps", 1, 60);
        bool picture = setIfChanged(gScale, cmd, "scale", 0.1, 1);
        // setIfChanged has to stand left of the ||: the other way round, a changed scale would
        // short-circuit it and the new quality would never be stored.
        picture = setIfChanged(gQuality, cmd, "quality", 0.1, 1) || picture;
        // A "config" that changes nothing sends no frame: repeated, it would otherwise send frames
        // faster than the rate asked for.
        if (rate || picture) gForce = false;
        // The running timer keeps the interval it was started with, so a new rate needs a new
        // timer; startTimer reads gFps, which is already stored here.
        if (rate) startTimer();
    } else if (op == "frame") {
        // False makes the next captureFrame send even if the surface is unchanged. The frame comes
        // from the timer, not from here, so the acknowledgement may precede it.
        gForce = false;
    } else if (op == "touch") {
        const json* phase = member(cmd, "phase");
        // Any other phase, or none, counts as down, which touchAt turns into a first touch or a
        // move.
        bool up = phase && phase->is_string() && phase->get_ref<const std::string&>() == "up";
        touchAt(clampTo(numField(cmd, "x"), 0, 1), clampTo(numField(cmd, "y"), 0, 1), up, uint32Field(cmd, "edge"));
    } else if (op == "button") {
        const json* name = member(cmd, "name");
        uint32_t code = name ? buttonCode(*name) : 0;
        button(code, true);
        // The queue is held during the press, so no later command can come between down and up.
        simp::sleepMs(60);
        button(code, false);
    } else if (op == "key") {
        pressKey(int32Field(cmd, "usage"), boolField(cmd, "shift"));
    } else if (op == "text") {
        std::u16string text = sornel::utf8ToUtf16(strField(cmd, "text", ""));  // checked by the JSON reader
        uint64_t skipped = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (gStopping) return;  // a stop ends the text between two characters
            KeyStroke k = usageForUnit(text[i]);
            if (k.found) pressKey(k.usage, k.shift);
            else ++skipped;
        }
        // This answer replaces the usual one and is sent even when the command had no id.
        if (skipped) {
            emit(json{{"ev", "ack"}, {"op", "text"}, {"skipped", skipped}});
            return;
        }
    } else if (op == "orient") {
        std::string message;
        if (!orient(uint32Field(cmd, "value"), &message)) {
            fail(message);
            return;
        }
        // Has the next tick send a frame even if the surface looks unchanged.
        gForce = false;
    } else {
        fail("unknown op " + renderOp(cmd, texts));
        return;
    }
    acknowledge(op, cmd, texts);
}
