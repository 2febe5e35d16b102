// Our own declarations of the ImageIO interfaces the macOS backends call (image destinations),
// written from Apple's published reference, for scripts/check-macos.sh only.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

extern "C" {

typedef struct CGImageDestination* CGImageDestinationRef;
extern const CFStringRef kCGImageDestinationLossyCompressionQuality;
CGImageDestinationRef CGImageDestinationCreateWithDataConsumer(CGDataConsumerRef consumer, CFStringRef type,
                                                               size_t count, CFDictionaryRef options);
void CGImageDestinationAddImage(CGImageDestinationRef idst, CGImageRef image, CFDictionaryRef properties);
bool CGImageDestinationFinalize(CGImageDestinationRef idst);

}  // extern "C"
