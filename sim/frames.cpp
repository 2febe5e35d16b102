// The frame timer and one tick of it: find the screen surface, report its size, and when it
// changed (or a frame was asked for) scale, encode and send it.
#include <cmath>

#include "bridge.h"

std::atomic<double> gFps{30.0};
std::atomic<double> gScale{0.5};
std::atomic<double> gQuality{0.6};
simp::Timer* gTimer = nullptr;
simp::Obj gDescriptor = nullptr;
uint64_t gNativeW = 0, gNativeH = 0;
std::atomic<bool> gForce{false};
uint32_t gLastSeed = 0;
uint32_t gLastSurface = 0;
uint32_t gSeq = 0;

namespace {

// Why no frame could be made; each is reported once, until a frame is made again.
enum class FrameFault { none, noScreen, tooLarge, noBuffer, encoder };
FrameFault gReportedFault = FrameFault::none;  // read and written on the frame queue only

void frameFault(FrameFault fault, const std::string& message) {
    if (fault == gReportedFault) return;
    gReportedFault = fault;
    fail(message);
}

std::string sizeText(uint64_t w, uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Room in front of the JPEG bytes for the record header (5) and the frame header (8), so a frame
// is framed where the encoder left it.
constexpr size_t kHeadroom = 5 + 8;

// The screen's descriptor: the first of display class 0, else the first with a surface; null when
// there is none yet. It is the caller's to release. Everything else found on the way is released
// here, as the search runs on every tick while a device boots.
simp::Obj findDescriptor() {
    simp::Obj io = simp::deviceIo(gDevice);
    if (!io) return nullptr;
    simp::Obj preferred = nullptr, fallback = nullptr;
    for (size_t i = 0, n = simp::ioPortCount(io); i < n && !preferred; ++i) {
        simp::PortInfo p = simp::ioPort(io, i);
        if (p.raised) break;  // keep what was found so far
        bool screen = p.descriptor && (p.hasFramebufferSurface || p.hasIoSurface);
        if (screen && p.hasDisplayClass && p.displayClass == 0) preferred = p.descriptor;
        else if (screen && !fallback) fallback = p.descriptor;
        else simp::objRelease(p.descriptor);
    }
    simp::objRelease(io);
    if (!preferred) return fallback;
    simp::objRelease(fallback);
    return preferred;
}

}  // namespace

TimerPeriod timerPeriod(double fps) {
    double rate = std::max(std::min(fps, 60.0), 1.0);
    auto interval = static_cast<uint64_t>(1e9 / rate);
    return {interval, interval / 10};
}

uint32_t scaledSide(uint64_t native, double scale) {
    long v = std::lround(static_cast<double>(native) * scale);
    return v <= 0 ? 1u : static_cast<uint32_t>(v);
}

void startTimer() {
    if (gTimer) simp::timerCancel(gTimer);
    TimerPeriod p = timerPeriod(gFps);
    gTimer = simp::timerStart(gFrameQ, p.interval, p.leeway, nullptr, [](void*) { captureFrame(); });
}

void captureFrame() {
    static const char* const NO_SCREEN = "frame: the device shows no screen to capture";
    if (!gDescriptor) {
        gDescriptor = findDescriptor();
        if (!gDescriptor) return frameFault(FrameFault::noScreen, NO_SCREEN);
    }
    simp::Surface* surface = simp::descriptorSurface(gDescriptor);
    if (!surface) {
        simp::objRelease(gDescriptor);
        gDescriptor = nullptr;
        return frameFault(FrameFault::noScreen, NO_SCREEN);
    }
    uint32_t seed = simp::surfaceSeed(surface);
    uint32_t id = simp::surfaceId(surface);
    uint64_t W = simp::surfaceWidth(surface), H = simp::surfaceHeight(surface);
    if (W != gNativeW || H != gNativeH) {
        gNativeW = W;
        gNativeH = H;
        gForce = false;
        emit(json{{"ev", "size"}, {"width", W}, {"height", H}});
    }
    if (gForce && seed == gLastSeed && id == gLastSurface) {
        simp::surfaceRelease(surface);
        return;
    }
    gForce = true;
    gLastSeed = seed;
    gLastSurface = id;
    uint32_t w = scaledSide(W, gScale), h = scaledSide(H, gScale);
    if (w > MAX_FRAME_SIDE || h > MAX_FRAME_SIDE) {
        simp::surfaceRelease(surface);
        return frameFault(FrameFault::tooLarge, "frame: " + sizeText(w, h) + " is over the JPEG limit of " +
                                                    std::to_string(MAX_FRAME_SIDE) + " pixels a side");
    }
    simp::surfaceLockReadOnly(surface);
    bool scaled = simp::frameScale(simp::surfaceBaseAddress(surface), simp::surfaceBytesPerRow(surface),
                                   static_cast<uint32_t>(W), static_cast<uint32_t>(H), w, h);
    simp::surfaceUnlockReadOnly(surface);
    simp::surfaceRelease(surface);
    if (!scaled) return frameFault(FrameFault::noBuffer, "frame: no memory for a " + sizeText(w, h) + " picture");
    simp::Jpeg jpeg;
    if (!simp::frameEncodeScaled(gQuality, kHeadroom, &jpeg))
        return frameFault(FrameFault::encoder, "frame: the JPEG encoder failed at " + sizeText(w, h));
    gReportedFault = FrameFault::none;
    ++gSeq;
    uint8_t* payload = jpeg.data - 8;
    frameHeader(payload, w, h, gSeq);
    writeRecord('F', payload, 8 + jpeg.size);
}
