// The recogniser of the recording desktop: images it can load, what it recognises, and every request
// made of it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"

struct FakeObservation {
    plat::NormRect box;
    std::optional<plat::TextCandidate> candidate;
    // Boxes for UTF-16 ranges (start, length) of the candidate; a range not listed has no box.
    std::map<std::pair<size_t, size_t>, plat::NormRect> rangeBoxes;
};

struct FakeOcr {
    // Answers.
    std::map<std::string, std::pair<size_t, size_t>> images;  // loadable path -> width, height
    bool enlargeWorks = true;
    std::optional<std::string> recognitionError;  // set: the request fails with this description
    std::vector<FakeObservation> observations;
    std::function<void()> whileRecognising;  // runs inside the request, before the stop is asked about
    // Record.
    std::vector<std::string> loads;                          // every path asked for
    std::vector<std::pair<size_t, size_t>> enlargements;     // sizes asked for
    std::vector<plat::TextRequest> requests;
    std::vector<std::pair<size_t, size_t>> recognisedSizes;  // size of the image each request ran on
    std::vector<std::tuple<size_t, size_t, size_t>> rangeQueries;  // observation, start, length
    std::vector<bool> stopAnswers;  // what the stop question answered, once per request
    int liveImages = 0;   // created and not yet released
    int liveResults = 0;
};

FakeOcr& fakeOcr();
void resetFakeOcr();
