// The screen surface through IOSurface.
#include <CoreFoundation/CoreFoundation.h>
#include <IOSurface/IOSurfaceRef.h>

#include "../sim_platform.h"

namespace simp {

namespace {

// Hands each call to IOSurface by casting the opaque pointer back, so no wrapper object exists and
// ownership is the CoreFoundation reference count.
IOSurfaceRef ref(Surface* s) { return reinterpret_cast<IOSurfaceRef>(s); }

}  // namespace

// CFRelease crashes on null, so callers must hold a surface.
void surfaceRelease(Surface* s) { CFRelease(ref(s)); }
uint32_t surfaceSeed(Surface* s) { return IOSurfaceGetSeed(ref(s)); }
uint32_t surfaceId(Surface* s) { return IOSurfaceGetID(ref(s)); }
size_t surfaceWidth(Surface* s) { return IOSurfaceGetWidth(ref(s)); }
size_t surfaceHeight(Surface* s) { return IOSurfaceGetHeight(ref(s)); }
// Rows may be padded, so step by this, not width times 4.
size_t surfaceBytesPerRow(Surface* s) { return IOSurfaceGetBytesPerRow(ref(s)); }
void surfaceLockReadOnly(Surface* s) { IOSurfaceLock(ref(s), kIOSurfaceLockReadOnly, nullptr); }
// The flags must match the lock's; read-only leaves the seed unchanged.
void surfaceUnlockReadOnly(Surface* s) { IOSurfaceUnlock(ref(s), kIOSurfaceLockReadOnly, nullptr); }
// Read through this pointer only between lock and unlock.
const uint8_t* surfaceBaseAddress(Surface* s) { return static_cast<const uint8_t*>(IOSurfaceGetBaseAddress(ref(s))); }

}  // namespace simp
