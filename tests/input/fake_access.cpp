/*
 * Answers the platform layer's accessibility calls from a table of numbered nodes that a test
 * fills first. The axSet functions store attributes by name, and axCopyAttribute turns a stored
 * one into a value with fresh handles. Reads, sets and actions are logged before the node number
 * is checked, so requests that fail are on record too. All of it lives in the one fakeAx() object,
 * which has no locking.
 */
#include "fake_access.h"

#include <chrono>
#include <thread>

FakeAx& fakeAx() {
    static FakeAx ax;
    return ax;
}

// Holds a number and not a pointer, so a handle stays usable when the node vector grows, and it
// may name a node that does not exist. The first reference belongs to whoever created it.
struct plat::AxObject {
    int node = 0;
    int refs = 1;
};

// The caller must pass the single reference on, here by AxElement::adopt. The live count follows
// objects, not references, so axRetain leaves it alone.
static plat::AxObject* handleTo(int node) {
    fakeAx().live++;
    return new plat::AxObject{node, 1};
}

int axNode(const std::string& role, std::optional<std::vector<double>> frame) {
    // The new node's number is its index, so numbers hold until the tree is reset.
    fakeAx().nodes.push_back({});
    int id = static_cast<int>(fakeAx().nodes.size()) - 1;
    // Each byte becomes one UTF-16 unit, which suits ASCII role names.
    axSetText(id, "AXRole", std::u16string(role.begin(), role.end()));
    // A frame is x, y, width, height: {10, 20, 300, 40} gives position (10, 20) and size 300 by
    // 40. With another length neither attribute is stored, and reading them answers unsupported.
    if (frame && frame->size() == 4) {
        FakeAttr pos;
        pos.kind = plat::AxValue::Kind::point;
        pos.point = {(*frame)[0], (*frame)[1]};
        FakeAttr size;
        size.kind = plat::AxValue::Kind::size;
        size.size = {(*frame)[2], (*frame)[3]};
        fakeAx().nodes[id].attrs["AXPosition"] = pos;
        fakeAx().nodes[id].attrs["AXSize"] = size;
    }
    return id;
}

void axSetText(int node, const std::string& attribute, const std::u16string& text) {
    FakeAttr a;
    a.kind = plat::AxValue::Kind::text;
    a.text = text;
    // An unknown node number throws out of at(). A known one loses whatever value or error the
    // attribute had before.
    fakeAx().nodes.at(node).attrs[attribute] = a;
}

void axSetNumber(int node, const std::string& attribute, double value) {
    FakeAttr a;
    a.kind = plat::AxValue::Kind::number;
    a.number = value;
    fakeAx().nodes.at(node).attrs[attribute] = a;
}

void axSetBool(int node, const std::string& attribute, bool value) {
    FakeAttr a;
    a.kind = plat::AxValue::Kind::boolean;
    a.boolean = value;
    fakeAx().nodes.at(node).attrs[attribute] = a;
}

void axSetElement(int node, const std::string& attribute, int target) {
    FakeAttr a;
    a.kind = plat::AxValue::Kind::element;
    // The target is not checked here. A handle to it is made at each read, so nodes may refer to
    // each other in circles.
    a.node = target;
    fakeAx().nodes.at(node).attrs[attribute] = a;
}

void axSetChildren(int node, const std::vector<int>& children) {
    FakeAttr a;
    a.kind = plat::AxValue::Kind::elements;
    a.nodes = children;
    fakeAx().nodes.at(node).attrs["AXChildren"] = a;
}

// The kind stays empty, so a read returns the code and no value. With AX_SUCCESS that is a
// successful read of nothing.
void axSetError(int node, const std::string& attribute, int code) {
    FakeAttr a;
    a.code = code;
    fakeAx().nodes.at(node).attrs[attribute] = a;
}

plat::AxElement axHandle(int node) { return plat::AxElement::adopt(handleTo(node)); }

std::vector<int> axReadsOf(const std::string& attribute) {
    std::vector<int> out;
    for (const std::string& r : fakeAx().reads) {
        // Entries look like "3:AXRole", and the part before the first colon is the node number,
        // which may be negative.
        size_t colon = r.find(':');
        if (r.substr(colon + 1) == attribute) out.push_back(std::stoi(r.substr(0, colon)));
    }
    return out;
}

namespace plat {

void axRetain(AxObject* element) { element->refs++; }

void axRelease(AxObject* element) {
    if (--element->refs == 0) {
        fakeAx().live--;
        delete element;
    }
}

// Handles from separate reads are equal when they name the same node.
bool axEqual(const AxObject* a, const AxObject* b) { return a->node == b->node; }

uint64_t axHash(const AxObject* element) {
    const FakeNode* n = element->node >= 0 && element->node < static_cast<int>(fakeAx().nodes.size())
                            ? &fakeAx().nodes[element->node]
                            : nullptr;
    // A preset hash lets a test make two nodes collide while axEqual still tells them apart.
    if (n != nullptr && n->hash) return *n->hash;
    return static_cast<uint64_t>(element->node) * 2654435761u;
}

// An unknown pid 0 becomes node -1 and pid 500 becomes -501, so such applications stay distinct
// and their reads end in AX_ERROR_CANNOT_COMPLETE.
AxElement axCreateApplication(int32_t pid) {
    fakeAx().created.push_back(pid);
    auto it = fakeAx().apps.find(pid);
    // A process without an application answers nothing: a node number no attribute exists for.
    return AxElement::adopt(handleTo(it == fakeAx().apps.end() ? -1 - pid : it->second));
}

void axSetMessagingTimeout(const AxElement& element, float seconds) {
    fakeAx().timeouts.emplace_back(element.get()->node, seconds);
}

int axCopyAttribute(const AxElement& element, std::string_view name, std::optional<AxValue>& value) {
    // Cleared first, so a failing read cannot leave the caller with an earlier result.
    value.reset();
    int node = element.get()->node;
    fakeAx().reads.push_back(std::to_string(node) + ":" + std::string(name));
    if (fakeAx().readDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(fakeAx().readDelayMs));
    }
    if (node < 0 || node >= static_cast<int>(fakeAx().nodes.size())) return AX_ERROR_CANNOT_COMPLETE;
    const FakeNode& n = fakeAx().nodes[node];
    auto it = n.attrs.find(std::string(name));
    if (it == n.attrs.end()) return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
    const FakeAttr& a = it->second;
    // Success without a kind also returns here with the value empty, so a caller has to look at
    // both.
    if (a.code != AX_SUCCESS || !a.kind) return a.code;
    AxValue v;
    v.kind = *a.kind;
    v.text = a.text;
    v.number = a.number;
    v.boolean = a.boolean;
    v.point = a.point;
    v.size = a.size;
    if (a.kind == AxValue::Kind::element) v.element = AxElement::adopt(handleTo(a.node));
    // The list is empty for kinds other than elements, so the loop then adds nothing. The value
    // owns the new handles.
    for (int child : a.nodes) v.elements.push_back(AxElement::adopt(handleTo(child)));
    value = std::move(v);
    return AX_SUCCESS;
}

int axSetBoolAttribute(const AxElement& element, std::string_view name, bool value) {
    int node = element.get()->node;
    fakeAx().sets.push_back(std::to_string(node) + ":" + std::string(name) + "=" + (value ? "true" : "false"));
    if (node < 0 || node >= static_cast<int>(fakeAx().nodes.size())) return AX_ERROR_CANNOT_COMPLETE;
    // Such a node reports success but keeps its old value, which shows only in a later read.
    if (!value && fakeAx().nodes[node].keepsEnhanced) return AX_SUCCESS;
    axSetBool(node, std::string(name), value);
    return AX_SUCCESS;
}

int axPerformAction(const AxElement& element, std::string_view action) {
    int node = element.get()->node;
    fakeAx().actions.push_back(std::to_string(node) + ":" + std::string(action));
    if (node < 0 || node >= static_cast<int>(fakeAx().nodes.size())) return AX_ERROR_CANNOT_COMPLETE;
    return fakeAx().nodes[node].pressResult;
}

bool voiceOverEnabled() { return fakeAx().voiceOver; }

std::optional<std::string> bundleShortVersion(const std::string& bundlePath) {
    auto it = fakeAx().bundleVersions.find(bundlePath);
    if (it == fakeAx().bundleVersions.end()) return std::nullopt;
    return it->second;
}

void sleepUninterrupted(double seconds) {
    fakeAx().sleeps.push_back(seconds);
    // Nothing really waits. The callback runs after the sleep is logged, so the first call gets 1,
    // and it can change the tree as if time had passed.
    if (fakeAx().onSleep) fakeAx().onSleep(static_cast<int>(fakeAx().sleeps.size()));
}

}  // namespace plat
