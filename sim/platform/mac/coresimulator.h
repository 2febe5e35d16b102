// What the bridge sends to CoreSimulator's objects. The framework ships no header and its classes
// are only found by name at run time, so these protocols name the selectors it answers, giving the
// messages below their types without linking any of its classes.
#pragma once

#import <Foundation/Foundation.h>
#include <IOSurface/IOSurfaceRef.h>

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
@end

@protocol SornelSimDeviceSet <NSObject>
- (NSArray*)devices;
@end

@protocol SornelSimServiceContext <NSObject>
+ (id<SornelSimServiceContext>)sharedServiceContextForDeveloperDir:(NSString*)developerDir error:(NSError**)error;
- (id<SornelSimDeviceSet>)defaultDeviceSetWithError:(NSError**)error;
@end
