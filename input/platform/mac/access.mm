// Accessibility through the HIServices interface (AXUIElement, AXValue), with CoreFoundation for
// identity and value types, and the few AppKit and Foundation queries the accessibility
// operations make beside it.
//
// An AxObject* is the AXUIElementRef itself: the handle is never wrapped, so retain, release,
// equality and hashing are CoreFoundation's own and cost no allocation.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <string>

#include "platform/platform.h"

namespace plat {

static_assert(AX_SUCCESS == kAXErrorSuccess && AX_ERROR_FAILURE == kAXErrorFailure &&
              AX_ERROR_ILLEGAL_ARGUMENT == kAXErrorIllegalArgument &&
              AX_ERROR_INVALID_ELEMENT == kAXErrorInvalidUIElement &&
              AX_ERROR_CANNOT_COMPLETE == kAXErrorCannotComplete &&
              AX_ERROR_ATTRIBUTE_UNSUPPORTED == kAXErrorAttributeUnsupported &&
              AX_ERROR_ACTION_UNSUPPORTED == kAXErrorActionUnsupported && AX_ERROR_NO_VALUE == kAXErrorNoValue,
              "the logic's AXError codes are the platform's");

namespace {

AXUIElementRef ref(const AxObject* object) { return reinterpret_cast<AXUIElementRef>(object); }

AxObject* object(AXUIElementRef element) {
    return static_cast<AxObject*>(const_cast<void*>(static_cast<const void*>(element)));
}

// A retained element as an owning handle.
AxElement retained(CFTypeRef element) {
    CFRetain(element);
    return AxElement::adopt(object(static_cast<AXUIElementRef>(element)));
}

// Attribute and action names arrive as UTF-8; null when they are not valid UTF-8.
CFStringRef createName(std::string_view name) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(name.data()),
                                   static_cast<CFIndex>(name.size()), kCFStringEncodingUTF8, false);
}

std::u16string units(CFStringRef s) {
    std::u16string out(static_cast<size_t>(CFStringGetLength(s)), u'\0');
    if (!out.empty())
        CFStringGetCharacters(s, CFRangeMake(0, static_cast<CFIndex>(out.size())), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

AxValue convert(CFTypeRef raw) {
    AxValue v;
    const CFTypeID type = CFGetTypeID(raw);
    if (type == CFStringGetTypeID()) {
        v.kind = AxValue::Kind::text;
        v.text = units(static_cast<CFStringRef>(raw));
    } else if (type == CFNumberGetTypeID()) {
        // Integers come out exact up to 2^53, reals as they are.
        v.kind = AxValue::Kind::number;
        CFNumberGetValue(static_cast<CFNumberRef>(raw), kCFNumberDoubleType, &v.number);
    } else if (type == CFBooleanGetTypeID()) {
        v.kind = AxValue::Kind::boolean;
        v.boolean = CFBooleanGetValue(static_cast<CFBooleanRef>(raw)) != 0;
    } else if (type == AXUIElementGetTypeID()) {
        v.kind = AxValue::Kind::element;
        v.element = retained(raw);
    } else if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(raw);
        const CFIndex n = CFArrayGetCount(array);
        bool allElements = true;
        for (CFIndex i = 0; i < n && allElements; ++i) {
            CFTypeRef item = CFArrayGetValueAtIndex(array, i);
            allElements = item != nullptr && CFGetTypeID(item) == AXUIElementGetTypeID();
        }
        if (allElements) {
            v.kind = AxValue::Kind::elements;
            v.elements.reserve(static_cast<size_t>(n));
            // The array's own references end with it: each kept element gets one of its own.
            for (CFIndex i = 0; i < n; ++i) v.elements.push_back(retained(CFArrayGetValueAtIndex(array, i)));
        }
    } else if (type == AXValueGetTypeID()) {
        auto boxed = static_cast<AXValueRef>(raw);
        switch (AXValueGetType(boxed)) {
            case kAXValueTypeCGPoint: {
                CGPoint p{0, 0};
                AXValueGetValue(boxed, kAXValueTypeCGPoint, &p);
                v.kind = AxValue::Kind::point;
                v.point = Point{p.x, p.y};
                break;
            }
            case kAXValueTypeCGSize: {
                CGSize s{0, 0};
                AXValueGetValue(boxed, kAXValueTypeCGSize, &s);
                v.kind = AxValue::Kind::size;
                v.size = AxSize{s.width, s.height};
                break;
            }
            default:
                break;
        }
    }
    return v;
}

}  // namespace

void axRetain(AxObject* element) { CFRetain(ref(element)); }

void axRelease(AxObject* element) { CFRelease(ref(element)); }

bool axEqual(const AxObject* a, const AxObject* b) { return CFEqual(ref(a), ref(b)) != 0; }

uint64_t axHash(const AxObject* element) { return CFHash(ref(element)); }

AxElement axCreateApplication(int32_t pid) { return AxElement::adopt(object(AXUIElementCreateApplication(pid))); }

void axSetMessagingTimeout(const AxElement& element, float seconds) {
    if (!element) return;
    AXUIElementSetMessagingTimeout(ref(element.get()), seconds);
}

int axCopyAttribute(const AxElement& element, std::string_view name, std::optional<AxValue>& value) {
    value.reset();
    if (!element) return AX_ERROR_ILLEGAL_ARGUMENT;
    CFStringRef attribute = createName(name);
    if (attribute == nullptr) return AX_ERROR_ILLEGAL_ARGUMENT;
    CFTypeRef raw = nullptr;
    AXError err = AXUIElementCopyAttributeValue(ref(element.get()), attribute, &raw);
    CFRelease(attribute);
    // The value is only defined when the call succeeded; a success may still bring none.
    if (err == kAXErrorSuccess && raw != nullptr) {
        value = convert(raw);
        CFRelease(raw);
    }
    return static_cast<int>(err);
}

int axSetBoolAttribute(const AxElement& element, std::string_view name, bool value) {
    if (!element) return AX_ERROR_ILLEGAL_ARGUMENT;
    CFStringRef attribute = createName(name);
    if (attribute == nullptr) return AX_ERROR_ILLEGAL_ARGUMENT;
    AXError err = AXUIElementSetAttributeValue(ref(element.get()), attribute, value ? kCFBooleanTrue : kCFBooleanFalse);
    CFRelease(attribute);
    return static_cast<int>(err);
}

int axPerformAction(const AxElement& element, std::string_view action) {
    if (!element) return AX_ERROR_ILLEGAL_ARGUMENT;
    CFStringRef name = createName(action);
    if (name == nullptr) return AX_ERROR_ILLEGAL_ARGUMENT;
    AXError err = AXUIElementPerformAction(ref(element.get()), name);
    CFRelease(name);
    return static_cast<int>(err);
}

bool voiceOverEnabled() {
    @autoreleasepool {
        return [[NSWorkspace sharedWorkspace] isVoiceOverEnabled];
    }
}

std::optional<std::string> bundleShortVersion(const std::string& bundlePath) {
    // A path with a NUL in it names no bundle (the C string would name another one).
    if (bundlePath.find('\0') != std::string::npos) return std::nullopt;
    @autoreleasepool {
        NSString* path = [NSString stringWithUTF8String:bundlePath.c_str()];
        if (path == nil) return std::nullopt;
        NSBundle* bundle = [[NSBundle alloc] initWithURL:[NSURL fileURLWithPath:path isDirectory:YES]];
        if (bundle == nil) return std::nullopt;
        std::optional<std::string> version;
        id value = bundle.infoDictionary[@"CFBundleShortVersionString"];
        if (value != nil && [value isKindOfClass:[NSString class]]) {
            NSString* text = value;
            if (const char* utf8 = text.UTF8String; utf8 != nullptr) version = std::string(utf8);
        }
        [bundle release];
        return version;
    }
}

void sleepUninterrupted(double seconds) {
    if (!(seconds > 0)) return;
    // A signal that wakes the thread early (the stop handler's) does not end the wait: the rest of
    // the interval is slept again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    @autoreleasepool {
        for (;;) {
            const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            [NSThread sleepForTimeInterval:left];
        }
    }
}

}  // namespace plat
