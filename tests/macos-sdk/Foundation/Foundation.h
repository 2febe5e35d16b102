// Our own declarations of the Foundation classes, methods and functions the macOS backends use,
// written from Apple's published reference, for scripts/check-macos.sh only. Only what is declared
// here can be sent: a selector the backends misspell is an unknown method, which the check fails on.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#if defined(__x86_64__)
// BOOL differs by processor. As a signed char it keeps only the low byte of an integer, so 256
// would turn into NO; as bool, any nonzero value turns into YES. Comparing explicitly works on
// both.
typedef signed char BOOL;
#else
typedef bool BOOL;
#endif
#define nil nullptr
#define YES ((BOOL)1)
#define NO ((BOOL)0)
typedef long NSInteger;
typedef unsigned long NSUInteger;

@class NSString;

// Looks a class up by name at run time and gives nil when it is not loaded. It stands before the
// assume_nonnull region, so its nullability is spelled out.
extern "C" Class _Nullable NSClassFromString(NSString* _Nonnull aClassName);

#pragma clang assume_nonnull begin

// Protocol and class may share this name because Objective-C keeps them in separate namespaces.
// Code that sends retain, release or autorelease itself has to be compiled without ARC.
@protocol NSObject
- (BOOL)isKindOfClass:(Class)aClass;
- (BOOL)respondsToSelector:(SEL)aSelector;
- (instancetype)retain;
- (oneway void)release;
- (instancetype)autorelease;
@end

__attribute__((objc_root_class))
@interface NSObject <NSObject> {
    Class isa;
}
+ (Class)class;
@end

typedef struct {
    // The compiler fills and reads this structure for a for-in loop. It starts at 0, and the
    // collection uses it to remember where the next batch begins.
    unsigned long state;
    // Points at the current batch, either in the caller's buffer or in the collection's own
    // storage.
    id __unsafe_unretained _Nullable* _Nullable itemsPtr;
    // The loop watches the value behind this pointer and raises an exception if it changes, which
    // is how mutation during enumeration is caught.
    unsigned long* _Nullable mutationsPtr;
    unsigned long extra[5];
} NSFastEnumerationState;

// The compiler requires this method of whatever a for-in loop runs over; a returned count of 0
// ends the loop.
@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained _Nullable[_Nonnull])buffer
                                    count:(NSUInteger)len;
@end

@interface NSString : NSObject
+ (nullable instancetype)stringWithUTF8String:(const char*)nullTerminatedCString;
// The characters belong to the string or the autorelease pool, so copy them to keep them longer.
@property(nullable, readonly) const char* UTF8String;
@end

@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
@property(readonly) NSUInteger count;
- (ObjectType)objectAtIndex:(NSUInteger)index;
- (ObjectType)objectAtIndexedSubscript:(NSUInteger)idx;
@end

@interface NSDictionary<__covariant KeyType, __covariant ObjectType> : NSObject <NSFastEnumeration>
- (nullable ObjectType)objectForKey:(KeyType)aKey;
- (nullable ObjectType)objectForKeyedSubscript:(KeyType)key;
@end

@interface NSError : NSObject
@property(readonly, copy) NSString* localizedDescription;
@end

@interface NSUUID : NSObject
@property(readonly, copy) NSString* UUIDString;
@end

@interface NSURL : NSObject
@property(nullable, readonly, copy) NSString* path;
@end

@interface NSBundle : NSObject
+ (NSBundle*)bundleForClass:(Class)aClass;
@property(nullable, readonly, copy) NSDictionary<NSString*, id>* infoDictionary;
@end

// ---- used by the sornel-input backend: creation, ranges, exceptions, files, bundles, the system
// version, sleeping. Methods the SDK declares on existing classes are added here as categories. ----

typedef double NSTimeInterval;

// Unsigned start and count, so subtracting past zero wraps to a huge value instead of going
// negative.
typedef struct _NSRange {
    NSUInteger location;
    NSUInteger length;
} NSRange;
static inline NSRange NSMakeRange(NSUInteger loc, NSUInteger len) {
    NSRange r = {loc, len};
    return r;
}

// Compared by major, then minor, then patch: on 13.2.1, a request for {13, 0, 0} is met and one
// for {13, 3, 0} is not.
typedef struct {
    NSInteger majorVersion;
    NSInteger minorVersion;
    NSInteger patchVersion;
} NSOperatingSystemVersion;

// alloc returns an object the caller owns, and init may return a different one or nil, so keep the
// result of init rather than that of alloc.
@interface NSObject (SornelInputCreation)
+ (instancetype)alloc;
- (instancetype)init;
@end

typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding {
    NSUTF8StringEncoding = 4,
};

// length counts bytes, so the text needs no terminator and may contain NUL. Bytes invalid in the
// encoding give nil.
@interface NSString (SornelInputCreation)
- (nullable instancetype)initWithBytes:(const void*)bytes length:(NSUInteger)len encoding:(NSStringEncoding)encoding;
@end

@interface NSArray<ObjectType> (SornelInputCreation)
+ (instancetype)arrayWithObjects:(const ObjectType _Nonnull[_Nonnull])objects count:(NSUInteger)cnt;
// Nil for an empty array, where objectAtIndex: with 0 would raise an exception.
@property(nullable, readonly) ObjectType firstObject;
@end

@interface NSDictionary<KeyType, ObjectType> (SornelInputCreation)
+ (instancetype)dictionaryWithObjects:(const ObjectType _Nonnull[_Nullable])objects
                              forKeys:(const KeyType _Nonnull[_Nullable])keys
                                count:(NSUInteger)cnt;
@end

@interface NSException : NSObject
@property(readonly, copy) NSString* name;
// May be nil, so test it before turning it into text.
@property(nullable, readonly, copy) NSString* reason;
@end

@interface NSURL (SornelInputPaths)
+ (NSURL*)fileURLWithPath:(NSString*)path isDirectory:(BOOL)isDir;
- (nullable NSURL*)URLByAppendingPathComponent:(NSString*)pathComponent;
@end

@interface NSBundle (SornelInputCreation)
- (nullable instancetype)initWithURL:(NSURL*)url;
@end

@interface NSFileManager : NSObject
@property(class, readonly, strong) NSFileManager* defaultManager;
- (nullable NSArray<NSString*>*)contentsOfDirectoryAtPath:(NSString*)path error:(NSError**)error;
@end

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version;
@end

@interface NSThread : NSObject
+ (void)sleepForTimeInterval:(NSTimeInterval)ti;
@end

#pragma clang assume_nonnull end
