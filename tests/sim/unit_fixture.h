// Shared set-up of the unit tests: the bridge's queues exist, records go to a temporary file,
// and the records written during a test can be read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bridge.h"
#include "record_reader.h"
#include "recording_transport.h"

struct ReadRecord {
    char type;
    std::vector<uint8_t> payload;
    json event;  // JSON records only
};

class BridgeUnit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gOut) {
            gOut = simp::queueCreate("sornel.sim.out");
            gHidQ = simp::queueCreate("sornel.sim.hid");
            gFrameQ = simp::queueCreate("sornel.sim.frame");
        }
        out_ = std::tmpfile();
        ASSERT_NE(out_, nullptr);
        gStdout = out_;
        gSent.clear();
        gUseDtu = false;
        gContactDown = false;
        keyFn = recordingKeyBuilder;
        buttonFn = recordingButtonBuilder;
    }
    void TearDown() override {
        if (gTimer) simp::timerCancel(gTimer);
        gTimer = nullptr;
        gStdout = stdout;
        std::fclose(out_);
    }
    std::vector<uint8_t> bytes() {
        std::fflush(out_);
        std::vector<uint8_t> all;
        std::rewind(out_);
        int c;
        while ((c = std::fgetc(out_)) != EOF) all.push_back(static_cast<uint8_t>(c));
        return all;
    }
    // Every record written so far; fails the test if the stream does not parse to its end.
    std::vector<ReadRecord> records() {
        std::vector<uint8_t> all = bytes();
        std::vector<ReadRecord> out;
        size_t at = 0;
        while (at < all.size()) {
            records::Record r;
            long used = records::parseRecord(all.data() + at, all.size() - at, &r);
            EXPECT_GT(used, 0) << "stream broken at " << at;
            if (used <= 0) break;
            ReadRecord rr{r.type, std::vector<uint8_t>(r.payload, r.payload + r.length), {}};
            if (r.type == 'J') rr.event = json::parse(rr.payload.begin(), rr.payload.end(), nullptr, false);
            out.push_back(std::move(rr));
            at += static_cast<size_t>(used);
        }
        return out;
    }
    std::vector<json> events() {
        std::vector<json> ev;
        for (auto& r : records())
            if (r.type == 'J') ev.push_back(r.event);
        return ev;
    }
    FILE* out_ = nullptr;
};
