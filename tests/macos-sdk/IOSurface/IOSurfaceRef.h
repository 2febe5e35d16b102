// Our own declarations of the IOSurface interfaces the macOS backends call, written from Apple's
// published reference, for scripts/check-macos.sh only.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

extern "C" {

typedef int kern_return_t;
typedef struct __IOSurface* IOSurfaceRef;
typedef uint32_t IOSurfaceLockOptions;
enum : uint32_t {
    kIOSurfaceLockReadOnly = 0x00000001,
    kIOSurfaceLockAvoidSync = 0x00000002,
};

kern_return_t IOSurfaceLock(IOSurfaceRef buffer, IOSurfaceLockOptions options, uint32_t* seed);
kern_return_t IOSurfaceUnlock(IOSurfaceRef buffer, IOSurfaceLockOptions options, uint32_t* seed);
void* IOSurfaceGetBaseAddress(IOSurfaceRef buffer);
size_t IOSurfaceGetWidth(IOSurfaceRef buffer);
size_t IOSurfaceGetHeight(IOSurfaceRef buffer);
size_t IOSurfaceGetBytesPerRow(IOSurfaceRef buffer);
uint32_t IOSurfaceGetSeed(IOSurfaceRef buffer);
typedef uint32_t IOSurfaceID;
IOSurfaceID IOSurfaceGetID(IOSurfaceRef buffer);

}  // extern "C"
