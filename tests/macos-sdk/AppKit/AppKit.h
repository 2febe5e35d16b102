// Our own declarations of the AppKit classes and methods the macOS backends use (running
// applications, the workspace, images), written from Apple's published reference, for
// scripts/check-macos.sh only. Like Apple's umbrella, it brings in Foundation and
// ApplicationServices.
#pragma once

#import <Foundation/Foundation.h>
#include <ApplicationServices/ApplicationServices.h>
#include <sys/types.h>

// Foundation's rectangle; on 64-bit processors it is CoreGraphics' own.
typedef CGRect NSRect;

enum NSApplicationActivationPolicy : NSInteger {
    NSApplicationActivationPolicyRegular = 0,
    NSApplicationActivationPolicyAccessory = 1,
    NSApplicationActivationPolicyProhibited = 2,
};

// An options type: a plain unsigned integer in C++, as the SDK's option macro makes it.
typedef NSUInteger NSApplicationActivationOptions;
enum : NSUInteger {
    NSApplicationActivateAllWindows = 1 << 0,
};

#pragma clang assume_nonnull begin

@interface NSRunningApplication : NSObject
@property(readonly, getter=isTerminated) BOOL terminated;
@property(readonly, getter=isHidden) BOOL hidden;
@property(readonly, getter=isActive) BOOL active;
@property(readonly) NSApplicationActivationPolicy activationPolicy;
@property(nullable, readonly, copy) NSString* localizedName;
@property(nullable, readonly, copy) NSString* bundleIdentifier;
@property(nullable, readonly, copy) NSURL* bundleURL;
@property(readonly) pid_t processIdentifier;
+ (nullable instancetype)runningApplicationWithProcessIdentifier:(pid_t)pid;
- (BOOL)unhide;
- (BOOL)activateWithOptions:(NSApplicationActivationOptions)options;
@end

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
@property(readonly, copy) NSArray<NSRunningApplication*>* runningApplications;
@property(nullable, readonly, strong) NSRunningApplication* frontmostApplication;
@end

@interface NSWorkspace (NSWorkspaceAccessibility)
@property(readonly, getter=isVoiceOverEnabled) BOOL voiceOverEnabled;
@end

@class NSGraphicsContext;

@interface NSImage : NSObject
- (nullable instancetype)initWithContentsOfFile:(NSString*)fileName;
// The bitmap belongs to the image (no Create or Copy in the name): retain it to keep it.
- (nullable CGImageRef)CGImageForProposedRect:(nullable NSRect*)proposedDestRect
                                      context:(nullable NSGraphicsContext*)referenceContext
                                        hints:(nullable NSDictionary<NSString*, id>*)hints;
@end

#pragma clang assume_nonnull end
