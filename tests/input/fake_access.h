// Accessibility trees of the recording desktop: numbered nodes with attributes the test sets, and
// a record of every request the logic makes of them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

// One attribute as the fake desktop answers it: a result code and, on success, a value (none
// when `value` is empty). Element values name nodes by number.
struct FakeAttr {
    int code = plat::AX_SUCCESS;
    std::optional<plat::AxValue::Kind> kind;
    std::u16string text;
    double number = 0;
    bool boolean = false;
    int node = -1;
    std::vector<int> nodes;
    plat::Point point;
    plat::AxSize size;
};

struct FakeNode {
    std::map<std::string, FakeAttr> attrs;
    std::optional<uint64_t> hash;  // the hash word; default: derived from the node number
    int pressResult = plat::AX_SUCCESS;
    bool keepsEnhanced = false;    // setting AXEnhancedUserInterface false leaves it true
};

struct FakeAx {
    std::vector<FakeNode> nodes;
    std::map<int32_t, int> apps;   // pid -> application node
    bool voiceOver = false;
    std::map<std::string, std::string> bundleVersions;
    double readDelayMs = 0;        // each attribute copy takes this long
    // Record.
    std::vector<std::string> reads;            // "node:attribute", in order
    std::vector<std::pair<int32_t, float>> timeouts;  // (node, seconds)
    std::vector<std::string> sets;             // "node:attribute=true|false"
    std::vector<std::string> actions;          // "node:action"
    std::vector<int32_t> created;              // pids of axCreateApplication
    std::vector<double> sleeps;                // seconds of sleepUninterrupted
    std::function<void(int)> onSleep;          // called after each sleep with its number (from 1)
    int live = 0;                              // handles not yet released
};

// Reset together with the rest of the fake desktop by resetFake().
FakeAx& fakeAx();

// Builders. A node made by axNode has "AXRole" and, when a frame is given, "AXPosition"/"AXSize".
int axNode(const std::string& role, std::optional<std::vector<double>> frame = std::nullopt);
void axSetText(int node, const std::string& attribute, const std::u16string& text);
void axSetNumber(int node, const std::string& attribute, double value);
void axSetBool(int node, const std::string& attribute, bool value);
void axSetElement(int node, const std::string& attribute, int target);
void axSetChildren(int node, const std::vector<int>& children);
void axSetError(int node, const std::string& attribute, int code);
// A fresh handle to a node, as a copy call would return it.
plat::AxElement axHandle(int node);
// Reads of one attribute, in order, as node numbers.
std::vector<int> axReadsOf(const std::string& attribute);
