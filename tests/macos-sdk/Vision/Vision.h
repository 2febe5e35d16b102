// Our own declarations of the Vision classes and methods the macOS backends use (text recognition
// on a bitmap image), written from Apple's published reference, for scripts/check-macos.sh only.
// All of it exists from macOS 10.15 on.
#pragma once

#import <Foundation/Foundation.h>
#include <CoreGraphics/CoreGraphics.h>

typedef float VNConfidence;

enum VNRequestTextRecognitionLevel : NSInteger {
    VNRequestTextRecognitionLevelAccurate = 0,
    VNRequestTextRecognitionLevelFast = 1,
};

#pragma clang assume_nonnull begin

// ---- observations ----

@interface VNObservation : NSObject
@property(readonly) VNConfidence confidence;
@end

// boundingBox: normalised coordinates of the image, origin at the bottom left.
@interface VNDetectedObjectObservation : VNObservation
@property(readonly) CGRect boundingBox;
@end

@interface VNRectangleObservation : VNDetectedObjectObservation
@end

@interface VNRecognizedText : NSObject
@property(readonly, copy) NSString* string;
@property(readonly) VNConfidence confidence;
// range counts UTF-16 code units of string; nil when no box can be given.
- (nullable VNRectangleObservation*)boundingBoxForRange:(NSRange)range error:(NSError**)error;
@end

@interface VNRecognizedTextObservation : VNRectangleObservation
- (NSArray<VNRecognizedText*>*)topCandidates:(NSUInteger)maxCandidateCount;
@end

// ---- requests ----

@interface VNRequest : NSObject
@property(nullable, readonly, copy) NSArray<VNObservation*>* results;
// Ends a request being performed (from another thread); its perform call then returns.
- (void)cancel;
@end

@interface VNImageBasedRequest : VNRequest
@end

@interface VNRecognizeTextRequest : VNImageBasedRequest
@property(copy) NSArray<NSString*>* customWords;
@property VNRequestTextRecognitionLevel recognitionLevel;
@property BOOL usesLanguageCorrection;
// The SDK narrows the inherited results to this request's own kind of observation.
@property(nullable, readonly, copy) NSArray<VNRecognizedTextObservation*>* results;
@end

// ---- performing requests on one image ----

@interface VNImageRequestHandler : NSObject
- (instancetype)init __attribute__((unavailable));
- (instancetype)initWithCGImage:(CGImageRef)image options:(NSDictionary<NSString*, id>*)options;
- (BOOL)performRequests:(NSArray<VNRequest*>*)requests error:(NSError**)error;
@end

#pragma clang assume_nonnull end
