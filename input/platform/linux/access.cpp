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
#include <unordered_map>
#include <vector>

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
        // The bus is known already: libatspi would look it up again, with a display connection
        // of its own, and find the same address.
        if (const std::string& bus = plat::atspiBusAddress(); !bus.empty()) setenv("AT_SPI_BUS_ADDRESS", bus.c_str(), 0);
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

// libdbus, under libatspi, for requests sent together on libatspi's own connection to an
// application (and on connections of our own beside it): the application answers them one after
// another without waiting for us in between.
#define SORNEL_DBUS_FUNCTIONS(X)                                                                          \
    X(dbus_message_new_method_call) X(dbus_message_append_args) X(dbus_message_unref)                    \
    X(dbus_message_get_type) X(dbus_message_iter_init) X(dbus_message_iter_get_arg_type)                 \
    X(dbus_message_iter_recurse) X(dbus_message_iter_get_basic) X(dbus_message_iter_next)                \
    X(dbus_connection_send_with_reply) X(dbus_connection_flush) X(dbus_pending_call_block)               \
    X(dbus_pending_call_steal_reply) X(dbus_pending_call_cancel) X(dbus_pending_call_unref)              \
    X(dbus_message_is_error) X(dbus_connection_open_private) X(dbus_connection_close)                    \
    X(dbus_connection_unref) X(dbus_error_init) X(dbus_error_free)

struct Dbus {
    bool ok = false;
    SORNEL_DL_MEMBERS(SORNEL_DBUS_FUNCTIONS)
};

const Dbus& dbus() {
    static Dbus loaded = [] {
        Dbus d;
        // Already loaded with libatspi: this only finds it.
        if (void* so = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL)) d.ok = SORNEL_DL_BIND(SORNEL_DBUS_FUNCTIONS, so, d);
        return d;
    }();
    return loaded;
}

// A private connection must be closed before it is let go.
void closeConnection(DBusConnection* c) {
    dbus().dbus_connection_close(c);
    dbus().dbus_connection_unref(c);
}

// Connections of our own to an application, beside libatspi's (see moreConnections); closed when
// the program ends.
struct OwnConnections {
    std::vector<DBusConnection*> list;
    OwnConnections() = default;
    OwnConnections(const OwnConnections&) = delete;
    OwnConnections& operator=(const OwnConnections&) = delete;
    ~OwnConnections() {
        for (DBusConnection* c : list) closeConnection(c);
    }
};

// What the backend remembers of each application it talks to, by bus name.
struct AppState {
    int timeoutMs = 800;  // libatspi's default method timeout
    bool stalled = false; // a request ran into its timeout: the rest of the run asks no more
    bool moreAsked = false;
    OwnConnections more;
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
// per attribute. A request for much at once (bulk) is allowed BULK_TIMEOUTS timeouts: an
// application builds its accessibles on first asking, which for a large window takes long.
const int BULK_TIMEOUTS = 3;

bool request(AtspiAccessible* acc, const std::function<void(GError**)>& call, bool bulk = false) {
    AppState& st = appStates()[busName(acc)];
    if (st.stalled) return false;
    int timeoutMs = bulk && st.timeoutMs < INT_MAX / BULK_TIMEOUTS ? st.timeoutMs * BULK_TIMEOUTS : st.timeoutMs;
    if (timeoutMs != currentTimeoutMs) {
        // -1: enforce the timeout even on applications that started a moment ago.
        lib().atspi_set_timeout(timeoutMs, -1);
        currentTimeoutMs = timeoutMs;
    }
    GError* err = nullptr;
    double t0 = nowMs();
    call(&err);
    // libatspi does not always report a timeout as an error (a child count of -1, no GError):
    // a request that took about the whole timeout counts as unanswered.
    if (nowMs() - t0 >= 0.9 * timeoutMs) st.stalled = true;
    if (err != nullptr) lib().g_error_free(err);
    return err == nullptr && !st.stalled;
}

const int ROLE_UNKNOWN = -1;
const int COUNT_UNKNOWN = -1;

// A window's elements in the order a walk meets them, listed in one request when the walk asks for
// the window's children (prefetchWindow), and what has been read of them with requests sent
// together. An element wrapped from the list knows its place in it.
const long NOT_LISTED = -2;
const long WINDOW_PLACE = -1;

enum Ahead { AHEAD_EXTENTS, AHEAD_NAMES, AHEAD_STATES, AHEAD_INTERFACES, AHEAD_KINDS };
// The interfaces a value is read through (GetInterfaces).
const unsigned HAS_TEXT = 1, HAS_VALUE = 2;

struct Snapshot {
    int generation = 0;
    std::string bus;                      // empty: no list
    std::vector<AtspiAccessible*> nodes;  // references owned here
    std::vector<std::string> paths;
    long windowEnd = NOT_LISTED;
    // One past each element's last descendant: -1 where the list ends first, NOT_LISTED until known.
    std::vector<long> ends;
    std::string windowPath;
    std::vector<int> roles;
    std::vector<char> roleAsked;
    // What is read ahead of the walk, each for the elements of the roles the walk has asked it of.
    std::vector<char> aheadState[AHEAD_KINDS];  // 0 not asked, 1 read, 2 not answered so
    std::vector<char> aheadRoles[AHEAD_KINDS];  // by role: the walk asked an element of that role
    long aheadBatch[AHEAD_KINDS] = {};          // how many to read at the next read ahead
    std::vector<AtspiRect> extents;
    std::vector<std::string> names;
    std::vector<uint64_t> states;               // AtspiStateType bits
    std::vector<unsigned> interfaces;           // HAS_TEXT, HAS_VALUE
    std::vector<int> counts;                    // child counts read ahead (readEmptyCounts)

    // The object path and the end of the stretch of a place, the window's included.
    const std::string& pathAt(long at) const { return at == WINDOW_PLACE ? windowPath : paths[at]; }
    long endAt(long at) const { return at == WINDOW_PLACE ? windowEnd : ends[at]; }

    void clear() {
        for (AtspiAccessible* a : nodes) lib().g_object_unref(a);
        nodes.clear();
        paths.clear();
        ends.clear();
        windowPath.clear();
        roles.clear();
        roleAsked.clear();
        for (std::vector<char>& v : aheadState) v.clear();
        for (long& b : aheadBatch) b = 0;
        extents.clear();
        names.clear();
        states.clear();
        interfaces.clear();
        counts.clear();
        bus.clear();
        windowEnd = NOT_LISTED;
    }
};

Snapshot& snapshot() {
    static Snapshot s;
    return s;
}

}  // namespace

struct plat::AxObject {
    enum class Kind { app, node, menu };
    int refs = 1;
    Kind kind = Kind::node;
    int32_t pid = 0;
    AtspiAccessible* acc = nullptr;  // owned reference; for an application, its root once found
    bool looked = false;             // application: the root was searched for
    bool window = false;             // node: a window of its application
    int generation = 0;              // node: the window list its place is in
    long place = NOT_LISTED;         // node: its place in that list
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

void fetchRoles(long at);
bool readAhead(Ahead kind, AxObject* o);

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

bool listed(const AxObject* o) {
    const Snapshot& snap = snapshot();
    return o->kind == AxObject::Kind::node && o->place != NOT_LISTED && o->generation == snap.generation && !snap.bus.empty();
}

int roleOf(AxObject* o) {
    if (o->role == ROLE_UNKNOWN && listed(o) && o->place >= 0) {
        if (!snapshot().roleAsked[o->place]) fetchRoles(o->place);
        o->role = snapshot().roles[o->place];
    }
    if (o->role == ROLE_UNKNOWN && accOf(o) != nullptr) o->role = rawRole(accOf(o));
    return o->role;
}

AtspiStateSet* statesOf(AxObject* o) {
    if (!o->statesRead && accOf(o) != nullptr) {
        o->statesRead = true;
        if (readAhead(AHEAD_STATES, o)) {
            uint64_t bits = snapshot().states[o->place];
            o->states = lib().atspi_state_set_new(nullptr);
            for (int k = 0; k < 64; ++k) {
                if ((bits >> k) & 1) lib().atspi_state_set_add(o->states, static_cast<AtspiStateType>(k));
            }
            return o->states;
        }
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
    if (readAhead(AHEAD_EXTENTS, o)) {
        const AtspiRect& known = snapshot().extents[o->place];
        o->hasExtents = known.x != INT_MIN && known.y != INT_MIN;
        o->extents = known;
        return o->hasExtents;
    }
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

std::optional<std::vector<AtspiAccessible*>> directChildren(AtspiAccessible* acc) {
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
    if (answered && out.size() < static_cast<size_t>(CHILDREN_AT_ONCE)) return out;
    for (AtspiAccessible* a : out) lib().g_object_unref(a);
    return std::nullopt;
}

// The window's list holds nothing below a listed element: the matches among its own children are
// none either (the list is made of the same matches), so only asking child by child, as a socket
// wants, can find any.
bool nothingListedBelow(const AxObject* o) {
    if (!listed(o)) return false;
    const Snapshot& snap = snapshot();
    return snap.endAt(o->place) == o->place + 1;
}

std::optional<std::vector<AtspiAccessible*>> childrenAtOnce(AxObject* o) {
    if (plainRequests() || o->kind != AxObject::Kind::node || nothingListedBelow(o)) return std::nullopt;
    std::optional<std::vector<AtspiAccessible*>> got = directChildren(o->acc);
    if (got && (!got->empty() || plainLeafRole(roleOf(o)))) return got;
    return std::nullopt;
}

// Requests to the application behind acc sent ahead of their answers, at most PIPELINE_DEPTH
// waiting at once (so none waits long in the application's queue): make(i) gives the i-th
// request, take(i, reply) reads its answer, an error answer included. False when the application
// let a request run into its timeout (it is then asked nothing more) or cannot be reached.
const size_t PIPELINE_DEPTH = 128;
// From this many requests at once, they are spread over more connections (moreConnections).
const size_t SPREAD_FROM = 64;

// The answer to a request sent, waited for; nullptr when there is none.
DBusMessage* awaitReply(DBusPendingCall* pending) {
    const Dbus& d = dbus();
    d.dbus_pending_call_block(pending);
    DBusMessage* reply = d.dbus_pending_call_steal_reply(pending);
    d.dbus_pending_call_unref(pending);
    return reply;
}

// An error answer that says the application did not answer in time.
bool timedOut(DBusMessage* reply) {
    const Dbus& d = dbus();
    return d.dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY) || d.dbus_message_is_error(reply, DBUS_ERROR_TIMEOUT);
}

void moreConnections(AtspiAccessible* acc, AppState& st);

bool pipelined(AtspiAccessible* acc, size_t n, const std::function<DBusMessage*(size_t)>& make,
               const std::function<void(size_t, DBusMessage*)>& take) {
    const Dbus& d = dbus();
    AtspiObject* obj = reinterpret_cast<AtspiObject*>(acc);
    DBusConnection* conn = obj->app != nullptr ? obj->app->bus : nullptr;
    AppState& st = appStates()[busName(acc)];
    if (!d.ok || conn == nullptr || st.stalled) return false;
    if (n >= SPREAD_FROM) moreConnections(acc, st);
    if (st.stalled) return false;
    std::vector<DBusConnection*> conns{conn};
    conns.insert(conns.end(), st.more.list.begin(), st.more.list.end());
    std::vector<DBusPendingCall*> pending(n, nullptr);
    size_t sent = 0;
    bool answered = true;
    for (size_t i = 0; i < n && answered; ++i) {
        for (; sent < n && sent < i + PIPELINE_DEPTH; ++sent) {
            if (DBusMessage* m = make(sent)) {
                if (!d.dbus_connection_send_with_reply(conns[sent % conns.size()], m, &pending[sent], st.timeoutMs))
                    pending[sent] = nullptr;
                d.dbus_message_unref(m);
            }
        }
        for (DBusConnection* c : conns) d.dbus_connection_flush(c);
        if (pending[i] == nullptr) continue;
        DBusMessage* reply = awaitReply(pending[i]);
        pending[i] = nullptr;
        if (reply == nullptr) {
            answered = false;
            break;
        }
        if (timedOut(reply) || d.dbus_message_is_error(reply, DBUS_ERROR_DISCONNECTED)) {
            answered = false;
        } else {
            take(i, reply);
        }
        d.dbus_message_unref(reply);
    }
    for (DBusPendingCall* p : pending) {
        if (p == nullptr) continue;
        d.dbus_pending_call_cancel(p);
        d.dbus_pending_call_unref(p);
    }
    if (!answered) st.stalled = true;
    return answered;
}

DBusMessage* methodCall(AtspiAccessible* acc, const std::string& path, const char* iface, const char* method) {
    AtspiObject* obj = reinterpret_cast<AtspiObject*>(acc);
    return dbus().dbus_message_new_method_call(obj->app->bus_name, path.c_str(), iface, method);
}

// A request for one property of the Accessible interface (Name, ChildCount).
DBusMessage* accessibleProperty(AtspiAccessible* acc, const std::string& path, const char* property) {
    DBusMessage* m = methodCall(acc, path, "org.freedesktop.DBus.Properties", "Get");
    const char* iface = "org.a11y.atspi.Accessible";
    if (m != nullptr) dbus().dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
    return m;
}

// The first basic value of a method return, of the given D-Bus type, looking into a variant.
template <typename T>
bool replyValue(DBusMessage* reply, int type, T& out) {
    const Dbus& d = dbus();
    if (d.dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return false;
    DBusMessageIter it;
    if (!d.dbus_message_iter_init(reply, &it)) return false;
    DBusMessageIter inner;
    if (d.dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
        d.dbus_message_iter_recurse(&it, &inner);
        it = inner;
    }
    if (d.dbus_message_iter_get_arg_type(&it) != type) return false;
    d.dbus_message_iter_get_basic(&it, &out);
    return true;
}

// The toolkits' accessibility bridge takes one request per connection in each turn of the
// application's main loop, so requests spread over a few connections are answered a few per turn,
// and the cost of a turn is shared between them. Measured on Chromium, 3,232 role requests took
// 143 ms of the browser's time on one connection, 79 ms on four, 65 to 73 ms on eight. The
// application gives the address for connections of its own (GetApplicationBusAddress, which
// libatspi also follows); one that gives none, or does not answer there, is asked on libatspi's
// connection alone.
const size_t CONNECTIONS = 4;

void moreConnections(AtspiAccessible* acc, AppState& st) {
    if (st.moreAsked) return;
    st.moreAsked = true;
    std::string address;
    pipelined(acc, 1,
        [&](size_t) { return methodCall(acc, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Application", "GetApplicationBusAddress"); },
        [&](size_t, DBusMessage* reply) {
            const char* a = nullptr;
            if (replyValue(reply, DBUS_TYPE_STRING, a) && a != nullptr) address = a;
        });
    if (address.empty()) return;
    const Dbus& d = dbus();
    DBusError err;
    d.dbus_error_init(&err);
    std::vector<std::pair<DBusConnection*, DBusPendingCall*>> opened;
    while (opened.size() + 1 < CONNECTIONS) {
        DBusConnection* c = d.dbus_connection_open_private(address.c_str(), &err);
        if (c == nullptr) break;
        // A connection is used once it has answered: the application may refuse it only when it
        // first reads from it.
        DBusPendingCall* ping = nullptr;
        if (DBusMessage* m = d.dbus_message_new_method_call(nullptr, "/", "org.freedesktop.DBus.Peer", "Ping")) {
            if (!d.dbus_connection_send_with_reply(c, m, &ping, st.timeoutMs)) ping = nullptr;
            d.dbus_message_unref(m);
        }
        d.dbus_connection_flush(c);
        opened.emplace_back(c, ping);
    }
    d.dbus_error_free(&err);
    for (auto [c, ping] : opened) {
        bool works = false;
        if (DBusMessage* reply = ping != nullptr ? awaitReply(ping) : nullptr) {
            works = d.dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
            // No answer in time: the application stopped answering since it gave the address.
            if (timedOut(reply)) st.stalled = true;
            d.dbus_message_unref(reply);
        }
        if (works) {
            st.more.list.push_back(c);
        } else {
            closeConnection(c);
        }
    }
}

// Into a method return's first argument when it is a container of the given D-Bus type.
bool enterReply(DBusMessage* reply, int type, DBusMessageIter& inner) {
    const Dbus& d = dbus();
    if (d.dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return false;
    DBusMessageIter it;
    if (!d.dbus_message_iter_init(reply, &it) || d.dbus_message_iter_get_arg_type(&it) != type) return false;
    d.dbus_message_iter_recurse(&it, &inner);
    return true;
}

// The next `count` values of one basic D-Bus type.
template <typename T>
bool readValues(DBusMessageIter& it, int type, T* out, int count) {
    const Dbus& d = dbus();
    for (int k = 0; k < count; ++k) {
        if (d.dbus_message_iter_get_arg_type(&it) != type) return false;
        d.dbus_message_iter_get_basic(&it, &out[k]);
        d.dbus_message_iter_next(&it);
    }
    return true;
}

bool replyRect(DBusMessage* reply, AtspiRect& r) {
    DBusMessageIter field;
    dbus_int32_t v[4];
    if (!enterReply(reply, DBUS_TYPE_STRUCT, field) || !readValues(field, DBUS_TYPE_INT32, v, 4)) return false;
    r.x = v[0];
    r.y = v[1];
    r.width = v[2];
    r.height = v[3];
    return true;
}

// GetState's answer: the set as two 32-bit words, low first.
bool replyStates(DBusMessage* reply, uint64_t& bits) {
    DBusMessageIter word;
    dbus_uint32_t w[2] = {0, 0};
    if (!enterReply(reply, DBUS_TYPE_ARRAY, word) || !readValues(word, DBUS_TYPE_UINT32, w, 2)) return false;
    bits = static_cast<uint64_t>(w[0]) | static_cast<uint64_t>(w[1]) << 32;
    return true;
}

// GetInterfaces' answer: whether Text and Value are among the names.
bool replyInterfaces(DBusMessage* reply, unsigned& has) {
    const Dbus& d = dbus();
    DBusMessageIter name;
    if (!enterReply(reply, DBUS_TYPE_ARRAY, name)) return false;
    has = 0;
    for (; d.dbus_message_iter_get_arg_type(&name) == DBUS_TYPE_STRING; d.dbus_message_iter_next(&name)) {
        const char* n = nullptr;
        d.dbus_message_iter_get_basic(&name, &n);
        if (n != nullptr && std::strcmp(n, "org.a11y.atspi.Text") == 0) has |= HAS_TEXT;
        if (n != nullptr && std::strcmp(n, "org.a11y.atspi.Value") == 0) has |= HAS_VALUE;
    }
    return true;
}

// A walk of a window asks each element for its role and, for most, its frame and children: one
// request each, answered one after another by the application. Here the window's elements are
// listed in one request (the collection of all its descendants, in the order a walk meets them),
// roles and extents are asked for many elements at once ahead of the walk, and an element's
// children are told from the list where it is certain: an element with nothing below it in the
// list has no children where its role cannot embed another process, one with a single element
// below it has that one, one whose child count is the number of elements below it has them all
// (flatChildren), many children are found by asking the likely ones for their parent
// (childrenByParent), and only the others are asked. What is not known this way is asked for as
// before, so the walk's result is the same.
const long LIST_CAP = 6001;  // the walk stops past 6,000 elements
const long AHEAD = 256;      // elements read ahead at once
// What only some elements need read (names, states, interfaces: mostly the elements on the page)
// may stop being asked for at any point of the walk, and what is read past that point is lost:
// such reads start at AHEAD_FIRST elements and double with each read ahead, up to AHEAD_SOME.
const long AHEAD_FIRST = 16;
const long AHEAD_SOME = 64;

void prefetchWindow(AxObject* w) {
    Snapshot& snap = snapshot();
    snap.clear();
    snap.generation++;
    AtspiAccessible* win = w->acc;
    if (plainRequests() || !dbus().ok || win == nullptr || appStates()[busName(win)].stalled) return;
    AtspiStateSet* none = lib().atspi_state_set_new(nullptr);
    AtspiMatchRule* all = lib().atspi_match_rule_new(none, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
                                                     nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                                                     ATSPI_Collection_MATCH_NONE, FALSE);
    GArray* matches = nullptr;
    bool answered = request(win, [&](GError** e) {
        matches = lib().atspi_collection_get_matches(reinterpret_cast<AtspiCollection*>(win), all,
                                                     ATSPI_Collection_SORT_ORDER_CANONICAL, LIST_CAP, TRUE, e);
    }, true);
    lib().g_object_unref(all);
    lib().g_object_unref(none);
    // Every place must hold an element of this application, or places and the walk part ways.
    bool whole = matches != nullptr;
    if (matches != nullptr) {
        for (guint i = 0; i < matches->len; ++i) {
            AtspiAccessible* a = g_array_index(matches, AtspiAccessible*, i);
            if (a == nullptr) {
                whole = false;
                continue;
            }
            snap.nodes.push_back(a);
            whole = whole && busName(a) == busName(win);
        }
        lib().g_array_free(matches, TRUE);
    }
    if (!answered || !whole) {
        snap.clear();
        return;
    }
    size_t n = snap.nodes.size();
    snap.bus = busName(win);
    for (AtspiAccessible* a : snap.nodes) snap.paths.push_back(objectPath(a));
    snap.ends.assign(n, NOT_LISTED);
    snap.windowPath = objectPath(win);
    snap.roles.assign(n, ROLE_UNKNOWN);
    snap.roleAsked.assign(n, 0);
    for (std::vector<char>& v : snap.aheadState) v.assign(n, 0);
    snap.extents.assign(n, AtspiRect{});
    snap.names.assign(n, std::string());
    snap.states.assign(n, 0);
    snap.interfaces.assign(n, 0);
    snap.counts.assign(n, COUNT_UNKNOWN);
    snap.windowEnd = static_cast<long>(n) < LIST_CAP ? static_cast<long>(n) : -1;
    w->generation = snap.generation;
    w->place = WINDOW_PLACE;
}

void fetchRoles(long at) {
    Snapshot& snap = snapshot();
    std::vector<long> places;
    for (long p = at; p < static_cast<long>(snap.nodes.size()) && p < at + AHEAD; ++p) {
        if (!snap.roleAsked[p]) places.push_back(p);
    }
    for (long p : places) snap.roleAsked[p] = 1;
    AtspiAccessible* any = snap.nodes[at];
    pipelined(any, places.size(),
        [&](size_t i) { return methodCall(any, snap.paths[places[i]], "org.a11y.atspi.Accessible", "GetRole"); },
        [&](size_t i, DBusMessage* reply) {
            dbus_uint32_t role = 0;
            if (replyValue(reply, DBUS_TYPE_UINT32, role)) snap.roles[places[i]] = static_cast<int>(role);
        });
}

// What the walk asks of a listed element (its extents, name or states), read for it and, ahead of
// the walk, for the elements after it of a role the walk has asked the same of. False when the
// element is not listed or did not answer so: the caller asks for itself.
bool readAhead(Ahead kind, AxObject* o) {
    if (!listed(o) || o->place < 0) return false;
    Snapshot& snap = snapshot();
    std::vector<char>& state = snap.aheadState[kind];
    std::vector<char>& roles = snap.aheadRoles[kind];
    long at = o->place;
    int role = roleOf(o);
    if (role >= 0) {
        if (static_cast<size_t>(role) >= roles.size()) roles.resize(role + 1, 0);
        roles[role] = 1;
    }
    if (state[at] != 0) return state[at] == 1;
    long& batch = snap.aheadBatch[kind];
    batch = batch == 0 ? AHEAD_FIRST : std::min(2 * batch, kind == AHEAD_EXTENTS ? AHEAD : AHEAD_SOME);
    std::vector<long> places{at};
    for (long p = at + 1; p < static_cast<long>(snap.nodes.size()) && p < at + AHEAD && static_cast<long>(places.size()) < batch; ++p) {
        int r = snap.roles[p];
        if (state[p] == 0 && r >= 0 && static_cast<size_t>(r) < roles.size() && roles[r]) places.push_back(p);
    }
    for (long p : places) state[p] = 2;
    AtspiAccessible* any = snap.nodes[at];
    pipelined(any, places.size(),
        [&](size_t i) -> DBusMessage* {
            const std::string& path = snap.paths[places[i]];
            if (kind == AHEAD_STATES) return methodCall(any, path, "org.a11y.atspi.Accessible", "GetState");
            if (kind == AHEAD_INTERFACES) return methodCall(any, path, "org.a11y.atspi.Accessible", "GetInterfaces");
            if (kind == AHEAD_NAMES) return accessibleProperty(any, path, "Name");
            DBusMessage* m = methodCall(any, path, "org.a11y.atspi.Component", "GetExtents");
            dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
            if (m != nullptr) dbus().dbus_message_append_args(m, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
            return m;
        },
        [&](size_t i, DBusMessage* reply) {
            long p = places[i];
            bool read = false;
            if (kind == AHEAD_EXTENTS) {
                read = replyRect(reply, snap.extents[p]);
            } else if (kind == AHEAD_NAMES) {
                const char* name = nullptr;
                read = replyValue(reply, DBUS_TYPE_STRING, name) && name != nullptr;
                if (read) snap.names[p] = name;
            } else if (kind == AHEAD_STATES) {
                read = replyStates(reply, snap.states[p]);
            } else {
                read = replyInterfaces(reply, snap.interfaces[p]);
            }
            if (read) state[p] = 1;
        });
    return state[at] == 1;
}

// An element with many children: asking it for them costs the application time that grows with
// the square of their number (each child is found by its index, and toolkits find the n-th child by
// counting). Its child count is asked for first. A count is never less than what the list shows
// below the element, and more only where it embeds another process, whose root the list does not
// hold (it then counts 1). So a count equal to the length of its stretch of the list means every
// element there is its child, with nothing below it in the list: each is then taken as any element
// with nothing below it is.
const long COUNTS_FROM = 64;  // a shorter stretch: the element is asked

// The child count of a listed element (or of the window); -1 when not answered.
long childCount(long at) {
    Snapshot& snap = snapshot();
    AtspiAccessible* any = snap.nodes.front();
    const std::string& path = snap.pathAt(at);
    dbus_int32_t count = -1;
    bool answered = pipelined(any, 1,
        [&](size_t) { return accessibleProperty(any, path, "ChildCount"); },
        [&](size_t, DBusMessage* reply) { replyValue(reply, DBUS_TYPE_INT32, count); });
    return answered ? count : -1;
}

bool flatChildren(long first, long end, long count) {
    if (count != end - first) return false;
    Snapshot& snap = snapshot();
    for (long p = first; p < end; ++p) snap.ends[p] = p + 1;
    return true;
}

// The parent an element names (its Parent property): bus name and object path.
bool replyReference(DBusMessage* reply, std::string& bus, std::string& path) {
    const Dbus& d = dbus();
    DBusMessageIter variant;
    DBusMessageIter field;
    if (!enterReply(reply, DBUS_TYPE_VARIANT, variant) || d.dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_STRUCT) {
        return false;
    }
    d.dbus_message_iter_recurse(&variant, &field);
    const char* name = nullptr;
    const char* object = nullptr;
    if (d.dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING) return false;
    d.dbus_message_iter_get_basic(&field, &name);
    d.dbus_message_iter_next(&field);
    if (d.dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_OBJECT_PATH) return false;
    d.dbus_message_iter_get_basic(&field, &object);
    bus = name;
    path = object;
    return true;
}

// Many children with elements below them (a list's rows, a flow box's cells). Each likely child is
// asked for its parent, which costs the application little whatever the number of siblings; when
// all of them, as many as the count, name this element, they are its children (the count leaves
// room for no other), in the list's order, which is theirs. Likely children: with a stretch that
// is a whole multiple of the count (children all of one size), every so many elements; failing
// that, the elements of the first child's role (the roles the walk reads next).
bool namesParent(long at, const std::vector<long>& candidates) {
    Snapshot& snap = snapshot();
    const std::string& parentPath = snap.pathAt(at);
    AtspiAccessible* any = snap.nodes[candidates.front()];
    size_t named = 0;
    std::string bus;
    std::string path;
    bool answered = pipelined(any, candidates.size(),
        [&](size_t i) { return accessibleProperty(any, snap.paths[candidates[i]], "Parent"); },
        [&](size_t, DBusMessage* reply) {
            if (replyReference(reply, bus, path) && bus == snap.bus && path == parentPath) ++named;
        });
    return answered && named == candidates.size();
}

bool childrenByParent(long at, long first, long end, long count, std::vector<long>& places) {
    Snapshot& snap = snapshot();
    if (end < 0 || count < COUNTS_FROM) return false;
    std::vector<long> candidates;
    long length = end - first;
    if (length % count == 0) {
        for (long p = first; p < end; p += length / count) candidates.push_back(p);
        if (!namesParent(at, candidates)) candidates.clear();
    }
    if (candidates.empty()) {
        if (appStates()[snap.bus].stalled) return false;
        for (long p = first; p < end; ++p) {
            if (!snap.roleAsked[p]) fetchRoles(p);
        }
        const int role = snap.roles[first];
        if (role == ROLE_UNKNOWN) return false;
        for (long p = first; p < end; ++p) {
            if (snap.roles[p] == role) candidates.push_back(p);
        }
        if (static_cast<long>(candidates.size()) != count || !namesParent(at, candidates)) return false;
    }
    for (size_t k = 0; k < candidates.size(); ++k) {
        snap.ends[candidates[k]] = k + 1 < candidates.size() ? candidates[k + 1] : end;
    }
    places = std::move(candidates);
    return true;
}

// Children with nothing below them in the list and a role that may embed another process are
// asked child by child when the walk meets them, which starts with their child count: those counts
// are read here, all at once. A count of 0 then settles the child without another request. Only
// children whose roles are read already count: a walk that stops at this depth reads no more.
void readEmptyCounts(const std::vector<std::pair<AtspiAccessible*, long>>& children) {
    Snapshot& snap = snapshot();
    std::vector<long> places;
    for (const auto& [child, c] : children) {
        if (c < 0 || snap.ends[c] != c + 1 || snap.counts[c] != COUNT_UNKNOWN || !snap.roleAsked[c]) continue;
        if (snap.roles[c] != ROLE_UNKNOWN && !plainLeafRole(snap.roles[c])) places.push_back(c);
    }
    if (places.size() < 2) return;
    AtspiAccessible* any = snap.nodes[places.front()];
    pipelined(any, places.size(),
        [&](size_t i) { return accessibleProperty(any, snap.paths[places[i]], "ChildCount"); },
        [&](size_t i, DBusMessage* reply) {
            dbus_int32_t count = COUNT_UNKNOWN;
            if (replyValue(reply, DBUS_TYPE_INT32, count) && count >= 0) snap.counts[places[i]] = count;
        });
}

// The children of a listed element, each with a reference of its own and its place in the list
// (NOT_LISTED where the list and the element's answer do not agree). Nothing when they are not
// known this way.
std::optional<std::vector<std::pair<AtspiAccessible*, long>>> listedChildren(AxObject* o) {
    if (!listed(o)) return std::nullopt;
    Snapshot& snap = snapshot();
    long at = o->place;
    long end = snap.endAt(at);
    if (end == NOT_LISTED) return std::nullopt;
    long first = at + 1;
    auto ref = [](AtspiAccessible* a) { return static_cast<AtspiAccessible*>((lib().g_object_ref)(a)); };
    std::vector<std::pair<AtspiAccessible*, long>> out;
    if (end - first >= COUNTS_FROM) {
        long count = childCount(at);
        std::vector<long> places;
        if (flatChildren(first, end, count)) {
            for (long c = first; c < end; ++c) out.emplace_back(ref(snap.nodes[c]), c);
            return out;
        }
        if (childrenByParent(at, first, end, count, places)) {
            for (long c : places) out.emplace_back(ref(snap.nodes[c]), c);
            return out;
        }
    }
    if (end == first) {
        // A role that may embed a process: only a child count of 0 (readEmptyCounts) settles it.
        if (!plainLeafRole(roleOf(o)) && (at < 0 || snap.counts[at] != 0)) return std::nullopt;
        return out;
    }
    if (end == first + 1) {
        snap.ends[first] = end;
        out.emplace_back(ref(snap.nodes[first]), first);
        return out;
    }
    std::optional<std::vector<AtspiAccessible*>> got = directChildren(o->acc);
    if (!got || (got->empty() && !plainLeafRole(roleOf(o)))) return std::nullopt;
    // Each child must stand where the list puts it: the first right after the element, each next
    // one further on, all within the element's stretch of the list.
    long limit = end < 0 ? static_cast<long>(snap.nodes.size()) : end;
    std::vector<long> places;
    for (AtspiAccessible* c : *got) {
        std::string p = objectPath(c);
        long from = places.empty() ? first : places.back() + 1;
        long found = from;
        while (found < limit && snap.paths[found] != p && !places.empty()) ++found;
        if (found >= limit || snap.paths[found] != p) {
            places.clear();
            break;
        }
        places.push_back(found);
    }
    if (places.size() != got->size()) {
        for (AtspiAccessible* c : *got) out.emplace_back(c, NOT_LISTED);
        return out;
    }
    for (size_t k = 0; k < places.size(); ++k) {
        snap.ends[places[k]] = k + 1 < places.size() ? places[k + 1] : end;
        out.emplace_back(ref(snap.nodes[places[k]]), places[k]);
        lib().g_object_unref((*got)[k]);
    }
    return out;
}

// listedChildren, and the child counts of those children that need them, read together.
std::optional<std::vector<std::pair<AtspiAccessible*, long>>> knownChildren(AxObject* o) {
    std::optional<std::vector<std::pair<AtspiAccessible*, long>>> out = listedChildren(o);
    if (out) readEmptyCounts(*out);
    return out;
}

// The window children of an application, presented as windows.
std::vector<AxObject*> windowsOf(AtspiAccessible* root) {
    std::vector<AxObject*> out;
    for (AtspiAccessible* child : childrenOf(root)) {
        out.push_back(wrap(child, AxObject::Kind::node, ATSPI_ROLE_APPLICATION));
        out.back()->window = true;
    }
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
    // An element known to lack the interface is not asked (libatspi would ask for its interfaces).
    bool known = readAhead(AHEAD_INTERFACES, o);
    unsigned has = known ? snapshot().interfaces[o->place] : 0;
    if (atspimap::hasTextValue(presented.role)) {
        if (known && !(has & HAS_TEXT)) return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
        AtspiText* text = lib().atspi_accessible_get_text_iface(acc);
        if (text == nullptr) return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
        int r = textResult(value, [&](GError** e) { return lib().atspi_text_get_text(text, 0, -1, e); }, acc);
        lib().g_object_unref(text);
        return r;
    }
    if (known && !(has & HAS_VALUE)) return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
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
            if (o->kind == AxObject::Kind::node && o->window) prefetchWindow(o);
            if (std::optional<std::vector<std::pair<AtspiAccessible*, long>>> known = knownChildren(o)) {
                for (auto [child, place] : *known) {
                    AxObject* c = wrap(child, AxObject::Kind::node, parentRole);
                    c->place = place;
                    c->generation = snapshot().generation;
                    v.elements.push_back(AxElement::adopt(c));
                }
                value = std::move(v);
                return AX_SUCCESS;
            }
            std::optional<std::vector<AtspiAccessible*>> atOnce = childrenAtOnce(o);
            if (!atOnce && appStates()[busName(acc)].stalled) return AX_ERROR_CANNOT_COMPLETE;
            answered = atOnce.has_value();
            const std::vector<AtspiAccessible*> children = atOnce ? std::move(*atOnce) : childrenOf(acc, &answered);
            for (AtspiAccessible* child : children) {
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
        if (readAhead(AHEAD_NAMES, o)) {
            AxValue v;
            v.kind = AxValue::Kind::text;
            v.text = utf16(snapshot().names[o->place].c_str());
            value = std::move(v);
            return AX_SUCCESS;
        }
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
