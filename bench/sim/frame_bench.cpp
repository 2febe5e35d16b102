// Frame capture, scale and encode on a 1170x2532 virtual screen that changes every frame, at
// scale 0.5 and quality 0.6, against its physical limit measured in the same run: one plain read
// of the surface plus libjpeg-turbo encoding the already-scaled image. Then the frame rate and
// CPU at "fps" 60 through the real timer, and memory over many frames.
//   sim_frame_bench [frames-for-memory=10000] [seconds-at-60fps=5]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge.h"
#include "frame_variants.h"
#include "jpeg_decode.h"

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(uint64_t a, uint64_t b) { return static_cast<double>(b - a) / 1e6; }

// CPU time of the calling thread: on a shared machine, wall time per frame mostly measures the
// scheduler (every record hops to the output queue's thread).
uint64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// One plain pass over the surface memory, as the scaler's reading of it costs at the least.
volatile uint64_t gSink;
double readSurfaceOnce() {
    simp::Surface* s = simp::descriptorSurface(gDescriptor);
    simp::surfaceSeed(s);  // let the device change the screen, as before a real frame
    uint64_t t0 = threadCpuNs();
    simp::surfaceLockReadOnly(s);
    const uint8_t* base = simp::surfaceBaseAddress(s);
    size_t bpr = simp::surfaceBytesPerRow(s), h = simp::surfaceHeight(s), w = simp::surfaceWidth(s);
    uint64_t acc = 0;
    for (size_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint64_t*>(base + y * bpr);
        for (size_t x = 0; x < w / 2; ++x) acc += row[x];
    }
    simp::surfaceUnlockReadOnly(s);
    uint64_t t1 = threadCpuNs();
    simp::surfaceRelease(s);
    gSink = acc;
    return ms(t0, t1);
}

// The program's own path from surface to JPEG, without the device's drawing and the record write
// that captureFrame adds: capture (lock and read), scale, encode.
struct PathTimes {
    double whole, scale;
};
PathTimes captureScaleEncodeOnce() {
    simp::Surface* s = simp::descriptorSurface(gDescriptor);
    simp::surfaceSeed(s);
    uint32_t W = static_cast<uint32_t>(simp::surfaceWidth(s)), H = static_cast<uint32_t>(simp::surfaceHeight(s));
    simp::Jpeg j;
    uint64_t t0 = threadCpuNs();
    simp::surfaceLockReadOnly(s);
    bool scaled = simp::frameScale(simp::surfaceBaseAddress(s), simp::surfaceBytesPerRow(s), W, H,
                                   scaledSide(W, gScale), scaledSide(H, gScale));
    simp::surfaceUnlockReadOnly(s);
    uint64_t tScaled = threadCpuNs();
    bool encoded = scaled && simp::frameEncodeScaled(gQuality, 13, &j);
    uint64_t t1 = threadCpuNs();
    simp::surfaceRelease(s);
    if (!encoded) std::fprintf(stderr, "no frame from the surface\n");
    return {ms(t0, t1), ms(t0, tScaled)};
}

// Every way of making a frame (frame_variants.h); the program's first, TurboJPEG's own conversion last.
using framebench::FrameVariant;
const FrameVariant VARIANTS[] = {FrameVariant::OnePassToPlanes, FrameVariant::StripsToPlanes,
                                 FrameVariant::ScaleThenPlanes, FrameVariant::ScaleThenEncodeBgra};
const char* const NAMES[] = {"halve and convert in one pass -> YUV encode (program)",
                             "scale by strips -> 4:2:0 planes -> YUV encode",
                             "scale whole -> 4:2:0 planes -> YUV encode",
                             "scale whole -> BGRA encode (TurboJPEG converts)"};
constexpr int N_VARIANTS = static_cast<int>(std::size(VARIANTS));

// Another way through the steps captureFrame takes: the screen changes, its surface is read under
// the lock, the frame is made and written as a record. (Its JPEG is copied out twice on the way,
// which the program's path does not do: tens of microseconds against milliseconds.)
bool captureWith(FrameVariant v) {
    simp::Surface* s = simp::descriptorSurface(gDescriptor);
    if (!s) return false;
    simp::surfaceSeed(s);  // let the device change the screen, as before a real frame
    auto W = static_cast<uint32_t>(simp::surfaceWidth(s)), H = static_cast<uint32_t>(simp::surfaceHeight(s));
    uint32_t w = scaledSide(W, gScale), h = scaledSide(H, gScale);
    static std::vector<uint8_t> jpeg, payload;
    simp::surfaceLockReadOnly(s);
    bool made = framebench::makeFrame(v, simp::surfaceBaseAddress(s), simp::surfaceBytesPerRow(s), W, H, w, h, gQuality,
                                      &jpeg);
    simp::surfaceUnlockReadOnly(s);
    simp::surfaceRelease(s);
    if (!made) return false;
    payload.resize(8 + jpeg.size());
    frameHeader(payload.data(), w, h, ++gSeq);
    std::copy(jpeg.begin(), jpeg.end(), payload.begin() + 8);
    writeRecord('F', payload.data(), payload.size());
    return true;
}
constexpr int BGRA = N_VARIANTS - 1;

// One still picture through every variant: how far their decoded frames lie apart.
void comparePixels() {
    simp::Surface* s = simp::descriptorSurface(gDescriptor);
    simp::surfaceLockReadOnly(s);
    size_t bpr = simp::surfaceBytesPerRow(s), H = simp::surfaceHeight(s), W = simp::surfaceWidth(s);
    std::vector<uint8_t> still(simp::surfaceBaseAddress(s), simp::surfaceBaseAddress(s) + bpr * H);
    simp::surfaceUnlockReadOnly(s);
    simp::surfaceRelease(s);
    uint32_t w = scaledSide(W, gScale), h = scaledSide(H, gScale);
    std::vector<uint8_t> decoded[N_VARIANTS];
    for (int v = 0; v < N_VARIANTS; ++v) {
        std::vector<uint8_t> jpeg;
        int dw = 0, dh = 0;
        if (!framebench::makeFrame(VARIANTS[v], still.data(), bpr, static_cast<uint32_t>(W), static_cast<uint32_t>(H), w,
                                   h, gQuality, &jpeg) ||
            !simp::jpegDecode(jpeg.data(), jpeg.size(), &decoded[v], &dw, &dh))
            std::printf("  %s: no frame\n", NAMES[v]);
    }
    std::printf("decoded pixels against the BGRA-encode variant (B, G, R):\n");
    for (int v = 0; v < BGRA; ++v) {
        if (decoded[v].size() != decoded[BGRA].size()) continue;
        double sum = 0;
        int worst = 0;
        size_t n = 0;
        for (size_t i = 0; i < decoded[v].size(); ++i) {
            if (i % 4 == 3) continue;
            int d = std::abs(int{decoded[v][i]} - int{decoded[BGRA][i]});
            sum += d;
            worst = std::max(worst, d);
            ++n;
        }
        std::printf("  %-58s mean |diff| %.3f, max %d\n", NAMES[v], sum / static_cast<double>(n), worst);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int memFrames = argc > 1 ? std::atoi(argv[1]) : 10000;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    gOut = simp::queueCreate("sornel.sim.out");
    gHidQ = simp::queueCreate("sornel.sim.hid");
    gFrameQ = simp::queueCreate("sornel.sim.frame");
    gStdout = std::fopen("/dev/null", "w");
    std::string error = attach(SORNEL_SIM_ANIMATED_UDID, simp::frameworksRoot() + DEFAULT_DEVELOPER_DIR);
    if (!error.empty()) {
        std::fprintf(stderr, "attach: %s\n", error.c_str());
        return 1;
    }
    gScale = 0.5;
    gQuality = 0.6;
    for (int i = 0; i < 60; ++i) captureFrame();
    if (gSeq == 0) {
        std::fprintf(stderr, "no frames\n");
        return 1;
    }
    std::printf("screen %llux%llu -> %ux%u, quality %.1f\n", static_cast<unsigned long long>(gNativeW),
                static_cast<unsigned long long>(gNativeH), scaledSide(gNativeW, gScale), scaledSide(gNativeH, gScale),
                gQuality.load());

    // Interleaved rounds, so every measure sees the same machine state: each way of making a
    // frame (frame_variants.h), then TurboJPEG alone on the already-scaled BGRA picture.
    std::vector<double> full[N_VARIANTS], read, encode, path, pathScale, programRatio, pathRatio;
    size_t jpegBytes = 0;
    for (int i = 0; i < 400; ++i) {
        for (int v = 0; v < N_VARIANTS; ++v) {
            uint32_t before = gSeq;
            uint64_t t0 = threadCpuNs();
            bool made = v == 0 ? (captureFrame(), true) : captureWith(VARIANTS[v]);
            uint64_t t1 = threadCpuNs();
            if (!made || gSeq != before + 1) {
                std::fprintf(stderr, "the screen did not change\n");
                return 1;
            }
            full[v].push_back(ms(t0, t1));
        }
        // The BGRA variant ran last: its scaled picture is in place.
        uint64_t e0 = threadCpuNs();
        jpegBytes = framebench::encodeScaledBgraAgain(gQuality);
        uint64_t e1 = threadCpuNs();
        encode.push_back(ms(e0, e1));
        read.push_back(readSurfaceOnce());
        PathTimes p = captureScaleEncodeOnce();
        path.push_back(p.whole);
        pathScale.push_back(p.scale);
        // Ratios within a round: the machine's speed drifts between rounds on a shared host.
        programRatio.push_back(full[0].back() / encode.back());
        pathRatio.push_back(path.back() / encode.back());
    }
    double r = median(read), e = median(encode);
    std::printf("CPU per frame, this thread (median of 400):\n");
    for (int v = 0; v < N_VARIANTS; ++v) std::printf("  %-58s %.3f ms\n", NAMES[v], median(full[v]));
    std::printf("  of which capture + scale + encode  %.3f ms (no device drawing, no record written)\n",
                median(path));
    std::printf("    capture + scale                  %.3f ms\n", median(pathScale));
    std::printf("  surface read alone     %.3f ms\n", r);
    std::printf("  TurboJPEG on the scaled BGRA alone %.3f ms  (%zu bytes of JPEG)\n", e, jpegBytes);
    std::printf("  ratio capture + scale + encode / encode alone %.3f (goal <= 1.3; median of the rounds' ratios)\n",
                median(pathRatio));
    std::printf("  ratio program / encode alone       %.3f (the same with the record written)\n",
                median(programRatio));
    std::printf("  ratio program / (read + encode)    %.3f\n", median(full[0]) / (r + e));
    comparePixels();

    // The real timer at 60 fps.
    gFps = 60;
    uint32_t seq0 = gSeq;
    double cpu0 = cpuSeconds();
    uint64_t w0 = simp::monotonicNs();
    startTimer();
    simp::sleepMs(static_cast<unsigned>(seconds * 1000));
    simp::queueSyncDo(gFrameQ, [] { simp::timerCancel(gTimer); gTimer = nullptr; });
    uint64_t w1 = simp::monotonicNs();
    double cpu = cpuSeconds() - cpu0, wall = static_cast<double>(w1 - w0) / 1e9;
    uint32_t frames = gSeq - seq0;
    std::printf("at fps 60 for %.1f s:\n", wall);
    std::printf("  frames per second      %.1f\n", frames / wall);
    std::printf("  CPU per frame          %.3f ms\n", cpu * 1e3 / frames);
    std::printf("  share of one core      %.1f %% (goal < 25 %%)\n", 100 * cpu / wall);

    // Memory over many frames.
    long rssAt100 = 0;
    for (int i = 1; i <= memFrames; ++i) {
        captureFrame();
        if (i == 100) rssAt100 = rssKb();
    }
    std::printf("memory over %d more frames:\n", memFrames);
    std::printf("  RSS after 100          %ld KiB\n", rssAt100);
    std::printf("  RSS after %-6d       %ld KiB\n", memFrames, rssKb());
    std::printf("  peak RSS               %ld KiB\n", peakRssKb());
    std::printf("  frames written         %u\n", gSeq);
    return 0;
}
