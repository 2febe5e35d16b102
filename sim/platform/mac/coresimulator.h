// What the bridge sends to CoreSimulator's and SimulatorKit's objects. The frameworks ship no
// header and their classes are only found by name at run time, so these protocols name the
// selectors they answer, giving the messages their types without linking any of their classes.
#pragma once

#import <Foundation/Foundation.h>
#include <IOSurface/IOSurfaceRef.h>
#include <dispatch/dispatch.h>
#include <mach/port.h>

@protocol SornelSimDisplayState <NSObject>
- (unsigned short)displayClass;
@end

@protocol SornelSimDisplayDescriptor <NSObject>
- (IOSurfaceRef)framebufferSurface;
- (IOSurfaceRef)ioSurface;
- (id<SornelSimDisplayState>)state;
@end

@protocol SornelSimIOPort <NSObject>
- (id<SornelSimDisplayDescriptor>)descriptor;
@end

@protocol SornelSimDeviceIO <NSObject>
- (NSArray*)ioPorts;
@end

@protocol SornelSimDevice <NSObject>
- (NSUUID*)UDID;
- (id<SornelSimDeviceIO>)io;
// The mach port of the named service inside the device, or 0 and the error.
- (mach_port_t)lookup:(NSString*)serviceName error:(NSError**)error;
@end

@protocol SornelSimDeviceSet <NSObject>
- (NSArray*)devices;
@end

@protocol SornelSimServiceContext <NSObject>
+ (id<SornelSimServiceContext>)sharedServiceContextForDeveloperDir:(NSString*)developerDir error:(NSError**)error;
- (id<SornelSimDeviceSet>)defaultDeviceSetWithError:(NSError**)error;
@end

// SimulatorKit's Indigo client, SimDeviceLegacyHIDClient. With freeWhenDone the client takes the
// malloc'ed message and frees it; the completion gets the send's error or nil, on the queue given.
@protocol SornelSimHIDClient <NSObject>
- (instancetype)initWithDevice:(id<SornelSimDevice>)device error:(NSError**)error;
- (void)sendWithMessage:(void*)message
           freeWhenDone:(BOOL)freeWhenDone
        completionQueue:(dispatch_queue_t)completionQueue
             completion:(void (^)(NSError* error))completion;
@end
