// Record framing: header bytes, frame headers, what writeRecord puts on the stream, and records
// from several threads at once.
#include <thread>

#include "unit_fixture.h"

using Records = BridgeUnit;

// The type byte comes first, then the length in four bytes: 300 is 0x012C, hence 00 00 01 2C.
TEST(RecordHeaders, LengthIsBigEndian) {
    uint8_t h[5];
    recordHeader(h, 'J', 300);
    EXPECT_EQ(std::vector<uint8_t>(h, h + 5), (std::vector<uint8_t>{0x4A, 0x00, 0x00, 0x01, 0x2C}));
    recordHeader(h, 'F', 0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(h, h + 5), (std::vector<uint8_t>{0x46, 0x01, 0x02, 0x03, 0x04}));
}

// Width and height take two bytes each and the sequence number four. 720 is 0x02D0 and 1560 is
// 0x0618. Larger sides lose their upper bits without an error, so 0x12345 is written as 23 45.
TEST(RecordHeaders, FrameHeaderCarriesLow16BitsOfSizeAndSeq) {
    uint8_t h[8];
    frameHeader(h, 720, 1560, 1);
    EXPECT_EQ(std::vector<uint8_t>(h, h + 8), (std::vector<uint8_t>{0x02, 0xD0, 0x06, 0x18, 0, 0, 0, 1}));
    frameHeader(h, 0x12345, 0x10002, 0xA0B0C0D0);
    EXPECT_EQ(std::vector<uint8_t>(h, h + 8), (std::vector<uint8_t>{0x23, 0x45, 0x00, 0x02, 0xA0, 0xB0, 0xC0, 0xD0}));
}

TEST_F(Records, EmitWritesOneCompactJsonRecord) {
    // The JSON around the text takes 25 bytes, so the payload is 300 bytes and its length needs
    // more than one byte. The members come out sorted by name, "error" before "ev".
    std::string big(275, 'x');
    emit(json{{"ev", "error"}, {"error", big}});
    std::vector<uint8_t> all = bytes();
    std::string payload = R"({"error":")" + big + R"(","ev":"error"})";
    ASSERT_EQ(payload.size(), 300u);
    ASSERT_EQ(all.size(), 305u);
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 5), (std::vector<uint8_t>{'J', 0, 0, 1, 0x2C}));
    EXPECT_EQ(std::string(all.begin() + 5, all.end()), payload);
}

TEST_F(Records, FailIsAnErrorEvent) {
    fail("no simulator abc");
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0], (json{{"ev", "error"}, {"error", "no simulator abc"}}));
}

TEST_F(Records, RecordsFromManyThreadsNeverInterleave) {
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([t] {
            // Each thread fills its whole payload with one letter of its own, so a single foreign
            // byte gives away a mixed record.
            std::vector<uint8_t> frame(8 + 5000, static_cast<uint8_t>('a' + t));
            for (int i = 0; i < kEach; ++i) {
                if (i % 2) emit(json{{"ev", "ack"}, {"op", "frame"}, {"id", t * 1000 + i}});
                else writeRecord('F', frame.data(), frame.size());
            }
        });
    // All writers must be done before records() rewinds and reads the file they share.
    for (auto& t : ts) t.join();
    auto recs = records();
    ASSERT_EQ(recs.size(), static_cast<size_t>(kThreads * kEach));
    for (auto& r : recs) {
        if (r.type == 'F') {
            ASSERT_EQ(r.payload.size(), 5008u);
            for (uint8_t b : r.payload) ASSERT_EQ(b, r.payload[0]);  // one producer's bytes only
        } else {
            ASSERT_TRUE(r.event.is_object());
            EXPECT_EQ(r.event["ev"], "ack");
        }
    }
}

// The result is the number of bytes consumed, 0 when more input is needed, or -1 when the stream
// cannot be continued.
TEST(RecordReader, AnswersIncompleteFatalOrConsumed) {
    // The first record takes 5 + 2 = 7 bytes. The second takes 5 + 9 = 14: its payload is the
    // 8-byte frame header and one byte of image.
    std::vector<uint8_t> s = {'J', 0, 0, 0, 2, '{', '}', 'F', 0, 0, 0, 9, 0, 4, 0, 3, 0, 0, 0, 7, 0xFF};
    records::Record r;
    EXPECT_EQ(records::parseRecord(s.data(), 4, &r), 0);
    EXPECT_EQ(records::parseRecord(s.data(), 6, &r), 0);
    ASSERT_EQ(records::parseRecord(s.data(), s.size(), &r), 7);
    EXPECT_EQ(r.type, 'J');
    ASSERT_EQ(records::parseRecord(s.data() + 7, s.size() - 7, &r), 14);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 3);
    EXPECT_EQ(r.seq, 7u);
    EXPECT_EQ(r.jpegSize, 1u);
    uint8_t bad[] = {'X', 0, 0, 0, 0};
    EXPECT_EQ(records::parseRecord(bad, sizeof bad, &r), -1);
    // Complete by its length, but 3 bytes cannot hold the 8-byte frame header, so waiting for more
    // would not help.
    uint8_t shortFrame[] = {'F', 0, 0, 0, 3, 1, 2, 3};
    EXPECT_EQ(records::parseRecord(shortFrame, sizeof shortFrame, &r), -1);
}
