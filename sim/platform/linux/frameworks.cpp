// The simulator frameworks on Linux: the project's virtual CoreSimulator, reached through its C
// interface once the bridge has loaded it with RTLD_GLOBAL.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../sim_platform.h"
#include "vframeworks/vsim_api.h"

#if !defined(SORNEL_SIM_INSTALLED_ROOT) || !defined(SORNEL_SIM_BUILD_ROOT)
#error "SORNEL_SIM_INSTALLED_ROOT and SORNEL_SIM_BUILD_ROOT must name the frameworks' root relative to the program"
#endif

namespace simp {

// RTLD_GLOBAL puts the library's symbols in the process-wide scope, and the wrappers below depend
// on it: fn and classExists search RTLD_DEFAULT, not a handle. Without the flag the library would
// load but its functions would not be found, and the wrappers that test for that would answer
// null, zero or empty. RTLD_NOW makes an unresolved symbol fail here rather than at some later
// call.
void* libOpen(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL); }

// The null test matters because glibc's RTLD_DEFAULT is itself a null pointer: a failed libOpen
// passed on to dlsym would search the whole process and might find an unrelated symbol.
void* libSym(void* handle, const char* name) { return handle ? dlsym(handle, name) : nullptr; }

// Relative to the program, never a path of the machine that built it, so that an installed or
// packaged copy keeps working wherever it is put.
std::string frameworksRoot() {
    // A non-empty override wins and is returned as it stands, without checking that it exists. An
    // empty value counts as unset.
    const char* env = std::getenv("SORNEL_SIM_ROOT");
    if (env && *env) return env;
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing. The parent of the empty path
    // it then yields is also empty, so testing ec afterwards is enough.
    fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return "";
    fs::path installed = (dir / SORNEL_SIM_INSTALLED_ROOT).lexically_normal();
    // The installed layout is tried first, and an error here counts as not being there. The build
    // root is the last resort and is returned unchecked, so a result that isn't empty does not
    // prove that the directory exists.
    if (fs::is_directory(installed, ec)) return installed.string();
    return (dir / SORNEL_SIM_BUILD_ROOT).lexically_normal().string();
}

namespace {

// Looked up on every call: cheap, and right even when the framework was loaded after first use.
template <class F>
F fn(const char* name) {
    // Nothing checks F against the symbol, so callers take the type from the header with decltype
    // and must give the same name in the string. A missing symbol gives null.
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

constexpr size_t kErrLen = 1024;

}  // namespace

void objRelease(Obj o) {
    auto f = fn<decltype(&vsim_object_release)>("vsim_object_release");
    if (f && o) f(o);
}

bool classExists(const char* name) {
    // A class is present if its marker symbol is: "SimDevice" looks up vsim_class_SimDevice. Only
    // the address is tested; the symbol is not read or called.
    std::string marker = std::string("vsim_class_") + name;
    return dlsym(RTLD_DEFAULT, marker.c_str()) != nullptr;
}

Obj serviceContext(const std::string& developerDir, std::string* error) {
    auto f = fn<decltype(&vsim_service_context_shared)>("vsim_service_context_shared");
    char err[kErrLen] = "";
    // If the function is missing, the result is null while err stays empty, so callers must judge
    // failure by the object and not by the text. The caller's string is overwritten on success
    // too.
    Obj o = f ? f(developerDir.c_str(), err, sizeof err) : nullptr;
    if (error) *error = err;
    return o;
}

Obj defaultDeviceSet(Obj context, std::string* error) {
    auto f = fn<decltype(&vsim_default_device_set)>("vsim_default_device_set");
    char err[kErrLen] = "";
    Obj o = f && context ? f(context, err, sizeof err) : nullptr;
    if (error) *error = err;
    return o;
}

size_t deviceCount(Obj set) {
    auto f = fn<decltype(&vsim_set_device_count)>("vsim_set_device_count");
    return f && set ? f(set) : 0;
}

Obj deviceAt(Obj set, size_t i) {
    auto f = fn<decltype(&vsim_set_device_at)>("vsim_set_device_at");
    return f && set ? f(set, i) : nullptr;
}

std::string deviceUdid(Obj device) {
    auto f = fn<decltype(&vsim_device_udid)>("vsim_device_udid");
    const char* s = f && device ? f(device) : nullptr;
    return s ? s : "";
}

bool coreSimulatorBundleVersion(std::string* version) {
    // On each false return *version is left as it was.
    if (!classExists("SimDevice")) return false;
    auto f = fn<decltype(&vsim_bundle_version)>("vsim_bundle_version");
    char buf[256] = "";
    if (!f || !f(buf, sizeof buf)) return false;
    *version = buf;
    return true;
}

Obj deviceIo(Obj device) {
    auto f = fn<decltype(&vsim_device_io)>("vsim_device_io");
    return f && device ? f(device) : nullptr;
}

size_t ioPortCount(Obj io) {
    auto f = fn<decltype(&vsim_io_port_count)>("vsim_io_port_count");
    return f && io ? f(io) : 0;
}

PortInfo ioPort(Obj io, size_t i) {
    PortInfo p;
    auto f = fn<decltype(&vsim_io_port)>("vsim_io_port");
    vsim_port_info v{};
    if (!f || !io) return p;
    // Three outcomes: a default PortInfo when there is nothing to ask, one with only raised set
    // when the call reports failure, and otherwise a full copy of v.
    if (f(io, i, &v) != 0) {
        p.raised = true;
        return p;
    }
    p.descriptor = v.descriptor;
    p.hasFramebufferSurface = v.has_framebuffer_surface;
    p.hasIoSurface = v.has_io_surface;
    p.hasDisplayClass = v.has_display_class;
    p.displayClass = v.display_class;
    return p;
}

Surface* descriptorSurface(Obj descriptor) {
    auto fb = fn<decltype(&vsim_descriptor_framebuffer_surface)>("vsim_descriptor_framebuffer_surface");
    auto io = fn<decltype(&vsim_descriptor_io_surface)>("vsim_descriptor_io_surface");
    if (!descriptor) return nullptr;
    void* s = fb ? fb(descriptor) : nullptr;
    // The framebuffer surface is preferred; the IO surface is asked for only when the first gives
    // null or its function is missing.
    if (!s && io) s = io(descriptor);
    return static_cast<Surface*>(s);
}

namespace {

// A surface exists only once the framework is loaded, so these are resolved once, at first use.
struct SurfaceFns {
    decltype(&vsim_surface_release) release = fn<decltype(&vsim_surface_release)>("vsim_surface_release");
    decltype(&vsim_surface_seed) seed = fn<decltype(&vsim_surface_seed)>("vsim_surface_seed");
    decltype(&vsim_surface_id) id = fn<decltype(&vsim_surface_id)>("vsim_surface_id");
    decltype(&vsim_surface_width) width = fn<decltype(&vsim_surface_width)>("vsim_surface_width");
    decltype(&vsim_surface_height) height = fn<decltype(&vsim_surface_height)>("vsim_surface_height");
    decltype(&vsim_surface_bytes_per_row) bpr = fn<decltype(&vsim_surface_bytes_per_row)>("vsim_surface_bytes_per_row");
    decltype(&vsim_surface_lock) lock = fn<decltype(&vsim_surface_lock)>("vsim_surface_lock");
    decltype(&vsim_surface_unlock) unlock = fn<decltype(&vsim_surface_unlock)>("vsim_surface_unlock");
    decltype(&vsim_surface_base_address) base = fn<decltype(&vsim_surface_base_address)>("vsim_surface_base_address");
};

const SurfaceFns& sf() {
    // Built once, even if threads race to the first call, and whatever the lookups found is kept
    // for the run. The surface functions below call these pointers without testing them, so the
    // framework must be loaded before the first of those calls.
    static const SurfaceFns f;
    return f;
}

}  // namespace

void surfaceRelease(Surface* s) { sf().release(s); }
uint32_t surfaceSeed(Surface* s) { return sf().seed(s); }
uint32_t surfaceId(Surface* s) { return sf().id(s); }
size_t surfaceWidth(Surface* s) { return sf().width(s); }
size_t surfaceHeight(Surface* s) { return sf().height(s); }
size_t surfaceBytesPerRow(Surface* s) { return sf().bpr(s); }
void surfaceLockReadOnly(Surface* s) { sf().lock(s); }
void surfaceUnlockReadOnly(Surface* s) { sf().unlock(s); }
const uint8_t* surfaceBaseAddress(Surface* s) { return sf().base(s); }

}  // namespace simp
