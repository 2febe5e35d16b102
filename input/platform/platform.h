// The desktop as sornel-input sees it. Everything the logic needs from the window system goes
// through these declarations; exactly one backend (linux/ or mac/, or a recording fake in the
// unit tests) is linked into each binary. Beside each declaration: the macOS call(s) it stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The platform layer's own vocabulary lives in its namespace: Apple's headers have a global Point
// (MacTypes.h) and event-kind enumerators of their own (Carbon), which the macOS backend includes.
namespace plat {

struct Point {
    double x = 0;
    double y = 0;
};

// Event type numbers as the macOS event interface numbers them (CGEventType).
enum EventType : int {
    kEventLeftMouseDown = 1,
    kEventLeftMouseUp = 2,
    kEventRightMouseDown = 3,
    kEventRightMouseUp = 4,
    kEventMouseMoved = 5,
    kEventLeftMouseDragged = 6,
    kEventRightMouseDragged = 7,
    kEventKeyDown = 10,
    kEventKeyUp = 11,
    kEventFlagsChanged = 12,
    kEventScrollWheel = 22,
    kEventOtherMouseDown = 25,
    kEventOtherMouseUp = 26,
    kEventOtherMouseDragged = 27,
};

// A synthetic input event as the logic builds it (the value behind a CGEventRef). Fields that the
// macOS event carries but X cannot express (pressure, tablet data, click state) are kept so that
// dry runs and the recording fake see exactly what macOS would be given.
struct Event {
    int type = 0;                 // CGEventGetType
    uint16_t keycode = 0;         // field 9, kCGKeyboardEventKeycode (macOS virtual key code)
    bool keyDown = false;         // the keyDown argument of CGEventCreateKeyboardEvent
    uint64_t flags = 0;           // CGEventGetFlags / CGEventSetFlags
    Point location;               // CGEventGetLocation (mouse events)
    int button = 0;               // CGMouseButton of CGEventCreateMouseEvent
    int64_t clickState = 0;       // field 1, kCGMouseEventClickState
    double pressure = 0;          // field 2, kCGMouseEventPressure: the created event's own value
    bool pressureSet = false;     // ... unless set with CGEventSetDoubleValueField (a stroke's pressure)
    int64_t subtype = 0;          // field 7, kCGMouseEventSubtype (1 = tablet point)
    double tabletPressure = 0;    // field 19, kCGTabletEventPointPressure
    std::u16string unicode;       // CGEventKeyboardSetUnicodeString
    int scrollUnits = 0;          // CGEventCreateScrollWheelEvent2 units (1 = lines)
    int wheelCount = 0;
    int32_t wheel1 = 0;           // vertical
    int32_t wheel2 = 0;           // horizontal
    int32_t wheel3 = 0;
};

// CGEventSourceCreate(kCGEventSourceStateHIDSystemState): the source keyboard, mouse and scroll
// events are created from. Null when none can be created.
void* createEventSource();

// CGEventPost(kCGHIDEventTap, event) when pid is absent, CGEventPostToPid(pid, event) otherwise.
void postEvent(const Event& event, std::optional<int32_t> pid);

// The text that the Unicode strings of the key events that follow come from, in order (a "type"
// run's whole text), announced before the first of them. macOS: nothing to do, no call
// (CGEventKeyboardSetUnicodeString carries any string). Linux: lets the backend bind keys for many
// characters with one keymap change.
void announceText(std::u16string_view text);

// Called once right before the process exits, on every path. macOS: nothing to do. Linux: puts
// back whatever the run remapped on the keyboard and flushes the display connection.
void finishPosting();

// AXIsProcessTrusted()
bool axTrusted();
// CGPreflightScreenCaptureAccess()
bool screenAllowed();
// CGPreflightPostEventAccess()
bool postAllowed();
// The words of the "not-trusted" failure when input may not be posted: on macOS the sentence about
// the Accessibility permission; elsewhere what the system lacks instead.
const char* postingRefusedMessage();

// CGEventCreate(NULL) succeeded (the probe of "selfcheck"); the probe is never posted.
bool eventProbe();

// CGEventCreate(NULL) + CGEventGetLocation: the pointer in global screen coordinates, absent when
// no event can be created.
std::optional<Point> pointerLocation();

// Keyboard layout: TISCopyCurrentKeyboardLayoutInputSource() + TISGetInputSourceProperty(source,
// kTISPropertyUnicodeKeyLayoutData). Null when there is no current layout or it has no layout data.
struct KeyboardLayout;
KeyboardLayout* copyCurrentKeyboardLayout();
// UCKeyTranslate(layoutData, code, kUCKeyActionDown, 0 modifiers, LMGetKbdType(), 0 options,
// fresh dead-key state, max, &len, out). Returns 0 on success; a dead key produces 0 units.
int translateKey(KeyboardLayout* layout, uint16_t code, char16_t* out, size_t max, size_t* len);
// CFRelease of the input source.
void releaseKeyboardLayout(KeyboardLayout* layout);

}  // namespace plat

// ---- Running applications (AppKit: NSWorkspace, NSRunningApplication) ----
// Shared by the application operations and the accessibility operations.

#include <vector>

namespace plat {

// One NSRunningApplication as read at the moment of the query. An optional is absent where the
// platform answers nil.
struct RunningApp {
    int32_t pid = 0;                        // processIdentifier
    std::optional<std::string> name;        // localizedName
    std::optional<std::string> bundleId;    // bundleIdentifier
    std::optional<std::string> bundlePath;  // bundleURL.path
    bool active = false;                    // isActive
    bool hidden = false;                    // isHidden
    bool terminated = false;                // isTerminated
    int64_t activationPolicy = 0;           // activationPolicy: 0 regular, 1 accessory, 2 prohibited
};

// [[NSWorkspace sharedWorkspace] runningApplications], in the platform's order.
std::vector<RunningApp> runningApplications();
// [[NSWorkspace sharedWorkspace] frontmostApplication]; absent when there is none.
std::optional<RunningApp> frontmostApplication();
// [NSRunningApplication runningApplicationWithProcessIdentifier:pid]; absent when there is none.
std::optional<RunningApp> runningApplication(int32_t pid);

}  // namespace plat

// ---- text recognition ----
// Loading an image file (AppKit NSImage, CoreGraphics CGImage), enlarging it (CoreGraphics bitmap
// contexts) and recognising its text (Vision VNRecognizeTextRequest). Observations come back in
// Vision's form, so that every conversion to pixels stays in the logic.

namespace plat {

// A bitmap image (CGImageRef). Owned by whoever created it; released with releaseTextImage.
struct TextImage;

// [[NSImage alloc] initWithContentsOfFile:path], then [image CGImageForProposedRect:NULL context:nil
// hints:nil]. Null when the file cannot be loaded or gives no bitmap.
TextImage* loadTextImage(const std::string& path);
// CGImageGetWidth, CGImageGetHeight
size_t textImageWidth(const TextImage* image);
size_t textImageHeight(const TextImage* image);
// CGColorSpaceCreateDeviceRGB, CGBitmapContextCreate(NULL, width, height, 8, 0, rgb,
// kCGImageAlphaPremultipliedLast), CGContextSetInterpolationQuality(ctx, kCGInterpolationHigh),
// CGContextDrawImage(ctx, {0, 0, width, height}, image), CGBitmapContextCreateImage(ctx). Null when
// the context or the image cannot be made.
TextImage* enlargeTextImage(const TextImage* image, size_t width, size_t height);
// CGImageRelease
void releaseTextImage(TextImage* image);

// A rectangle in fractions of the image, origin bottom left (a normalised CGRect).
struct NormRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

// VNRequestTextRecognitionLevel
enum class RecognitionLevel { accurate = 0, fast = 1 };

// The settings of one VNRecognizeTextRequest: setCustomWords: (only when customWords is set),
// setRecognitionLevel:, setUsesLanguageCorrection:. Everything else keeps the platform default.
struct TextRequest {
    std::optional<std::vector<std::string>> customWords;
    RecognitionLevel level = RecognitionLevel::accurate;
    bool usesLanguageCorrection = false;
};

// The results of a performed request (NSArray<VNRecognizedTextObservation *>), with the
// candidates each observation was asked for. Released with releaseTextResults.
struct TextResults;

// [[VNImageRequestHandler alloc] initWithCGImage:image options:@{}], then
// [handler performRequests:@[request] error:&error], off the calling thread, while the caller
// asks stopAsked every few milliseconds. Null on failure, with error set to the error's
// localizedDescription. When stopAsked answers true first, the request is cancelled ([request
// cancel]) and abandoned at once: null, with stopped set.
TextResults* recognizeTextIn(const TextImage* image, const TextRequest& request, bool (*stopAsked)(),
                             std::string& error, bool& stopped);
// request.results.count (0 when results is nil)
size_t textObservationCount(const TextResults* results);
// [results[i] boundingBox]
NormRect textObservationBox(const TextResults* results, size_t i);

// One VNRecognizedText: its string (UTF-8) and confidence.
struct TextCandidate {
    std::string string;
    float confidence = 0;
};
// [[results[i] topCandidates:1] firstObject]; absent when there is none.
std::optional<TextCandidate> topTextCandidate(const TextResults* results, size_t i);
// [candidate boundingBoxForRange:NSMakeRange(start, length) error:&error].boundingBox for the top
// candidate of observation i; start and length count UTF-16 code units of its string. Absent when
// the call fails or gives no box.
std::optional<NormRect> textRangeBox(const TextResults* results, size_t i, size_t start, size_t length);
// Releases the results and their candidates.
void releaseTextResults(TextResults* results);

}  // namespace plat

// ---- Desktop health: a display that stops answering or goes away, text that cannot be typed ----
// macOS posts into the window server, which is always there and types any Unicode string, so the
// macOS backend answers ok / false to all of these and has nothing to wait for.

namespace plat {

enum class DesktopState {
    ok,            // reachable and answering (or never needed)
    none,          // there is no desktop to talk to (Linux: DISPLAY unset or unreachable)
    notAnswering,  // it accepted the connection but a request went unanswered past the deadline
    lost,          // the connection broke during the run
    interrupted,   // a stop request ended a wait for it
};

// The desktop connection's state as of now. macOS: always ok.
DesktopState desktopState();
// Waits (with the deadline) until the desktop has processed every event posted so far; returns
// the state afterwards. macOS: CGEventPost hands events over synchronously; returns ok.
DesktopState confirmPosted();
// True once if the Unicode string of the last posted key event could not be typed in full (and
// resets). macOS: CGEventKeyboardSetUnicodeString carries any string; always false.
bool lastTextDropped();
// Called from the stop signal handler, so async-signal-safe: ends any wait for the desktop now
// and later. macOS: nothing to do.
void stopRequestedSignal();
// The run is on its way out (the stop path releasing what it holds): waits no longer end on a stop
// request, but after one they are kept short. macOS: nothing to do.
void beginExit();

}  // namespace plat

// ---- windows and activation (AppKit, Quartz Window Services, Foundation) ----

#include <map>

namespace plat {

// -[NSRunningApplication unhide]; the answer is not used by the logic.
bool unhideApplication(int32_t pid);
// -[NSRunningApplication activateWithOptions:]; options 1 is NSApplicationActivateAllWindows.
// True when the request was made.
bool activateApplication(int32_t pid, uint64_t options);
inline constexpr uint64_t ACTIVATE_ALL_WINDOWS = 1;

// -[NSProcessInfo isOperatingSystemAtLeastVersion:] with {major, minor, 0}.
bool systemAtLeast(int major, int minor);

// -[NSFileManager contentsOfDirectoryAtPath:error:]: entry names, none when it cannot be listed.
std::vector<std::string> directoryEntries(const std::string& path);
// [bundleURL URLByAppendingPathComponent:@"Contents/Frameworks"].path: the folder whose entries
// tell a Chromium-family engine apart.
std::string engineFolder(const std::string& bundlePath);
// The bundle identifiers, beyond the macOS ones the logic lists, under which this desktop's
// Chromium-family browsers run (lower case, matched as prefixes). macOS: none, no call; its
// identifiers are the list itself.
std::vector<std::string> localChromiumBundles();
// The executable file names under which this desktop's Chromium-family browsers run, for a browser
// started without a desktop entry that names it. macOS: none, no call; a bundle always has its
// identifier.
std::vector<std::string> localChromiumExecutables();

// One value of a window information dictionary (a CFNumber, CFString, CFDictionary or anything
// else), kept as the platform gave it so that the logic decides what a wrong kind means.
struct WindowScalar {
    enum Kind { kNumber, kString, kOther } kind = kOther;
    double number = 0;   // kNumber: CFNumberGetValue as a double
    std::string text;    // kString
};
struct WindowValue {
    enum Kind { kNumber, kString, kDictionary, kOther } kind = kOther;
    double number = 0;
    std::string text;
    std::map<std::string, WindowScalar> entries;  // kDictionary
};
// A CFDictionary of the window list; a key the window server left out is absent.
using WindowInfo = std::map<std::string, WindowValue>;

// The keys used by the logic (kCGWindowOwnerPID, kCGWindowOwnerName, kCGWindowLayer,
// kCGWindowBounds; the bounds dictionary of CGRectCreateDictionaryRepresentation).
inline constexpr const char* WINDOW_OWNER_PID = "kCGWindowOwnerPID";
inline constexpr const char* WINDOW_OWNER_NAME = "kCGWindowOwnerName";
inline constexpr const char* WINDOW_LAYER = "kCGWindowLayer";
inline constexpr const char* WINDOW_BOUNDS = "kCGWindowBounds";

// CGWindowListCopyWindowInfo(option, relativeToWindow), front to back. Absent when the answer is
// NULL; an entry is absent when it is not a dictionary.
inline constexpr uint32_t WINDOW_LIST_ON_SCREEN_ONLY = 1;        // kCGWindowListOptionOnScreenOnly
inline constexpr uint32_t WINDOW_LIST_EXCLUDE_DESKTOP = 16;      // kCGWindowListExcludeDesktopElements
std::optional<std::vector<std::optional<WindowInfo>>> copyWindowList(uint32_t option, uint32_t relativeToWindow);

}  // namespace plat

// ---- accessibility (ApplicationServices: AXUIElement, AXValue; CoreFoundation identity) ----
// Used by the accessibility operations and by "front". The Linux backend loads its libraries on
// the first call of any of these, so the other operations never pay for them.

#include <string_view>
#include <utility>

namespace plat {

// AXError result codes the logic and the backends use (0 is kAXErrorSuccess).
inline constexpr int AX_SUCCESS = 0;
inline constexpr int AX_ERROR_FAILURE = -25200;               // kAXErrorFailure
inline constexpr int AX_ERROR_ILLEGAL_ARGUMENT = -25201;      // kAXErrorIllegalArgument
inline constexpr int AX_ERROR_INVALID_ELEMENT = -25202;       // kAXErrorInvalidUIElement
inline constexpr int AX_ERROR_CANNOT_COMPLETE = -25204;       // kAXErrorCannotComplete
inline constexpr int AX_ERROR_ATTRIBUTE_UNSUPPORTED = -25205; // kAXErrorAttributeUnsupported
inline constexpr int AX_ERROR_ACTION_UNSUPPORTED = -25206;    // kAXErrorActionUnsupported
inline constexpr int AX_ERROR_NO_VALUE = -25212;              // kAXErrorNoValue

// The object behind an AXUIElementRef; each backend defines it.
struct AxObject;
// CFRetain(element)
void axRetain(AxObject* element);
// CFRelease(element)
void axRelease(AxObject* element);
// CFEqual(a, b): both handles denote the same user-interface object.
bool axEqual(const AxObject* a, const AxObject* b);
// CFHash(element), consistent with axEqual.
uint64_t axHash(const AxObject* element);

// An owned AXUIElementRef: copying retains, destruction releases.
class AxElement {
public:
    AxElement() = default;
    // Takes over the reference that a create or copy call returned.
    static AxElement adopt(AxObject* object) {
        AxElement e;
        e.object_ = object;
        return e;
    }
    AxElement(const AxElement& o) : object_(o.object_) {
        if (object_ != nullptr) axRetain(object_);
    }
    AxElement(AxElement&& o) noexcept : object_(std::exchange(o.object_, nullptr)) {}
    AxElement& operator=(AxElement o) noexcept {
        std::swap(object_, o.object_);
        return *this;
    }
    ~AxElement() {
        if (object_ != nullptr) axRelease(object_);
    }
    AxObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const AxElement& o) const {
        if (object_ == nullptr || o.object_ == nullptr) return object_ == o.object_;
        return object_ == o.object_ || axEqual(object_, o.object_);
    }
    uint64_t hash() const { return object_ == nullptr ? 0 : axHash(object_); }

private:
    AxObject* object_ = nullptr;
};

struct AxSize {
    double width = 0;
    double height = 0;
};

// A copied attribute value, told apart by its CFGetTypeID.
struct AxValue {
    enum class Kind {
        text,      // CFStringRef
        number,    // CFNumberRef (integers and reals)
        boolean,   // CFBooleanRef (the logic reads it as a number, as macOS bridges it)
        element,   // AXUIElementRef
        elements,  // CFArrayRef whose entries are all AXUIElementRefs
        point,     // AXValueRef of kAXValueCGPointType (1)
        size,      // AXValueRef of kAXValueCGSizeType (2)
        other,     // anything else
    };
    Kind kind = Kind::other;
    std::u16string text;
    double number = 0;
    bool boolean = false;
    AxElement element;
    std::vector<AxElement> elements;
    Point point;
    AxSize size;
};

// AXUIElementCreateApplication(pid); never null, not checked against running processes.
AxElement axCreateApplication(int32_t pid);
// AXUIElementSetMessagingTimeout(element, seconds); the result is not reported.
void axSetMessagingTimeout(const AxElement& element, float seconds);
// AXUIElementCopyAttributeValue(element, name, &value): the AXError, and the value when one was
// returned (a successful call may still return none).
int axCopyAttribute(const AxElement& element, std::string_view name, std::optional<AxValue>& value);
// AXUIElementSetAttributeValue(element, name, value ? kCFBooleanTrue : kCFBooleanFalse)
int axSetBoolAttribute(const AxElement& element, std::string_view name, bool value);
// AXUIElementPerformAction(element, action)
int axPerformAction(const AxElement& element, std::string_view action);
// [[NSWorkspace sharedWorkspace] isVoiceOverEnabled]
bool voiceOverEnabled();
// [[NSBundle alloc] initWithURL:bundleURL].infoDictionary[@"CFBundleShortVersionString"], when
// it is a string.
std::optional<std::string> bundleShortVersion(const std::string& bundlePath);
// [NSThread sleepForTimeInterval:seconds], not cut short by signals.
void sleepUninterrupted(double seconds);

}  // namespace plat
