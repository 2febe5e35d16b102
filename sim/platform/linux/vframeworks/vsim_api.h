// The C interface of the virtual simulator frameworks: what macOS reaches through the Objective-C
// runtime of CoreSimulator is offered here as plain functions. Only the Linux backend and the
// frameworks themselves include this file.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A class "exists" when its marker symbol is exported: vsim_class_<Name>.

struct vsim_port_info {
    void* descriptor;             // null: the port has no descriptor
    int has_framebuffer_surface;  // the descriptor answers framebufferSurface
    int has_io_surface;           // ... ioSurface
    int has_display_class;        // ... state, and the state displayClass
    uint16_t display_class;
};

// Failures return null and copy the error's description into err (empty: no error object).
void* vsim_service_context_shared(const char* developer_dir, char* err, size_t err_len);
void* vsim_default_device_set(void* context, char* err, size_t err_len);
size_t vsim_set_device_count(void* set);
void* vsim_set_device_at(void* set, size_t i);
const char* vsim_device_udid(void* device);  // canonical upper-case UUID string
// The CFBundleVersion of the framework, as configured by the last service context created.
// Returns 1 and copies it when there is one.
int vsim_bundle_version(char* out, size_t len);

void* vsim_device_io(void* device);
size_t vsim_io_port_count(void* io);
// 0 when answered, -1 when asking raised an exception.
int vsim_io_port(void* io, size_t i, vsim_port_info* out);

// The devices, io objects and descriptors handed out above (vsim_set_device_at, vsim_device_io,
// vsim_io_port) stay for the whole run, but each hand-out counts as a reference the caller holds,
// as a retained object would on macOS; this gives one back.
void vsim_object_release(void* object);

// Surfaces come back retained; vsim_surface_release drops the reference.
void* vsim_descriptor_framebuffer_surface(void* descriptor);
void* vsim_descriptor_io_surface(void* descriptor);
void vsim_surface_release(void* surface);
uint32_t vsim_surface_seed(void* surface);
uint32_t vsim_surface_id(void* surface);
size_t vsim_surface_width(void* surface);
size_t vsim_surface_height(void* surface);
size_t vsim_surface_bytes_per_row(void* surface);
void vsim_surface_lock(void* surface);
void vsim_surface_unlock(void* surface);
const uint8_t* vsim_surface_base_address(void* surface);

// ---- Input services: Indigo client, digitizer service over XPC, workspace port ----

// A service's mach port inside the device; 0 when it is not up, with the reason in err.
uint32_t vsim_device_lookup(void* device, const char* name, char* err, size_t err_len);
// mach_msg for the ports the devices hand out: the kern_return_t (0 when delivered).
int vsim_mach_msg(void* msg, int option, uint32_t send_size, uint32_t rcv_size, uint32_t rcv_name,
                  uint32_t timeout_ms, uint32_t notify);
// The device's side of the Indigo client: 0 when it takes one, else -1 and the reason in err.
int vsim_device_hid_open(void* device, char* err, size_t err_len);
// One Indigo message: 0 taken, -1 when the send completes with the error in err.
int vsim_device_hid_receive(void* device, const uint8_t* bytes, size_t size, char* err, size_t err_len);

// SimulatorKit. Message buffers come from its allocator, which remembers their size (as
// malloc_size does on macOS); the builders use it too.
void* vsim_message_alloc(size_t size);
void vsim_message_free(void* message);
size_t vsim_message_size(const void* message);
void* vsim_hid_client_create(void* device, char* err, size_t err_len);
typedef void (*vsim_hid_done)(void* ctx, const char* error);
// Takes and frees the message and calls done once before returning: 0. -1: the send "raised"
// (a null message), with the reason in err; done is not called.
int vsim_hid_client_send(void* client, void* message, void* ctx, vsim_hid_done done, char* err, size_t err_len);

// XPC, as the device's digitizer service sees it. A dictionary travels in one encoding:
//   dictionary := u32 count, then count entries
//   entry      := u32 key length, key bytes, u8 type, value
//   value      := 's' u32 length + UTF-8 bytes | 'b' u8 | 'u' u64 | 'd' f64 | 'D' dictionary
// (little-endian). Event kinds: 0 a message, 1 the connection is invalid, 2 another error.
typedef void (*vsim_xpc_event)(void* ctx, int kind);
typedef void (*vsim_xpc_reply)(void* ctx, int is_dictionary);
void* xpc_endpoint_create_mach_port_4sim(uint32_t port, int, int);
void* xpc_connection_create_from_endpoint(void* endpoint);
void xpc_connection_enable_sim2host_4sim(void* connection);
void vsim_xpc_set_event_handler(void* connection, void* ctx, vsim_xpc_event fn);
void vsim_xpc_resume(void* connection);
void vsim_xpc_cancel(void* connection);
// reply null: no reply wanted. Callbacks run on the caller's thread or a device thread, never
// under a lock of the device.
void vsim_xpc_send(void* connection, const uint8_t* bytes, size_t size, void* reply_ctx, vsim_xpc_reply reply);

}
