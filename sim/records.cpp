// The record stream: 'J' records carrying one JSON event, 'F' records carrying one frame, each a
// type byte and a big-endian 32-bit payload length in front of the payload.
#include <poll.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bridge.h"

FILE* gStdout = stdout;

void write16be(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v);
}

void write32be(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

void recordHeader(uint8_t out[5], char type, size_t payloadLength) {
    out[0] = static_cast<uint8_t>(type);
    write32be(out + 1, static_cast<uint32_t>(payloadLength));
}

void frameHeader(uint8_t out[8], uint32_t width, uint32_t height, uint32_t seq) {
    write16be(out, static_cast<uint16_t>(width));
    write16be(out + 2, static_cast<uint16_t>(height));
    write32be(out + 4, seq);
}

bool waitForFd(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, -1);
        if (r > 0) return (p.revents & POLLNVAL) == 0;
        if (r < 0 && errno != EINTR) return false;
    }
}

namespace {

// Every byte of the pieces, or false when the descriptor cannot take them (the reader went away).
bool writeAll(int fd, iovec* iov, int count) {
    while (count > 0) {
        ssize_t n = writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForFd(fd, POLLOUT)) continue;
            return false;
        }
        auto left = static_cast<size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

struct RecordJob {
    char type;
    const uint8_t* payload;
    size_t length;
};

}  // namespace

void writeRecord(char type, const uint8_t* payload, size_t length) {
    RecordJob job{type, payload, length};
    // Synchronous on the one output queue: records never interleave, and a producer waits until
    // its record is out, so a slow reader slows every producer instead of filling a buffer.
    simp::queueSync(gOut, &job, [](void* c) {
        auto* j = static_cast<RecordJob*>(c);
        if (gStopping) return;  // a stop came: the record before this one was the last
        uint8_t header[5];
        recordHeader(header, j->type, j->length);
        // Straight to the descriptor, so a non-blocking one that is full is waited on, not taken
        // for an ending, and no byte of a record waits in a buffer.
        iovec pieces[2] = {{header, sizeof header}, {const_cast<uint8_t*>(j->payload), j->length}};
        bool written = writeAll(fileno(gStdout), pieces, 2);
        // Nobody reads any more (or the stream broke inside a record): producing more frames
        // would only burn the processor until standard input ends. Leave at once; this queue is
        // held, so no other record starts.
        if (!written) std::_Exit(EXIT_OUTPUT_LOST);
    });
}

void emit(const json& event) {
    std::string text;
    try {
        text = event.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception&) {
        return;  // an event that cannot be written is dropped
    }
    if (text.empty()) return;
    writeRecord('J', reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void emitText(const std::string& text) {
    if (!text.empty()) writeRecord('J', reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void fail(const std::string& message) { emit(json{{"ev", "error"}, {"error", message}}); }
