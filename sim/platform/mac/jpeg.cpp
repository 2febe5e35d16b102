// Scaling with one draw of the wrapped surface memory into a small CoreGraphics bitmap context,
// and JPEG encoding with ImageIO into a buffer of our own that keeps room for the record headers
// in front, so the frame is framed where the encoder left it.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <ImageIO/ImageIO.h>

#include <vector>

#include "../sim_platform.h"

namespace simp {

namespace {

// B, G, R, A in memory: 32-bit little-endian words with premultiplied alpha first (0x2002).
const CGBitmapInfo kBgra =
    static_cast<CGBitmapInfo>(kCGBitmapByteOrder32Little) | static_cast<CGBitmapInfo>(kCGImageAlphaPremultipliedFirst);

// What the last frameScale drew, until the next one replaces it.
CGContextRef gContext = nullptr;
// Never freed: the run ends with exit() from the reader thread while a frame may still be encoding.
std::vector<uint8_t>* gJpeg = new std::vector<uint8_t>;

size_t putBytes(void* info, const void* buffer, size_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(info);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

}  // namespace

bool frameScale(const uint8_t* src, size_t srcBytesPerRow, uint32_t W, uint32_t H, uint32_t w, uint32_t h) {
    if (gContext != nullptr) {
        CGContextRelease(gContext);
        gContext = nullptr;
    }
    CGColorSpaceRef srgb = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    gContext = CGBitmapContextCreate(nullptr, w, h, 8, 0, srgb, kBgra);
    if (gContext == nullptr) {
        CGColorSpaceRelease(srgb);
        return false;
    }
    CGContextSetInterpolationQuality(gContext, kCGInterpolationMedium);
    // The surface memory as an image, not copied; the draw below is its only reader.
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, src, srcBytesPerRow * H, nullptr);
    CGImageRef image = provider != nullptr ? CGImageCreate(W, H, 8, 32, srcBytesPerRow, srgb, kBgra, provider, nullptr,
                                                           false, kCGRenderingIntentDefault)
                                           : nullptr;
    if (image != nullptr) CGContextDrawImage(gContext, CGRectMake(0, 0, w, h), image);
    CGImageRelease(image);
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(srgb);
    return image != nullptr;
}

bool frameEncodeScaled(double quality, size_t headroom, Jpeg* out) {
    if (gContext == nullptr) return false;
    CGImageRef image = CGBitmapContextCreateImage(gContext);
    if (image == nullptr) return false;
    gJpeg->assign(headroom, 0);
    CGDataConsumerCallbacks callbacks = {putBytes, nullptr};
    CGDataConsumerRef consumer = CGDataConsumerCreate(gJpeg, &callbacks);
    CGImageDestinationRef dest =
        consumer != nullptr ? CGImageDestinationCreateWithDataConsumer(consumer, CFSTR("public.jpeg"), 1, nullptr) : nullptr;
    bool ok = false;
    if (dest != nullptr) {
        CFNumberRef q = CFNumberCreate(nullptr, kCFNumberDoubleType, &quality);
        const void* keys[] = {kCGImageDestinationLossyCompressionQuality};
        const void* values[] = {q};
        CFDictionaryRef props =
            CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        if (props != nullptr) {
            CGImageDestinationAddImage(dest, image, props);
            ok = CGImageDestinationFinalize(dest);
            CFRelease(props);
        }
        if (q != nullptr) CFRelease(q);
        CFRelease(dest);
    }
    if (consumer != nullptr) CGDataConsumerRelease(consumer);
    CGImageRelease(image);
    if (!ok || gJpeg->size() <= headroom) return false;
    out->data = gJpeg->data() + headroom;
    out->size = gJpeg->size() - headroom;
    return true;
}

}  // namespace simp
