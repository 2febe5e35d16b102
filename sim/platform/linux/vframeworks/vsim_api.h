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

// Surfaces come back retained; vsim_surface_release drops the reference.
void* vsim_descriptor_framebuffer_surface(void* descriptor);
void* vsim_descriptor_io_surface(void* descriptor);
void vsim_surface_release(void* surface);
uint32_t vsim_surface_seed(void* surface);
size_t vsim_surface_width(void* surface);
size_t vsim_surface_height(void* surface);
size_t vsim_surface_bytes_per_row(void* surface);
void vsim_surface_lock(void* surface);
void vsim_surface_unlock(void* surface);
const uint8_t* vsim_surface_base_address(void* surface);

}
