// Our own declarations of the CoreFoundation interfaces the macOS backends call, written from
// Apple's published reference (types, names and signatures as the macOS SDK has them), for
// scripts/check-macos.sh only. Not Apple's header; nothing here is used to build anything.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The Mac basic types come with CoreFoundation, and with them the global Point and Rect.
#include <MacTypes.h>

extern "C" {

typedef long CFIndex;
typedef unsigned long CFHashCode;
typedef unsigned long CFTypeID;
// Being a plain const void pointer, it accepts every reference type below without a cast; going
// back needs a cast, and the compiler cannot check that one.
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFBoolean* CFBooleanRef;

// A start and a count, not a start and an end: {2, 3} covers indices 2, 3 and 4.
struct CFRange {
    CFIndex location;
    CFIndex length;
};
typedef struct CFRange CFRange;
static inline CFRange CFRangeMake(CFIndex loc, CFIndex len) { return CFRange{loc, len}; }

// ---- any object: ownership, identity, type ----

extern const CFAllocatorRef kCFAllocatorDefault;

CFTypeRef CFRetain(CFTypeRef cf);
// Balances a CFRetain or a function with Create or Copy in its name; results of Get functions are
// borrowed and must not be released. Passing null crashes, so callers test first.
void CFRelease(CFTypeRef cf);
// Compared with the result of a GetTypeID function such as CFStringGetTypeID, it shows which type
// a CFTypeRef holds before it is cast.
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
// Objects that CFEqual calls equal must hash alike, or dictionary lookups miss them.
CFHashCode CFHash(CFTypeRef cf);

// ---- strings ----

#define CFSTR(cStr) ((CFStringRef)__builtin___CFStringMakeConstantString("" cStr ""))

typedef UInt32 CFStringEncoding;
enum : CFStringEncoding {
    kCFStringEncodingUTF8 = 0x08000100,
};
CFTypeID CFStringGetTypeID(void);
// Returns null when the bytes are not valid in the given encoding; otherwise the caller owns the
// string.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
// Counts UTF-16 code units, not characters: U+1F44D counts as 2.
CFIndex CFStringGetLength(CFStringRef theString);
// The buffer needs room for range.length units, and no terminator is written.
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);
// The return value is the number of UTF-16 units converted, while the byte count goes to
// usedBufLen. A null buffer only measures, and a lossByte of 0 stops at the first character that
// cannot be converted.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen);

// ---- data ----

const UInt8* CFDataGetBytePtr(CFDataRef theData);

// ---- numbers and booleans ----

enum CFNumberType : CFIndex {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberDoubleType = 13,
};
CFTypeID CFNumberGetTypeID(void);
// theType tells how many bytes are read through valuePtr, so it must match the variable pointed
// at: kCFNumberSInt64Type needs an int64_t.
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType, const void* valuePtr);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
CFTypeID CFBooleanGetTypeID(void);
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// ---- arrays ----

CFTypeID CFArrayGetTypeID(void);
CFIndex CFArrayGetCount(CFArrayRef theArray);
// The element is borrowed from the array: retain it if it must outlive the array. The index must
// lie below CFArrayGetCount.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

// ---- dictionaries ----

typedef const void* (*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFDictionaryEqualCallBack)(const void* value1, const void* value2);
typedef CFHashCode (*CFDictionaryHashCallBack)(const void* value);
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;
// With these callbacks the dictionary retains its keys, releases them when it goes, and matches
// them by CFEqual rather than by address.
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
CFTypeID CFDictionaryGetTypeID(void);
// keys and values run in parallel, numValues entries each: keys[i] maps to values[i].
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
// Null means the key is absent; a value found is borrowed.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
// Each array needs room for CFDictionaryGetCount entries.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values);

}  // extern "C"
