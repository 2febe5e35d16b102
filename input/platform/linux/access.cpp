// Accessibility on AT-SPI2. libatspi (and GLib, GObject and GIO under it) is opened on the first
// accessibility request: linking it would cost every launch of every operation about 5 ms.
//
// Elements are AT-SPI accessibles presented in macOS terms (access_map.h). Two presentations are
// the backend's own: an application element stands for the application's AT-SPI root, and a GTK
// "menu" that opens a submenu is shown as a menu item with one synthetic "AXMenu" child holding its
// items, the shape macOS menus have.
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "access_map.h"
#include "atspi_bus.h"
#include "dl_table.h"
#include "platform/platform.h"
#include "utf16.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#define SORNEL_ATSPI_FUNCTIONS(X)                                                                              \
    X(atspi_init) X(atspi_set_timeout) X(atspi_get_desktop) X(atspi_accessible_get_child_count)                 \
    X(atspi_accessible_get_child_at_index) X(atspi_accessible_get_process_id) X(atspi_accessible_get_role)     \
    X(atspi_accessible_get_name) X(atspi_accessible_get_description) X(atspi_accessible_get_state_set)         \
    X(atspi_state_set_contains) X(atspi_accessible_get_parent) X(atspi_accessible_get_text_iface)              \
    X(atspi_accessible_get_value_iface) X(atspi_accessible_get_component_iface)                                \
    X(atspi_accessible_get_action_iface) X(atspi_accessible_get_collection_iface) X(atspi_text_get_text)       \
    X(atspi_value_get_current_value) X(atspi_component_get_extents) X(atspi_action_get_n_actions)              \
    X(atspi_action_get_action_name) X(atspi_action_get_key_binding) X(atspi_action_do_action)                  \
    X(atspi_collection_get_matches) X(atspi_match_rule_new) X(atspi_state_set_new) X(atspi_state_set_add)      \
    X(atspi_accessible_get_toolkit_name) X(atspi_accessible_get_attributes) X(g_hash_table_unref)              \
    X(g_object_ref) X(g_object_unref) X(g_error_free) X(g_free) X(g_array_free) X(g_log_set_default_handler)   \
    X(g_variant_new) X(g_variant_get) X(g_variant_get_boolean) X(g_variant_unref) X(g_variant_type_checked_) X(g_variant_is_of_type)

namespace {

struct Lib {
    bool ok = false;
    SORNEL_DL_MEMBERS(SORNEL_ATSPI_FUNCTIONS)
};

void quietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

Lib& lib() {
    static Lib loaded = [] {
        Lib l;
        void* so = dlopen(SORNEL_ATSPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (so == nullptr) return l;
        if (!SORNEL_DL_BIND(SORNEL_ATSPI_FUNCTIONS, so, l)) return l;
        // The libraries' warnings (an application gone, a timeout) must not reach standard error.
        l.g_log_set_default_handler(quietLog, nullptr);
        l.atspi_init();
        l.ok = true;
        return l;
    }();
    return loaded;
}

// GDBus, for the screen reader flag and the bus lookup; libatspi itself speaks libdbus. The GLib
// and GObject functions come through GIO's handle, which depends on them.
#define SORNEL_GIO_FUNCTIONS(X)                                                                          \
    X(g_bus_get_sync) X(g_dbus_connection_call_sync) X(g_dbus_connection_new_for_address_sync)           \
    X(g_variant_new) X(g_variant_get) X(g_variant_unref) X(g_variant_type_checked_) X(g_object_unref)    \
    X(g_error_free) X(g_free)

struct Gio {
    bool ok = false;
    SORNEL_DL_MEMBERS(SORNEL_GIO_FUNCTIONS)
};

const Gio& gio() {
    static Gio loaded = [] {
        Gio g;
        if (void* so = dlopen(SORNEL_GIO_LIBRARY, RTLD_NOW | RTLD_LOCAL)) g.ok = SORNEL_DL_BIND(SORNEL_GIO_FUNCTIONS, so, g);
        return g;
    }();
    return loaded;
}

// What the backend remembers of each application it talks to, by bus name.
struct AppState {
    int timeoutMs = 800;  // libatspi's default method timeout
    bool stalled = false; // a request ran into its timeout: the rest of the run asks no more
};

std::map<std::string, AppState>& appStates() {
    static std::map<std::string, AppState> states;
    return states;
}

int currentTimeoutMs = -1;

std::string busName(AtspiAccessible* acc) {
    AtspiObject* o = reinterpret_cast<AtspiObject*>(acc);
    return o->app != nullptr && o->app->bus_name != nullptr ? o->app->bus_name : "";
}

std::string objectPath(AtspiAccessible* acc) {
    AtspiObject* o = reinterpret_cast<AtspiObject*>(acc);
    return o->path != nullptr ? o->path : "";
}

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One request to the application behind acc. An application that let a request run into its
// timeout is not asked again during this run, so a frozen application costs one timeout, not one
// per attribute.
bool request(AtspiAccessible* acc, const std::function<void(GError**)>& call) {
    AppState& st = appStates()[busName(acc)];
    if (st.stalled) return false;
    if (st.timeoutMs != currentTimeoutMs) {
        // -1: enforce the timeout even on applications that started a moment ago.
        lib().atspi_set_timeout(st.timeoutMs, -1);
        currentTimeoutMs = st.timeoutMs;
    }
    GError* err = nullptr;
    double t0 = nowMs();
    call(&err);
    // libatspi does not always report a timeout as an error (a child count of -1, no GError):
    // a request that took about the whole timeout counts as unanswered.
    if (nowMs() - t0 >= 0.9 * st.timeoutMs) st.stalled = true;
    if (err != nullptr) lib().g_error_free(err);
    return err == nullptr && !st.stalled;
}

const int ROLE_UNKNOWN = -1;

}  // namespace

struct plat::AxObject {
    enum class Kind { app, node, menu };
    int refs = 1;
    Kind kind = Kind::node;
    int32_t pid = 0;
    AtspiAccessible* acc = nullptr;  // owned reference; for an application, its root once found
    bool looked = false;             // application: the root was searched for
    int parentRole = ROLE_UNKNOWN;
    int role = ROLE_UNKNOWN;
    AtspiStateSet* states = nullptr;
    bool statesRead = false;
    bool extentsRead = false;
    bool hasExtents = false;
    AtspiRect extents{};
};

namespace plat {

namespace {

AxObject* wrap(AtspiAccessible* acc, AxObject::Kind kind, int parentRole) {
    AxObject* o = new AxObject;
    o->kind = kind;
    o->acc = acc;
    o->parentRole = parentRole;
    return o;
}

AtspiAccessible* appRoot(AxObject* o) {
    if (o->looked) return o->acc;
    o->looked = true;
    if (!lib().ok) return nullptr;
    AtspiAccessible* desktop = lib().atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    GError* err = nullptr;
    int n = lib().atspi_accessible_get_child_count(desktop, &err);
    if (err != nullptr) {
        lib().g_error_free(err);
        n = 0;
    }
    for (int i = 0; i < n && o->acc == nullptr; ++i) {
        err = nullptr;
        AtspiAccessible* app = lib().atspi_accessible_get_child_at_index(desktop, i, &err);
        if (err != nullptr) lib().g_error_free(err);
        if (app == nullptr) continue;
        err = nullptr;
        guint pid = lib().atspi_accessible_get_process_id(app, &err);
        if (err != nullptr) {
            lib().g_error_free(err);
        } else if (static_cast<int32_t>(pid) == o->pid) {
            o->acc = app;
            continue;
        }
        lib().g_object_unref(app);
    }
    lib().g_object_unref(desktop);
    return o->acc;
}

// The accessible an element reads from: the root of an application, the item behind a menu.
AtspiAccessible* accOf(AxObject* o) { return o->kind == AxObject::Kind::app ? appRoot(o) : o->acc; }

int rawRole(AtspiAccessible* acc) {
    int role = ROLE_UNKNOWN;
    request(acc, [&](GError** e) { role = lib().atspi_accessible_get_role(acc, e); });
    return role;
}

int roleOf(AxObject* o) {
    if (o->role == ROLE_UNKNOWN && accOf(o) != nullptr) o->role = rawRole(accOf(o));
    return o->role;
}

AtspiStateSet* statesOf(AxObject* o) {
    if (!o->statesRead && accOf(o) != nullptr) {
        o->statesRead = true;
        // The state set is read locally from the reply; a failed read gives an empty set.
        AtspiAccessible* acc = accOf(o);
        request(acc, [&](GError**) { o->states = lib().atspi_accessible_get_state_set(acc); });
    }
    return o->states;
}

bool hasState(AxObject* o, AtspiStateType s) {
    AtspiStateSet* set = statesOf(o);
    return set != nullptr && lib().atspi_state_set_contains(set, s);
}

int parentRoleOf(AxObject* o) {
    if (o->parentRole == ROLE_UNKNOWN && o->acc != nullptr) {
        AtspiAccessible* parent = nullptr;
        request(o->acc, [&](GError** e) { parent = lib().atspi_accessible_get_parent(o->acc, e); });
        if (parent != nullptr) {
            o->parentRole = rawRole(parent);
            lib().g_object_unref(parent);
        }
    }
    return o->parentRole;
}

std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* acc, bool* answered = nullptr) {
    std::vector<AtspiAccessible*> out;
    int n = 0;
    bool ok = request(acc, [&](GError** e) { n = lib().atspi_accessible_get_child_count(acc, e); });
    if (answered != nullptr) *answered = ok && n >= 0;
    if (!ok) return out;
    for (int i = 0; i < n; ++i) {
        AtspiAccessible* child = nullptr;
        if (!request(acc, [&](GError** e) { child = lib().atspi_accessible_get_child_at_index(acc, i, e); })) break;
        if (child != nullptr) out.push_back(child);
    }
    return out;
}

atspimap::RoleContext contextOf(AxObject* o) {
    atspimap::RoleContext c;
    c.role = roleOf(o);
    switch (c.role) {
        case ATSPI_ROLE_MENU: case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM: case ATSPI_ROLE_TEAROFF_MENU_ITEM: case ATSPI_ROLE_SEPARATOR:
        case ATSPI_ROLE_FRAME: case ATSPI_ROLE_DIALOG: case ATSPI_ROLE_ALERT: case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_FILE_CHOOSER: case ATSPI_ROLE_COLOR_CHOOSER: case ATSPI_ROLE_FONT_CHOOSER:
        case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_INPUT_METHOD_WINDOW:
            c.parentRole = parentRoleOf(o);
            break;
        case ATSPI_ROLE_TEXT: case ATSPI_ROLE_ENTRY:
            c.singleLine = hasState(o, ATSPI_STATE_SINGLE_LINE);
            break;
        case ATSPI_ROLE_COMBO_BOX:
            c.editable = hasState(o, ATSPI_STATE_EDITABLE);
            for (AtspiAccessible* child : childrenOf(o->acc)) {
                int r = rawRole(child);
                c.hasTextChild = c.hasTextChild || r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_ENTRY;
                lib().g_object_unref(child);
            }
            break;
        default:
            break;
    }
    return c;
}

atspimap::AxRoleName presentedRole(AxObject* o) {
    if (o->kind == AxObject::Kind::app) return {"AXApplication", ""};
    if (o->kind == AxObject::Kind::menu) return {"AXMenu", ""};
    return atspimap::roleFor(contextOf(o));
}

// UTF-8 from the bus to UTF-16; anything malformed becomes U+FFFD.
std::u16string utf16(const char* s) { return s ? sornel::utf8ToUtf16(s) : std::u16string(); }

int textResult(std::optional<AxValue>& value, const std::function<gchar*(GError**)>& get, AtspiAccessible* acc) {
    gchar* s = nullptr;
    if (!request(acc, [&](GError** e) { s = get(e); })) return AX_ERROR_CANNOT_COMPLETE;
    AxValue v;
    v.kind = AxValue::Kind::text;
    v.text = utf16(s);
    lib().g_free(s);
    value = std::move(v);
    return AX_SUCCESS;
}

int boolResult(std::optional<AxValue>& value, bool b) {
    AxValue v;
    v.kind = AxValue::Kind::boolean;
    v.boolean = b;
    value = std::move(v);
    return AX_SUCCESS;
}

int elementResult(std::optional<AxValue>& value, AxObject* o) {
    if (o == nullptr) return AX_ERROR_NO_VALUE;
    AxValue v;
    v.kind = AxValue::Kind::element;
    v.element = AxElement::adopt(o);
    value = std::move(v);
    return AX_SUCCESS;
}

// SORNEL_AX_PLAIN_WALK=1: no request is sent on the chance that an element answers it (see
// readExtents); kept to compare with and to measure the gain.
bool plainRequests() {
    static const bool plain = [] {
        const char* v = std::getenv("SORNEL_AX_PLAIN_WALK");
        return v != nullptr && v[0] == '1';
    }();
    return plain;
}

bool readExtents(AxObject* o) {
    if (o->extentsRead) return o->hasExtents;
    o->extentsRead = true;
    AtspiAccessible* acc = o->acc;
    if (o->kind != AxObject::Kind::node || acc == nullptr) return false;
    AtspiRect* r = nullptr;
    // Asking whether the element is a component costs a round trip of its own (its interface
    // list): ask for the extents straight away, and only when that fails take the long way.
    if (!plainRequests()) {
        bool answered = request(acc, [&](GError** e) {
            r = lib().atspi_component_get_extents(reinterpret_cast<AtspiComponent*>(acc), ATSPI_COORD_TYPE_SCREEN, e);
        });
        if (!answered) {
            lib().g_free(r);
            r = nullptr;
            if (appStates()[busName(acc)].stalled) return false;
        }
    }
    if (r == nullptr) {
        AtspiComponent* comp = lib().atspi_accessible_get_component_iface(acc);
        if (comp == nullptr) return false;
        request(acc, [&](GError** e) { r = lib().atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, e); });
        lib().g_object_unref(comp);
    }
    if (r == nullptr) return false;
    // Items of a closed GTK menu report (INT_MIN, INT_MIN, 1, 1): they are nowhere on screen.
    o->hasExtents = r->x != INT_MIN && r->y != INT_MIN;
    o->extents = *r;
    lib().g_free(r);
    return o->hasExtents;
}

// Leaf roles that cannot be an embedding socket: for these an empty list of children is taken as
// it is. A toolkit socket answers for the process embedded in it only when asked child by child.
bool plainLeafRole(int role) {
    switch (role) {
        case ATSPI_ROLE_LABEL: case ATSPI_ROLE_STATIC: case ATSPI_ROLE_TEXT: case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT: case ATSPI_ROLE_SEPARATOR: case ATSPI_ROLE_IMAGE: case ATSPI_ROLE_ICON:
        case ATSPI_ROLE_CHECK_BOX: case ATSPI_ROLE_RADIO_BUTTON: case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_PUSH_BUTTON: case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM: case ATSPI_ROLE_SLIDER: case ATSPI_ROLE_SPIN_BUTTON:
        case ATSPI_ROLE_PROGRESS_BAR: case ATSPI_ROLE_LINK: case ATSPI_ROLE_HEADING: case ATSPI_ROLE_PARAGRAPH:
            return true;
        default:
            return false;
    }
}

// All children of a node in one request (its collection of direct children matching an empty
// rule) instead of a count and one request per child. Nothing when the application cannot answer
// that way, when an empty answer might hide an embedded process, or when the node has so many
// children that one answer could run into the timeout: the caller asks child by child.
const int CHILDREN_AT_ONCE = 4000;

std::optional<std::vector<AtspiAccessible*>> childrenAtOnce(AxObject* o) {
    if (plainRequests() || o->kind != AxObject::Kind::node) return std::nullopt;
    AtspiAccessible* acc = o->acc;
    AtspiStateSet* none = lib().atspi_state_set_new(nullptr);
    AtspiMatchRule* all = lib().atspi_match_rule_new(none, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
                                                     nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                                                     ATSPI_Collection_MATCH_NONE, FALSE);
    GArray* matches = nullptr;
    bool answered = request(acc, [&](GError** e) {
        matches = lib().atspi_collection_get_matches(reinterpret_cast<AtspiCollection*>(acc), all,
                                                     ATSPI_Collection_SORT_ORDER_CANONICAL, CHILDREN_AT_ONCE, FALSE, e);
    });
    lib().g_object_unref(all);
    lib().g_object_unref(none);
    std::vector<AtspiAccessible*> out;
    if (matches != nullptr) {
        for (guint i = 0; i < matches->len; ++i) {
            if (AtspiAccessible* a = g_array_index(matches, AtspiAccessible*, i)) out.push_back(a);
        }
        lib().g_array_free(matches, TRUE);
    }
    bool whole = out.size() < static_cast<size_t>(CHILDREN_AT_ONCE);
    if (answered && whole && (!out.empty() || plainLeafRole(roleOf(o)))) return out;
    for (AtspiAccessible* a : out) lib().g_object_unref(a);
    return std::nullopt;
}

// The window children of an application, presented as windows.
std::vector<AxObject*> windowsOf(AtspiAccessible* root) {
    std::vector<AxObject*> out;
    for (AtspiAccessible* child : childrenOf(root)) out.push_back(wrap(child, AxObject::Kind::node, ATSPI_ROLE_APPLICATION));
    return out;
}

void releaseAll(std::vector<AxObject*>& objects) {
    for (AxObject* o : objects) axRelease(o);
    objects.clear();
}

AxObject* firstWindowWith(AtspiAccessible* root, AtspiStateType state) {
    std::vector<AxObject*> windows = windowsOf(root);
    AxObject* found = nullptr;
    for (AxObject*& w : windows) {
        if (hasState(w, state) && std::strcmp(presentedRole(w).role, "AXWindow") == 0) {
            found = w;
            w = nullptr;
            break;
        }
    }
    for (AxObject* w : windows) {
        if (w != nullptr) axRelease(w);
    }
    return found;
}

// The windows to search for an application-wide element: active first, then showing ones.
std::vector<AxObject*> searchOrder(AtspiAccessible* root) {
    std::vector<AxObject*> windows = windowsOf(root);
    std::stable_partition(windows.begin(), windows.end(), [](AxObject* w) { return hasState(w, ATSPI_STATE_ACTIVE); });
    return windows;
}

AxObject* focusedElement(AtspiAccessible* root) {
    std::vector<AxObject*> windows = searchOrder(root);
    AxObject* found = nullptr;
    for (AxObject* w : windows) {
        if (found != nullptr) break;
        if (!hasState(w, ATSPI_STATE_SHOWING)) continue;
        AtspiCollection* col = lib().atspi_accessible_get_collection_iface(w->acc);
        if (col == nullptr) continue;
        AtspiStateSet* want = lib().atspi_state_set_new(nullptr);
        lib().atspi_state_set_add(want, ATSPI_STATE_FOCUSED);
        AtspiMatchRule* rule = lib().atspi_match_rule_new(want, ATSPI_Collection_MATCH_ALL, nullptr,
                                                          ATSPI_Collection_MATCH_NONE, nullptr,
                                                          ATSPI_Collection_MATCH_NONE, nullptr,
                                                          ATSPI_Collection_MATCH_NONE, FALSE);
        GArray* matches = nullptr;
        request(w->acc, [&](GError** e) {
            matches = lib().atspi_collection_get_matches(col, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, e);
        });
        if (matches != nullptr) {
            for (guint i = 0; i < matches->len; ++i) {
                AtspiAccessible* a = g_array_index(matches, AtspiAccessible*, i);
                if (found == nullptr && a != nullptr) {
                    found = wrap(a, AxObject::Kind::node, ROLE_UNKNOWN);
                } else if (a != nullptr) {
                    lib().g_object_unref(a);
                }
            }
            lib().g_array_free(matches, TRUE);
        }
        lib().g_object_unref(rule);
        lib().g_object_unref(want);
        lib().g_object_unref(col);
    }
    releaseAll(windows);
    return found;
}

// The application's menu bar: the first "menu bar" breadth-first below its windows.
AxObject* menuBarOf(AtspiAccessible* root) {
    std::vector<AxObject*> windows = searchOrder(root);
    AxObject* found = nullptr;
    for (AxObject* w : windows) {
        std::vector<std::pair<AtspiAccessible*, int>> level;  // (accessible, depth)
        level.emplace_back(static_cast<AtspiAccessible*>((lib().g_object_ref)(w->acc)), 0);
        size_t seen = 0;
        for (size_t i = 0; i < level.size(); ++i) {
            auto [acc, depth] = level[i];
            if (found == nullptr && ++seen <= 400) {
                int role = rawRole(acc);
                if (role == ATSPI_ROLE_MENU_BAR) {
                    found = wrap(static_cast<AtspiAccessible*>((lib().g_object_ref)(acc)), AxObject::Kind::node, ROLE_UNKNOWN);
                } else if (depth < 6 && role != ATSPI_ROLE_DOCUMENT_WEB) {
                    for (AtspiAccessible* c : childrenOf(acc)) level.emplace_back(c, depth + 1);
                }
            }
            lib().g_object_unref(acc);
        }
        if (found != nullptr) break;
    }
    releaseAll(windows);
    return found;
}

// Chromium builds the accessibles of its windows and pages only while its accessibility mode is
// on. The mode comes on when an assistive technology asks any of its objects for its attributes or
// relations (as Orca does), and no request turns it off again. While it is off, a window still
// reports a child that cannot be had.
bool isChromium(AtspiAccessible* root) {
    gchar* toolkit = nullptr;
    request(root, [&](GError** e) { toolkit = lib().atspi_accessible_get_toolkit_name(root, e); });
    bool chromium = toolkit != nullptr && std::strcmp(toolkit, "Chromium") == 0;
    lib().g_free(toolkit);
    return chromium;
}

bool chromiumModeOn(AtspiAccessible* root) {
    bool on = false;
    for (AtspiAccessible* window : childrenOf(root)) {
        if (!on) {
            std::vector<AtspiAccessible*> content = childrenOf(window);
            on = !content.empty();
            for (AtspiAccessible* c : content) lib().g_object_unref(c);
        }
        lib().g_object_unref(window);
    }
    return on;
}

bool wakeChromium(AtspiAccessible* root) {
    GHashTable* attributes = nullptr;
    bool asked = request(root, [&](GError** e) { attributes = lib().atspi_accessible_get_attributes(root, e); });
    if (attributes != nullptr) lib().g_hash_table_unref(attributes);
    return asked;
}

int appAttributeOf(AtspiAccessible* root, std::string_view name, std::optional<AxValue>& value);

// An application that let a request run into its timeout answers nothing more, whatever the
// attribute: the caller can tell it from one that has no such window, focus or menu.
int appAttribute(AxObject* o, std::string_view name, std::optional<AxValue>& value) {
    AtspiAccessible* root = appRoot(o);
    // Not on the accessibility bus at all: it has none of these.
    if (root == nullptr) return AX_ERROR_NO_VALUE;
    if (appStates()[busName(root)].stalled) return AX_ERROR_CANNOT_COMPLETE;
    int result = appAttributeOf(root, name, value);
    if (appStates()[busName(root)].stalled) {
        value.reset();
        return AX_ERROR_CANNOT_COMPLETE;
    }
    return result;
}

int appAttributeOf(AtspiAccessible* root, std::string_view name, std::optional<AxValue>& value) {
    if (name == "AXRole") {
        AxValue v;
        v.kind = AxValue::Kind::text;
        v.text = u"AXApplication";
        value = std::move(v);
        return AX_SUCCESS;
    }
    if (name == "AXTitle") {
        return textResult(value, [&](GError** e) { return lib().atspi_accessible_get_name(root, e); }, root);
    }
    if (name == "AXWindows" || name == "AXChildren") {
        std::vector<AxObject*> windows = windowsOf(root);
        AxValue v;
        v.kind = AxValue::Kind::elements;
        for (AxObject* w : windows) v.elements.push_back(AxElement::adopt(w));
        value = std::move(v);
        return AX_SUCCESS;
    }
    if (name == "AXFocusedWindow") return elementResult(value, firstWindowWith(root, ATSPI_STATE_ACTIVE));
    if (name == "AXMainWindow") return elementResult(value, firstWindowWith(root, ATSPI_STATE_SHOWING));
    if (name == "AXFocusedUIElement") return elementResult(value, focusedElement(root));
    if (name == "AXMenuBar") return elementResult(value, menuBarOf(root));
    if (name == "AXEnhancedUserInterface" && isChromium(root)) {
        AxValue v;
        v.kind = AxValue::Kind::boolean;
        v.boolean = chromiumModeOn(root);
        value = std::move(v);
        return AX_SUCCESS;
    }
    return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
}

int valueAttribute(AxObject* o, const atspimap::AxRoleName& presented, std::optional<AxValue>& value) {
    AtspiAccessible* acc = o->acc;
    int role = roleOf(o);
    // A password field's text is never asked for.
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
    if (atspimap::isCheckable(role)) {
        AxValue v;
        v.kind = AxValue::Kind::number;
        v.number = hasState(o, ATSPI_STATE_INDETERMINATE) ? 2 : hasState(o, ATSPI_STATE_CHECKED) ? 1 : 0;
        value = std::move(v);
        return AX_SUCCESS;
    }
    if (atspimap::hasTextValue(presented.role)) {
        AtspiText* text = lib().atspi_accessible_get_text_iface(acc);
        if (text == nullptr) return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
        int r = textResult(value, [&](GError** e) { return lib().atspi_text_get_text(text, 0, -1, e); }, acc);
        lib().g_object_unref(text);
        return r;
    }
    AtspiValue* num = lib().atspi_accessible_get_value_iface(acc);
    if (num == nullptr) return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
    double d = 0;
    bool ok = request(acc, [&](GError** e) { d = lib().atspi_value_get_current_value(num, e); });
    lib().g_object_unref(num);
    if (!ok) return AX_ERROR_CANNOT_COMPLETE;
    AxValue v;
    v.kind = AxValue::Kind::number;
    v.number = d;
    value = std::move(v);
    return AX_SUCCESS;
}

std::optional<atspimap::MenuShortcut> shortcutOf(AxObject* o) {
    AtspiAction* action = lib().atspi_accessible_get_action_iface(o->acc);
    if (action == nullptr) return std::nullopt;
    gchar* binding = nullptr;
    request(o->acc, [&](GError** e) { binding = lib().atspi_action_get_key_binding(action, 0, e); });
    lib().g_object_unref(action);
    if (binding == nullptr) return std::nullopt;
    std::optional<atspimap::MenuShortcut> s = atspimap::menuShortcut(binding);
    lib().g_free(binding);
    return s;
}

int numberResult(std::optional<AxValue>& value, std::optional<int64_t> n) {
    if (!n) return AX_ERROR_NO_VALUE;
    AxValue v;
    v.kind = AxValue::Kind::number;
    v.number = static_cast<double>(*n);
    value = std::move(v);
    return AX_SUCCESS;
}

int nodeAttribute(AxObject* o, std::string_view name, std::optional<AxValue>& value) {
    AtspiAccessible* acc = o->acc;
    if (name == "AXRole" || name == "AXSubrole") {
        atspimap::AxRoleName r = presentedRole(o);
        if (o->role == ROLE_UNKNOWN && o->kind == AxObject::Kind::node) return AX_ERROR_CANNOT_COMPLETE;
        const char* text = name == "AXRole" ? r.role : r.subrole;
        if (text[0] == '\0') return AX_ERROR_NO_VALUE;
        AxValue v;
        v.kind = AxValue::Kind::text;
        v.text = utf16(text);
        value = std::move(v);
        return AX_SUCCESS;
    }
    if (name == "AXChildren") {
        AxValue v;
        v.kind = AxValue::Kind::elements;
        if (o->kind == AxObject::Kind::node && atspimap::isSubmenuItem(contextOf(o))) {
            v.elements.push_back(AxElement::adopt(
                wrap(static_cast<AtspiAccessible*>((lib().g_object_ref)(acc)), AxObject::Kind::menu, ROLE_UNKNOWN)));
        } else {
            int parentRole = o->kind == AxObject::Kind::menu ? ATSPI_ROLE_MENU : roleOf(o);
            bool answered = false;
            std::optional<std::vector<AtspiAccessible*>> atOnce = childrenAtOnce(o);
            if (!atOnce && appStates()[busName(acc)].stalled) return AX_ERROR_CANNOT_COMPLETE;
            answered = atOnce.has_value();
            for (AtspiAccessible* child : atOnce ? *atOnce : childrenOf(acc, &answered)) {
                v.elements.push_back(AxElement::adopt(wrap(child, AxObject::Kind::node, parentRole)));
            }
            // No answer is not the same as no children.
            if (!answered) return AX_ERROR_CANNOT_COMPLETE;
        }
        value = std::move(v);
        return AX_SUCCESS;
    }
    if (name == "AXEnabled") {
        if (statesOf(o) == nullptr) return AX_ERROR_CANNOT_COMPLETE;
        return boolResult(value, hasState(o, ATSPI_STATE_ENABLED));
    }
    if (o->kind == AxObject::Kind::menu) return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
    if (name == "AXTitle") {
        return textResult(value, [&](GError** e) { return lib().atspi_accessible_get_name(acc, e); }, acc);
    }
    if (name == "AXDescription") {
        return textResult(value, [&](GError** e) { return lib().atspi_accessible_get_description(acc, e); }, acc);
    }
    if (name == "AXFocused") {
        if (statesOf(o) == nullptr) return AX_ERROR_CANNOT_COMPLETE;
        return boolResult(value, hasState(o, ATSPI_STATE_FOCUSED));
    }
    // A web document is loaded once it is no longer busy.
    if (name == "AXLoaded" && roleOf(o) == ATSPI_ROLE_DOCUMENT_WEB) {
        if (statesOf(o) == nullptr) return AX_ERROR_CANNOT_COMPLETE;
        return boolResult(value, !hasState(o, ATSPI_STATE_BUSY));
    }
    if (name == "AXPosition" || name == "AXSize") {
        if (!readExtents(o)) return AX_ERROR_NO_VALUE;
        AxValue v;
        if (name == "AXPosition") {
            v.kind = AxValue::Kind::point;
            v.point = {static_cast<double>(o->extents.x), static_cast<double>(o->extents.y)};
        } else {
            v.kind = AxValue::Kind::size;
            v.size = {static_cast<double>(o->extents.width), static_cast<double>(o->extents.height)};
        }
        value = std::move(v);
        return AX_SUCCESS;
    }
    if (name == "AXValue") return valueAttribute(o, presentedRole(o), value);
    if (name.rfind("AXMenuItemCmd", 0) == 0) {
        std::optional<atspimap::MenuShortcut> s = shortcutOf(o);
        if (!s) return AX_ERROR_NO_VALUE;
        if (name == "AXMenuItemCmdChar") {
            if (!s->cmdChar) return AX_ERROR_NO_VALUE;
            AxValue v;
            v.kind = AxValue::Kind::text;
            v.text = utf16(s->cmdChar->c_str());
            value = std::move(v);
            return AX_SUCCESS;
        }
        if (name == "AXMenuItemCmdVirtualKey") return numberResult(value, s->virtualKey);
        if (name == "AXMenuItemCmdGlyph") return numberResult(value, s->glyph);
        if (name == "AXMenuItemCmdModifiers") return numberResult(value, s->modifiers);
    }
    return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
}

}  // namespace

void axRetain(AxObject* element) { element->refs++; }

void axRelease(AxObject* element) {
    if (--element->refs > 0) return;
    if (element->acc != nullptr) lib().g_object_unref(element->acc);
    if (element->states != nullptr) lib().g_object_unref(element->states);
    delete element;
}

bool axEqual(const AxObject* a, const AxObject* b) {
    AxObject* x = const_cast<AxObject*>(a);
    AxObject* y = const_cast<AxObject*>(b);
    bool xMenu = x->kind == AxObject::Kind::menu;
    bool yMenu = y->kind == AxObject::Kind::menu;
    if (xMenu != yMenu) return false;
    AtspiAccessible* ax = accOf(x);
    AtspiAccessible* ay = accOf(y);
    if (ax == nullptr || ay == nullptr) {
        // Applications that were never found are the same only for the same process.
        return ax == ay && x->kind == AxObject::Kind::app && y->kind == AxObject::Kind::app && x->pid == y->pid;
    }
    return busName(ax) == busName(ay) && objectPath(ax) == objectPath(ay);
}

uint64_t axHash(const AxObject* element) {
    AxObject* o = const_cast<AxObject*>(element);
    AtspiAccessible* acc = accOf(o);
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const std::string& s) {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        h = (h ^ 0xFF) * 1099511628211ull;
    };
    if (acc == nullptr) {
        mix("pid:" + std::to_string(o->pid));
    } else {
        mix(busName(acc));
        mix(objectPath(acc));
    }
    if (o->kind == AxObject::Kind::menu) mix("menu");
    return h;
}

AxElement axCreateApplication(int32_t pid) {
    AxObject* o = new AxObject;
    o->kind = AxObject::Kind::app;
    o->pid = pid;
    return AxElement::adopt(o);
}

void axSetMessagingTimeout(const AxElement& element, float seconds) {
    AtspiAccessible* root = accOf(element.get());
    if (root == nullptr || !(seconds > 0)) return;
    double ms = static_cast<double>(seconds) * 1000.0;
    appStates()[busName(root)].timeoutMs = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int axCopyAttribute(const AxElement& element, std::string_view name, std::optional<AxValue>& value) {
    value.reset();
    AxObject* o = element.get();
    if (o == nullptr) return AX_ERROR_ILLEGAL_ARGUMENT;
    if (!lib().ok) return AX_ERROR_CANNOT_COMPLETE;
    if (o->kind == AxObject::Kind::app) return appAttribute(o, name, value);
    if (o->acc == nullptr) return AX_ERROR_INVALID_ELEMENT;
    if (appStates()[busName(o->acc)].stalled) return AX_ERROR_CANNOT_COMPLETE;
    return nodeAttribute(o, name, value);
}

// Only a Chromium application's enhanced interface can be set, and only switched on.
int axSetBoolAttribute(const AxElement& element, std::string_view name, bool value) {
    AxObject* o = element.get();
    if (o == nullptr || name != "AXEnhancedUserInterface" || o->kind != AxObject::Kind::app) {
        return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
    }
    if (!lib().ok) return AX_ERROR_CANNOT_COMPLETE;
    AtspiAccessible* root = appRoot(o);
    if (root == nullptr) return AX_ERROR_CANNOT_COMPLETE;
    if (!isChromium(root)) return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
    if (!value) return AX_ERROR_CANNOT_COMPLETE;
    return wakeChromium(root) ? AX_SUCCESS : AX_ERROR_CANNOT_COMPLETE;
}

int axPerformAction(const AxElement& element, std::string_view action) {
    AxObject* o = element.get();
    if (o == nullptr || action != "AXPress") return AX_ERROR_ACTION_UNSUPPORTED;
    if (!lib().ok || o->kind != AxObject::Kind::node || o->acc == nullptr) return AX_ERROR_ACTION_UNSUPPORTED;
    AtspiAction* act = lib().atspi_accessible_get_action_iface(o->acc);
    if (act == nullptr) return AX_ERROR_ACTION_UNSUPPORTED;
    // The press is the toolkit's "click" (GTK buttons and menu items), "press" or "activate" action,
    // else the first action the element has.
    int n = 0;
    request(o->acc, [&](GError** e) { n = lib().atspi_action_get_n_actions(act, e); });
    int index = n > 0 ? 0 : -1;
    for (int i = 0; i < n; ++i) {
        gchar* nm = nullptr;
        request(o->acc, [&](GError** e) { nm = lib().atspi_action_get_action_name(act, i, e); });
        bool match = nm != nullptr && (std::strcmp(nm, "click") == 0 || std::strcmp(nm, "press") == 0 ||
                                       std::strcmp(nm, "activate") == 0);
        lib().g_free(nm);
        if (match) {
            index = i;
            break;
        }
    }
    int result = AX_ERROR_ACTION_UNSUPPORTED;
    if (index >= 0) {
        gboolean done = FALSE;
        bool answered = request(o->acc, [&](GError** e) { done = lib().atspi_action_do_action(act, index, e); });
        result = !answered ? AX_ERROR_CANNOT_COMPLETE : done ? AX_SUCCESS : AX_ERROR_FAILURE;
    }
    lib().g_object_unref(act);
    return result;
}

// The screen reader flag of the accessibility bus (org.a11y.Status.ScreenReaderEnabled), which
// Orca sets while it runs.
bool voiceOverEnabled() {
    if (!lib().ok || !gio().ok) return false;
    GError* err = nullptr;
    GDBusConnection* bus = gio().g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus == nullptr) {
        if (err != nullptr) lib().g_error_free(err);
        return false;
    }
    GVariant* reply = gio().g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        lib().g_variant_new("(ss)", "org.a11y.Status", "ScreenReaderEnabled"), lib().g_variant_type_checked_("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
    lib().g_object_unref(bus);
    if (reply == nullptr) {
        if (err != nullptr) lib().g_error_free(err);
        return false;
    }
    GVariant* inner = nullptr;
    lib().g_variant_get(reply, "(v)", &inner);
    bool on = false;
    if (inner != nullptr) {
        on = lib().g_variant_is_of_type(inner, lib().g_variant_type_checked_("b")) && lib().g_variant_get_boolean(inner);
        lib().g_variant_unref(inner);
    }
    lib().g_variant_unref(reply);
    return on;
}

// The session bus's answer to where the accessibility bus is (org.a11y.Bus GetAddress on
// /org/a11y/bus), which starts the bus launcher when it is not running yet: where D-Bus activation
// or the service manager starts the launcher, this is the only place the address is published.
// The session bus is DBUS_SESSION_BUS_ADDRESS, else the per-user socket; never one launched for
// the occasion.
std::string accessibilityBusFromSession() {
    std::string session;
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env != nullptr && env[0] != '\0') {
        session = env;
    } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
        std::string path = std::string(run) + "/bus";
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) session = "unix:path=" + path;
    }
    if (session.empty() || !gio().ok) return "";
    const Gio& g = gio();
    GError* err = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g.g_dbus_connection_new_for_address_sync(session.c_str(), flags, nullptr, nullptr, &err);
    if (bus == nullptr) {
        if (err != nullptr) g.g_error_free(err);
        return "";
    }
    // Activation starts a process: allow it a moment longer than a plain call.
    GVariant* reply = g.g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                    nullptr, g.g_variant_type_checked_("(s)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
    g.g_object_unref(bus);
    if (reply == nullptr) {
        if (err != nullptr) g.g_error_free(err);
        return "";
    }
    gchar* address = nullptr;
    g.g_variant_get(reply, "(s)", &address);
    std::string out = address != nullptr ? address : "";
    g.g_free(address);
    g.g_variant_unref(reply);
    return out;
}

// Linux applications carry no bundle information dictionary.
std::optional<std::string> bundleShortVersion(const std::string&) { return std::nullopt; }

void sleepUninterrupted(double seconds) {
    if (!(seconds > 0)) return;
    timespec ts{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace plat
