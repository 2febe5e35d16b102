// Text recognition: AppKit loads the image file, CoreGraphics enlarges it, Vision recognises its
// text. Vision's answer is kept in its own form (normalised boxes from the bottom left, ranges of
// UTF-16 units); the logic does every conversion to pixels.
//
// Vision and the image classes report trouble by raising now and then (a malformed argument, an
// image they cannot decode); each such call is guarded so that no Objective-C exception leaves
// this file, and the trouble becomes the failed result the logic expects.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <Vision/Vision.h>
#include <CoreGraphics/CoreGraphics.h>
#include <dispatch/dispatch.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"

struct plat::TextImage {
    CGImageRef image = nullptr;  // owned: released by releaseTextImage
};

struct plat::TextResults {
    NSArray* observations = nil;  // retained; VNRecognizedTextObservation objects, nil when none
    // The top candidate of each observation, asked for on first use and kept (retained, nil when
    // there is none), so that every range box comes from the candidate whose string was reported.
    mutable std::vector<VNRecognizedText*> candidates;
    mutable std::vector<bool> asked;
};

namespace plat {

namespace {

std::string utf8(NSString* s) {
    const char* bytes = s.UTF8String;
    return bytes != nullptr ? std::string(bytes) : std::string();
}

// The word as given, embedded NULs included; nil when it is not valid UTF-8.
NSString* wordString(const std::string& word) {
    return [[[NSString alloc] initWithBytes:word.data() length:word.size() encoding:NSUTF8StringEncoding] autorelease];
}

NormRect normalised(CGRect r) { return NormRect{r.origin.x, r.origin.y, r.size.width, r.size.height}; }

VNRecognizedText* candidateAt(const TextResults* results, size_t i) {
    if (i >= results->candidates.size()) return nil;
    if (!results->asked[i]) {
        results->asked[i] = true;
        @autoreleasepool {
            @try {
                VNRecognizedTextObservation* observation = results->observations[i];
                // An autoreleased answer: the candidate is retained to outlive this pool.
                results->candidates[i] = [[[observation topCandidates:1] firstObject] retain];
            } @catch (...) {
                results->candidates[i] = nil;
            }
        }
    }
    return results->candidates[i];
}

// One recognition under way on a dispatch queue. Whichever of the two sides is done with it last
// (the work, or the waiter, which gives up on a stop) releases it.
struct Performing {
    VNImageRequestHandler* handler = nil;  // retained
    VNRecognizeTextRequest* request = nil;  // retained
    dispatch_semaphore_t done = nullptr;
    bool performed = false;
    std::string error;
    std::atomic<bool> finished{false};
};

void releasePerforming(Performing* work) {
    [work->handler release];
    [work->request release];
    dispatch_release(work->done);
    delete work;
}

void perform(void* context) {
    auto* work = static_cast<Performing*>(context);
    @autoreleasepool {
        @try {
            NSError* failure = nil;
            work->performed = [work->handler performRequests:@[ work->request ] error:&failure];
            if (!work->performed) work->error = failure != nil ? utf8(failure.localizedDescription) : std::string();
        } @catch (NSException* exception) {
            work->error = exception.reason != nil ? utf8(exception.reason) : utf8(exception.name);
        } @catch (...) {
            work->error.clear();
        }
    }
    dispatch_semaphore_signal(work->done);
    if (work->finished.exchange(true)) releasePerforming(work);
}

}  // namespace

TextImage* loadTextImage(const std::string& path) {
    // A path with a NUL in it names no file (its C string would name another one).
    if (path.find('\0') != std::string::npos) return nullptr;
    CGImageRef bitmap = nullptr;
    @autoreleasepool {
        NSString* file = [NSString stringWithUTF8String:path.c_str()];
        if (file == nil) return nullptr;
        NSImage* image = nil;
        @try {
            image = [[NSImage alloc] initWithContentsOfFile:file];
            CGImageRef drawn = image != nil ? [image CGImageForProposedRect:NULL context:nil hints:nil] : nullptr;
            // The bitmap belongs to the image: keep a reference of our own past its release.
            if (drawn != nullptr) bitmap = CGImageRetain(drawn);
        } @catch (...) {
            // An image the loader raises on is an image that cannot be loaded.
        }
        [image release];
    }
    if (bitmap == nullptr) return nullptr;
    return new TextImage{bitmap};
}

size_t textImageWidth(const TextImage* image) { return CGImageGetWidth(image->image); }

size_t textImageHeight(const TextImage* image) { return CGImageGetHeight(image->image); }

TextImage* enlargeTextImage(const TextImage* image, size_t width, size_t height) {
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    if (rgb == nullptr) return nullptr;
    // 8 bits a component, the row length left to CoreGraphics, alpha premultiplied and last.
    CGContextRef context = CGBitmapContextCreate(nullptr, width, height, 8, 0, rgb, kCGImageAlphaPremultipliedLast);
    CGColorSpaceRelease(rgb);  // the context holds its own reference
    if (context == nullptr) return nullptr;
    CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
    CGContextDrawImage(context, CGRectMake(0, 0, static_cast<CGFloat>(width), static_cast<CGFloat>(height)), image->image);
    CGImageRef enlarged = CGBitmapContextCreateImage(context);
    CGContextRelease(context);
    if (enlarged == nullptr) return nullptr;
    return new TextImage{enlarged};
}

void releaseTextImage(TextImage* image) {
    if (image == nullptr) return;
    CGImageRelease(image->image);
    delete image;
}

TextResults* recognizeTextIn(const TextImage* image, const TextRequest& request, bool (*stopAsked)(), std::string& error,
                             bool& stopped) {
    stopped = false;
    NSArray* observations = nil;
    bool performed = false;
    @autoreleasepool {
        VNRecognizeTextRequest* textRequest = nil;
        VNImageRequestHandler* handler = nil;
        @try {
            textRequest = [[VNRecognizeTextRequest alloc] init];
            if (request.customWords) {
                std::vector<NSString*> words;
                words.reserve(request.customWords->size());
                for (const std::string& word : *request.customWords) {
                    if (NSString* w = wordString(word)) words.push_back(w);
                }
                textRequest.customWords = [NSArray arrayWithObjects:words.data() count:words.size()];
            }
            textRequest.recognitionLevel = request.level == RecognitionLevel::fast ? VNRequestTextRecognitionLevelFast
                                                                                   : VNRequestTextRecognitionLevelAccurate;
            textRequest.usesLanguageCorrection = request.usesLanguageCorrection ? YES : NO;
            handler = [[VNImageRequestHandler alloc] initWithCGImage:image->image options:@{}];
        } @catch (NSException* exception) {
            error = exception.reason != nil ? utf8(exception.reason) : utf8(exception.name);
        } @catch (...) {
            error.clear();
        }
        if (handler != nil) {
            // The request is performed on a queue of its own while this thread asks about a stop;
            // the work keeps its own references, so that a cancelled one may end after we have gone.
            auto* work = new Performing;
            work->handler = [handler retain];
            work->request = [textRequest retain];
            work->done = dispatch_semaphore_create(0);
            dispatch_async_f(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), work, perform);
            bool finished = false;
            while (!finished) {
                finished = dispatch_semaphore_wait(work->done, dispatch_time(DISPATCH_TIME_NOW, 10 * 1000 * 1000)) == 0;
                if (!finished && stopAsked()) {
                    @try {
                        [textRequest cancel];
                    } @catch (...) {
                    }
                    stopped = true;
                    break;
                }
            }
            if (finished) {
                if (work->performed) {
                    performed = true;
                    // The results outlive the request and this pool.
                    observations = [textRequest.results retain];
                } else {
                    error = work->error;
                }
            }
            // Whichever side comes second lets go; a cancelled request may still be ending.
            if (work->finished.exchange(true)) releasePerforming(work);
        }
        [handler release];
        [textRequest release];
    }
    if (!performed) return nullptr;
    auto* results = new TextResults;
    results->observations = observations;
    results->candidates.assign(observations.count, nil);
    results->asked.assign(observations.count, false);
    return results;
}

size_t textObservationCount(const TextResults* results) { return results->candidates.size(); }

NormRect textObservationBox(const TextResults* results, size_t i) {
    if (i >= results->candidates.size()) return NormRect{};
    @autoreleasepool {
        @try {
            VNRecognizedTextObservation* observation = results->observations[i];
            return normalised(observation.boundingBox);
        } @catch (...) {
            return NormRect{};
        }
    }
}

std::optional<TextCandidate> topTextCandidate(const TextResults* results, size_t i) {
    @autoreleasepool {
        VNRecognizedText* candidate = candidateAt(results, i);
        if (candidate == nil) return std::nullopt;
        @try {
            return TextCandidate{utf8(candidate.string), candidate.confidence};
        } @catch (...) {
            return std::nullopt;
        }
    }
}

std::optional<NormRect> textRangeBox(const TextResults* results, size_t i, size_t start, size_t length) {
    @autoreleasepool {
        VNRecognizedText* candidate = candidateAt(results, i);
        if (candidate == nil) return std::nullopt;
        @try {
            NSError* failure = nil;
            VNRectangleObservation* box = [candidate boundingBoxForRange:NSMakeRange(start, length) error:&failure];
            if (box == nil) return std::nullopt;
            return normalised(box.boundingBox);
        } @catch (...) {
            return std::nullopt;
        }
    }
}

void releaseTextResults(TextResults* results) {
    if (results == nullptr) return;
    @autoreleasepool {
        for (VNRecognizedText* candidate : results->candidates) [candidate release];
        [results->observations release];
    }
    delete results;
}

}  // namespace plat
