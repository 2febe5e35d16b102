// A recording stand-in for the input transports' platform calls, for unit tests of the transport
// logic: what was asked, in order, and scripted answers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/sim_platform.h"

struct FakeInput {
    // Answers.
    bool bridgeFunctions = true;      // defaultSym finds the three XPC bridge functions
    bool endpointCreated = true;
    uint32_t port = 0x1234;           // deviceLookup's answer for every name (0: absent)
    std::string lookupError;
    int machResult = 0;
    uint64_t clock = 1000;            // machAbsoluteTime, +1 per call
    bool sendRaises = false;
    std::string sendError;            // a completion error, when not empty
    int replyDictionary = 1;          // the probe's reply: 1 a dictionary, 0 an error, -1 none

    // What was asked, in order: "lookup <name>", "endpoint <port>", "connection", "enable",
    // "handler", "resume", "send", "send-with-reply", "cancel", "mach", "hid-send", "free".
    std::vector<std::string> calls;
    std::vector<nlohmann::json> messages;          // XPC messages sent, as JSON
    std::vector<std::vector<uint8_t>> hidMessages;  // Indigo messages sent (their first bytes: see sizes)
    std::vector<uint64_t> hidSentAtNs;
    std::vector<void*> freed;
    std::vector<uint8_t> machBytes;
    std::vector<uint32_t> machArgs;  // option, send size, receive size, receive name, time-out, notify
    simp::XpcEventFn handler = nullptr;
    void* handlerCtx = nullptr;
    simp::Queue* replyQueue = nullptr;
};

extern FakeInput gFake;
void resetFakeInput();
// Messages handed to the fake client must come from indigoAlloc (it remembers their sizes).
