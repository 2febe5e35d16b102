// Start-up: queues, command line, loading the simulator frameworks, finding the device, choosing
// the input transport, "ready", then the frame timer and the command reader.
#include <csignal>
#include <cstring>

#include "bridge.h"
#include "sim_source_sha.h"

// Finds one simulator device by its udid, picks a way to send input to it and leaves the results
// in globals. runBridge drives it: attach loads the frameworks and sets gDevice and the three
// builder pointers, then coreSimulatorShipsDtu chooses between openDtu and openHid. That choice
// looks up a class and a bundle version, so it has to come after attach. Failures travel as text,
// where an empty string from attach means success. The path and version helpers work on strings
// alone.
const char* const SIM_VERSION = "1.0.0";
const char* const DEFAULT_DEVELOPER_DIR = "/Applications/Xcode.app/Contents/Developer";
const char* const CORESIMULATOR_PATH = "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator";
// Relative to the developer directory and tried in this order. With the default directory the
// first becomes
// /Applications/Xcode.app/Contents/SharedFrameworks/SimulatorKit.framework/SimulatorKit.
const char* const SIMULATORKIT_CANDIDATES[2] = {
    "../SharedFrameworks/SimulatorKit.framework/SimulatorKit",
    "Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit",
};

// Null until runBridge creates them; stopOnSignal tests gOut and gHidQ because the signal handler
// is installed first.
simp::Queue* gOut = nullptr;
simp::Queue* gHidQ = nullptr;
simp::Queue* gFrameQ = nullptr;
simp::Obj gDevice = nullptr;
bool gUseDtu = false;
// The transport in use: the client from openHid, or the same connection as gDtu. Stays null when
// opening failed.
void* gHid = nullptr;
void* gDtu = nullptr;
MouseFn mouseFn = nullptr;
ButtonFn buttonFn = nullptr;
KeyFn keyFn = nullptr;

// Works on the text alone, without touching the disk or resolving links: "/A/Developer/../B//x"
// becomes "/A/B/x", while a relative "a/../b" keeps its "..". A path that reduces to nothing, such
// as "." or "", comes back unchanged.
std::string standardizePath(const std::string& path) {
    bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        // Parent references are reduced only where the parent is known: in absolute paths.
        if (part == ".." && absolute) {
            // At the root there is no parent to drop, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
    return out.empty() ? path : out;
}

std::string joinPath(const std::string& dir, const std::string& rest) {
    if (dir.empty()) return rest;
    return dir.back() == '/' ? dir + rest : dir + "/" + rest;
}

// Orders strings with each run of digits taken as one number and other bytes compared unsigned.
// "1155.10" ranks above "1155.4", since 10 has more digits than 4; a plain string comparison would
// say the opposite.
int compareNumeric(std::string_view a, std::string_view b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
            while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
            while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number. Nothing is converted
            // to an integer, so a run of any length cannot overflow.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // One string is a prefix of the other and the longer ranks higher: "1155.4.1" is above
    // "1155.4".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// True from version 1155.4 on, that one included. A missing class or an unreadable version gives
// false, which sends runBridge to Indigo.
bool coreSimulatorShipsDtu() {
    if (!simp::classExists("SimDevice")) return false;
    std::string version;
    if (!simp::coreSimulatorBundleVersion(&version)) return false;
    return compareNumeric(version, "1155.4") >= 0;
}

namespace {

// Folds ASCII letters only, so the locale has no influence.
bool sameUdid(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::string orUnknown(const std::string& s) { return s.empty() ? "unknown" : s; }

}  // namespace

std::string attach(const std::string& udid, const std::string& developerDir) {
    if (!simp::libOpen(simp::frameworksRoot() + CORESIMULATOR_PATH))
        return "CoreSimulator is not on this Mac (Xcode is not installed)";
    void* kit = nullptr;
    for (const char* candidate : SIMULATORKIT_CANDIDATES) {
        kit = simp::libOpen(standardizePath(joinPath(developerDir, candidate)));
        if (kit) break;
    }
    if (!kit) return "SimulatorKit was not found in this Xcode";
    mouseFn = reinterpret_cast<MouseFn>(simp::libSym(kit, "IndigoHIDMessageForMouseNSEvent"));
    buttonFn = reinterpret_cast<ButtonFn>(simp::libSym(kit, "IndigoHIDMessageForButton"));
    keyFn = reinterpret_cast<KeyFn>(simp::libSym(kit, "IndigoHIDMessageForKeyboardArbitrary"));
    // Checked before the transport is chosen, so a missing builder ends the start-up even where
    // the digitizer would be used.
    if (!mouseFn || !buttonFn || !keyFn) return "this SimulatorKit has no Indigo message builders";
    if (!simp::classExists("SimServiceContext")) return "SimServiceContext is missing";
    std::string error;
    simp::Obj context = simp::serviceContext(developerDir, &error);
    if (!context) return "no simulator service: " + orUnknown(error);
    simp::Obj set = simp::defaultDeviceSet(context, &error);
    if (!set) return "no device set: " + orUnknown(error);
    for (size_t i = 0, n = simp::deviceCount(set); i < n; ++i) {
        simp::Obj d = simp::deviceAt(set, i);  // null when the device went away meanwhile
        if (d && sameUdid(simp::deviceUdid(d), udid)) {
            gDevice = d;  // kept for the whole run
            return "";
        }
        simp::objRelease(d);
    }
    return "no simulator " + udid;
}

// hidError is blanked when hid is true, because openDtu can succeed on a later attempt with the
// text of an earlier failure still in its message.
json readyEvent(bool hid, const std::string& hidError) {
    return json{{"ev", "ready"},
                {"version", SIM_VERSION},
                {"hid", hid},
                {"transport", gUseDtu ? "dtuhid" : "indigo"},
                {"hidError", hid ? "" : hidError}};
}

int runBridge(int argc, char** argv) {
    // Before any thread exists: a stop signal ends the run between two records.
    simp::onStopSignals(stopOnSignal);
    gOut = simp::queueCreate("sornel.sim.out");
    gHidQ = simp::queueCreate("sornel.sim.hid");
    gFrameQ = simp::queueCreate("sornel.sim.frame");
    // A reader that goes away shows as a failed write (and a defined exit status) whether the
    // parent left SIGPIPE ignored or at its default, which would kill us with no word.
    std::signal(SIGPIPE, SIG_IGN);
    simp::returnLargeBlocksWhenFreed();
    if (argc < 2) {
        std::fputs("usage: sornel-sim <udid> [developerDir]\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "version") == 0 || std::strcmp(argv[1], "--version") == 0) {
        std::printf("{\"version\":\"%s\",\"source\":\"%s\"}\n", SIM_VERSION, SORNEL_SIM_SOURCE_SHA);
        return 0;
    }
    std::string udid = argv[1];
    std::string developerDir = argc >= 3 ? argv[2] : simp::frameworksRoot() + DEFAULT_DEVELOPER_DIR;
    std::string error = attach(udid, developerDir);
    if (!error.empty()) {
        // fail returns only after its record is written, so the error is out before the process
        // exits.
        fail(error);
        return 1;
    }
    std::string message;
    bool hid;
    if (coreSimulatorShipsDtu()) {
        // Set before opening, so "ready" names the digitizer transport even when openDtu fails.
        gUseDtu = true;
        hid = openDtu(&message);
        if (hid) gHid = gDtu;
    } else {
        hid = openHid(&message);
    }
    // A transport that failed to open does not end the run; "ready" carries hid false and the
    // reason. It is written before the timer and the command reader start, so it precedes whatever
    // they write.
    emitReady(hid, message);
    startTimer();
    simp::globalAsync(nullptr, [](void*) { readCommands(); });
    simp::parkForever();
}
