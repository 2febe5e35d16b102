// "axfocus": which kind of control has the keyboard focus, and a fingerprint of its text (length
// and hash, never the text itself).
#include "access/access.h"
#include "events/events.h"

Json runAxfocus() {
    requireAxTrust();
    std::optional<int32_t> pid = targetPid();
    if (!pid) fail("bad-args", "axfocus needs a pid");
    if (!plat::runningApplication(*pid)) fail("not-running", "no app to read");
    AxElement app = openApplication(*pid, std::nullopt);
    std::optional<AxElement> focused = axElement(app, "AXFocusedUIElement");
    if (!focused) {
        if (didNotAnswer(lastAxCode)) fail("no-focus", "that app did not answer");
        fail("no-focus", "that app has no focused control");
    }
    std::string role = axString(*focused, "AXRole").value_or("");
    Json result{{"ok", true}, {"role", role}, {"hasValue", false}, {"len", 0}, {"hash", 0}};
    std::optional<plat::AxValue> v;
    if (plat::axCopyAttribute(*focused, "AXValue", v) == plat::AX_SUCCESS && v && v->kind == plat::AxValue::Kind::text) {
        result["hasValue"] = true;
        result["len"] = v->text.size();
        result["hash"] = fnv1a(v->text);
        // The text itself is not kept past this point.
        std::fill(v->text.begin(), v->text.end(), u'\0');
    }
    return result;
}

void opAxfocus() { succeed(runAxfocus()); }
