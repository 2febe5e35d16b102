/*
 * Stands in for text recognition: images are just sizes looked up by path, and results are a copy
 * of the observations the test prepared. Images and results are created and released in pairs,
 * which the live counters follow. Requests are recorded before their outcome is decided.
 */
#include "fake_ocr.h"

FakeOcr& fakeOcr() {
    static FakeOcr ocr;
    return ocr;
}

// Needs its own call, since resetFake() does not touch this state. The live counts return to zero
// as well.
void resetFakeOcr() { fakeOcr() = FakeOcr{}; }

struct plat::TextImage {
    size_t width = 0;
    size_t height = 0;
};

struct plat::TextResults {
    std::vector<FakeObservation> observations;
};

namespace plat {

TextImage* loadTextImage(const std::string& path) {
    fakeOcr().loads.push_back(path);
    auto it = fakeOcr().images.find(path);
    if (it == fakeOcr().images.end()) return nullptr;
    fakeOcr().liveImages++;
    return new TextImage{it->second.first, it->second.second};
}

size_t textImageWidth(const TextImage* image) { return image->width; }
size_t textImageHeight(const TextImage* image) { return image->height; }

// The source image is left alone, so after a success the caller has two images to release.
TextImage* enlargeTextImage(const TextImage*, size_t width, size_t height) {
    fakeOcr().enlargements.emplace_back(width, height);
    if (!fakeOcr().enlargeWorks) return nullptr;
    fakeOcr().liveImages++;
    return new TextImage{width, height};
}

void releaseTextImage(TextImage* image) {
    fakeOcr().liveImages--;
    delete image;
}

TextResults* recognizeTextIn(const TextImage* image, const TextRequest& request, bool (*stopAsked)(),
                             std::string& error, bool& stopped) {
    fakeOcr().requests.push_back(request);
    fakeOcr().recognisedSizes.emplace_back(image->width, image->height);
    // Runs before the stop question, so a test can raise a stop in the middle of a request and see
    // it noticed.
    if (fakeOcr().whileRecognising) fakeOcr().whileRecognising();
    fakeOcr().stopAnswers.push_back(stopAsked());
    // A stop wins over a prepared error: the error text is then left unset and no results are
    // made.
    if (fakeOcr().stopAnswers.back()) {
        stopped = true;
        return nullptr;
    }
    if (fakeOcr().recognitionError) {
        error = *fakeOcr().recognitionError;
        return nullptr;
    }
    fakeOcr().liveResults++;
    return new TextResults{fakeOcr().observations};
}

size_t textObservationCount(const TextResults* results) { return results->observations.size(); }

NormRect textObservationBox(const TextResults* results, size_t i) { return results->observations[i].box; }

std::optional<TextCandidate> topTextCandidate(const TextResults* results, size_t i) {
    return results->observations[i].candidate;
}

std::optional<NormRect> textRangeBox(const TextResults* results, size_t i, size_t start, size_t length) {
    fakeOcr().rangeQueries.emplace_back(i, start, length);
    const auto& boxes = results->observations[i].rangeBoxes;
    // Only an exact start and length match. A box listed for (0, 5) does not answer for (0, 4).
    auto it = boxes.find({start, length});
    if (it == boxes.end()) return std::nullopt;
    return it->second;
}

void releaseTextResults(TextResults* results) {
    fakeOcr().liveResults--;
    delete results;
}

}  // namespace plat
