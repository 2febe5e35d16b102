/*
 * Records posted events with their target and time, and answers permission, pointer and keyboard
 * layout queries from values the test sets. Each post also updates a small model of which keys and
 * button are down, then the health state, and may raise a stop. finishPosting can report that
 * model through a file descriptor, which shows whether input was left pressed.
 */
#include "fake_platform.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "frontend/frontend.h"

#include "fake_access.h"
#include "fake_apps.h"
#include "fake_health.h"

FakeDesktop& fake() {
    static FakeDesktop desktop;
    return desktop;
}

// Assigns in place, so references from fake() and the others stay valid. The stopRequested flag
// and the fakeOcr() state are not touched.
void resetFake() {
    fake() = FakeDesktop{};
    fakeApps() = FakeApps{};
    fakeHealth() = FakeHealth{};
    fakeAx() = FakeAx{};
}

// Codes 18 and 83 both give "1", so a search from character to key meets a duplicate. A code that
// is not listed types nothing.
std::map<uint16_t, std::u16string> usLayout() {
    return {{0, u"a"},  {1, u"s"},  {2, u"d"},  {3, u"f"},  {4, u"h"},  {5, u"g"},  {6, u"z"},  {7, u"x"},
            {8, u"c"},  {9, u"v"},  {11, u"b"}, {12, u"q"}, {13, u"w"}, {14, u"e"}, {15, u"r"}, {16, u"y"},
            {17, u"t"}, {18, u"1"}, {19, u"2"}, {20, u"3"}, {21, u"4"}, {22, u"6"}, {23, u"5"}, {24, u"="},
            {25, u"9"}, {26, u"7"}, {27, u"-"}, {28, u"8"}, {29, u"0"}, {31, u"o"}, {32, u"u"}, {34, u"i"},
            {35, u"p"}, {36, u"\r"}, {37, u"l"}, {38, u"j"}, {40, u"k"}, {45, u"n"}, {46, u"m"}, {48, u"\t"},
            {49, u" "}, {83, u"1"}};
}

struct plat::KeyboardLayout {
    int unused = 0;
};

namespace plat {

void* createEventSource() {
    // Only the address matters, as a source that is not null.
    static int source;
    return fake().hasEventSource ? &source : nullptr;
}

static void modelServer(const Event& e) {
    FakeDesktop& f = fake();
    switch (e.type) {
        case kEventKeyDown:
        case kEventKeyUp:
        case kEventFlagsChanged:
            if (!e.unicode.empty()) break;  // a whole character, pressed and released at once
            // Flag changes count as presses or releases by the same keyDown field.
            if (e.keyDown) {
                f.serverKeys.push_back(e.keycode);
            } else if (auto it = std::find(f.serverKeys.begin(), f.serverKeys.end(), e.keycode);
                       it != f.serverKeys.end()) {
                // Removes one entry only: two downs and one up of a key leave it held once. An up
                // without a down is ignored.
                f.serverKeys.erase(it);
            }
            break;
        case kEventLeftMouseDown:
        case kEventRightMouseDown:
        case kEventOtherMouseDown:
            f.serverButton = e.button;
            break;
        case kEventLeftMouseUp:
        case kEventRightMouseUp:
        case kEventOtherMouseUp:
            // One button is modelled at a time, so the release of any button clears it.
            f.serverButton.reset();
            break;
        default:
            break;
    }
}

void postEvent(const Event& event, std::optional<int32_t> pid) {
    fake().posted.push_back({event, pid, std::chrono::steady_clock::now()});
    modelServer(event);
    fakeHealthPosted(event);
    // Counts from 1 and fires once: with 3, the stop comes right after the third event is
    // recorded. The interrupted state is set last, so it overrides a state that fakeHealthPosted
    // has just applied.
    if (fake().stopAtPost == static_cast<int>(fake().posted.size())) {
        stopRequested = 1;
        stopRequestedSignal();
        if (fake().stopInterrupts) fakeHealth().state = DesktopState::interrupted;
    }
}

void announceText(std::u16string_view text) { fake().announced.emplace_back(text); }

void finishPosting() {
    FakeDesktop& f = fake();
    f.finishCalls++;
    // Without a descriptor only the call is counted.
    if (f.downReportFd < 0) return;
    std::string report = "keys";
    for (uint16_t k : f.serverKeys) report += " " + std::to_string(k);
    report += f.serverButton ? "; button " + std::to_string(*f.serverButton) : "; no button";
    // Marks a run that ended before its planned stop, such as a stop at post 5 after 3 events. A
    // full line reads "keys 56 0; no button; not reached".
    report += f.stopAtPost > static_cast<int>(f.posted.size()) ? "; not reached\n" : "\n";
    [[maybe_unused]] ssize_t n = ::write(f.downReportFd, report.data(), report.size());
}

bool axTrusted() {
    fake().queries.push_back("axTrusted");
    return fake().axTrusted;
}

bool screenAllowed() {
    fake().queries.push_back("screenAllowed");
    return fake().screenAllowed;
}

bool postAllowed() {
    fake().queries.push_back("postAllowed");
    return fake().postAllowed;
}

// As macOS words it: the unit tests stand for the macOS program.
const char* postingRefusedMessage() {
    return "Accessibility is not turned on for Studio Sornel, so macOS would drop this input.";
}

bool eventProbe() { return fake().probe; }

std::optional<Point> pointerLocation() { return fake().pointer; }

KeyboardLayout* copyCurrentKeyboardLayout() {
    // Failed copies count too, so without a layout this rises with nothing to release.
    fake().layoutCopies++;
    if (!fake().hasLayout) return nullptr;
    return new KeyboardLayout;
}

int translateKey(KeyboardLayout*, uint16_t code, char16_t* out, size_t max, size_t* len) {
    *len = 0;
    auto it = fake().layoutKeys.find(code);
    if (it == fake().layoutKeys.end()) return 0;
    // Text that does not fit is refused whole, with the length still 0. An unknown key also has
    // length 0 but returns success.
    if (it->second.size() > max) return -1;
    for (char16_t u : it->second) out[(*len)++] = u;
    return 0;
}

void releaseKeyboardLayout(KeyboardLayout* layout) {
    fake().layoutReleases++;
    delete layout;
}

}  // namespace plat
