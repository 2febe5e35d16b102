// Loading the simulator frameworks with dlopen, and CoreSimulator's objects through the
// Objective-C runtime. Built without ARC: each object handed to the bridge is retained for it, and
// the bridge releases it with objRelease unless it keeps it for the whole run.
#import <Foundation/Foundation.h>
#include <CoreFoundation/CoreFoundation.h>
#include <IOSurface/IOSurfaceRef.h>
#include <dlfcn.h>

#include <string>

#include "../sim_platform.h"
#include "coresimulator.h"

namespace simp {

namespace {

std::string text(NSString* s) {
    const char* utf8 = s != nil ? s.UTF8String : nullptr;
    return utf8 != nullptr ? utf8 : "";
}

// The object outlives the autorelease pool of the call that found it, and whatever the framework
// does with it meanwhile.
Obj keep(id o) { return [o retain]; }

}  // namespace

void* libOpen(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL); }

void* libSym(void* handle, const char* name) { return handle != nullptr ? dlsym(handle, name) : nullptr; }

std::string frameworksRoot() { return ""; }

void objRelease(Obj o) {
    @autoreleasepool {
        if (o != nullptr) [(id)o release];
    }
}

bool classExists(const char* name) {
    @autoreleasepool {
        return NSClassFromString(@(name)) != nil;
    }
}

Obj serviceContext(const std::string& developerDir, std::string* error) {
    @autoreleasepool {
        auto cls = (Class<SornelSimServiceContext>)NSClassFromString(@"SimServiceContext");
        NSError* err = nil;
        id<SornelSimServiceContext> context = [cls sharedServiceContextForDeveloperDir:@(developerDir.c_str())
                                                                                 error:&err];
        if (error != nullptr) *error = context == nil && err != nil ? text(err.localizedDescription) : "";
        return keep(context);
    }
}

Obj defaultDeviceSet(Obj context, std::string* error) {
    @autoreleasepool {
        NSError* err = nil;
        id<SornelSimDeviceSet> set = [(id<SornelSimServiceContext>)context defaultDeviceSetWithError:&err];
        if (error != nullptr) *error = set == nil && err != nil ? text(err.localizedDescription) : "";
        return keep(set);
    }
}

size_t deviceCount(Obj set) {
    @autoreleasepool {
        return [(id<SornelSimDeviceSet>)set devices].count;
    }
}

Obj deviceAt(Obj set, size_t i) {
    @autoreleasepool {
        @try {
            // One snapshot, checked before indexing: a device removed since deviceCount shortens
            // the set, and indexing past the end raises.
            NSArray* devices = [(id<SornelSimDeviceSet>)set devices];
            if (i >= devices.count) return nullptr;
            return keep([devices objectAtIndex:i]);
        } @catch (id) {
            return nullptr;
        }
    }
}

std::string deviceUdid(Obj device) {
    @autoreleasepool {
        return text([(id<SornelSimDevice>)device UDID].UUIDString);
    }
}

bool coreSimulatorBundleVersion(std::string* version) {
    @autoreleasepool {
        Class cls = NSClassFromString(@"SimDevice");
        if (cls == nil) return false;
        id value = [NSBundle bundleForClass:cls].infoDictionary[@"CFBundleVersion"];
        if (![value isKindOfClass:[NSString class]]) return false;
        *version = text(value);
        return true;
    }
}

Obj deviceIo(Obj device) {
    @autoreleasepool {
        return keep([(id<SornelSimDevice>)device io]);
    }
}

size_t ioPortCount(Obj io) {
    @autoreleasepool {
        return [(id<SornelSimDeviceIO>)io ioPorts].count;
    }
}

PortInfo ioPort(Obj io, size_t i) {
    PortInfo p;
    @autoreleasepool {
        @try {
            id<SornelSimIOPort> port = [(id<SornelSimDeviceIO>)io ioPorts][i];
            if (![port respondsToSelector:@selector(descriptor)]) return p;
            id<SornelSimDisplayDescriptor> descriptor = [port descriptor];
            if (descriptor == nil) return p;
            p.hasFramebufferSurface = [descriptor respondsToSelector:@selector(framebufferSurface)];
            p.hasIoSurface = [descriptor respondsToSelector:@selector(ioSurface)];
            if ([descriptor respondsToSelector:@selector(state)]) {
                id<SornelSimDisplayState> state = [descriptor state];
                if ([state respondsToSelector:@selector(displayClass)]) {
                    p.hasDisplayClass = true;
                    p.displayClass = [state displayClass];
                }
            }
            p.descriptor = keep(descriptor);
        } @catch (id) {
            p = PortInfo{};
            p.raised = true;
        }
    }
    return p;
}

Surface* descriptorSurface(Obj descriptor) {
    @autoreleasepool {
        @try {
            auto d = (id<SornelSimDisplayDescriptor>)descriptor;
            IOSurfaceRef s = nullptr;
            if ([d respondsToSelector:@selector(framebufferSurface)]) s = [d framebufferSurface];
            if (s == nullptr && [d respondsToSelector:@selector(ioSurface)]) s = [d ioSurface];
            if (s == nullptr) return nullptr;
            // The caller owns what it gets and releases it.
            CFRetain(s);
            return reinterpret_cast<Surface*>(s);
        } @catch (id) {
            return nullptr;
        }
    }
}

}  // namespace simp
