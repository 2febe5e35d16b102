/*
 * Reads the JPEG header through TurboJPEG to learn the size, allots four bytes a pixel and
 * decompresses into rows without padding; the handle is destroyed whether or not a step failed.
 */
#include "jpeg_decode.h"

#include <turbojpeg.h>

namespace simp {

bool jpegDecode(const uint8_t* data, size_t size, std::vector<uint8_t>* bgra, int* width, int* height) {
    tjhandle h = tjInitDecompress();
    if (!h) return false;
    int w = 0, hh = 0, sub = 0, cs = 0;
    bool ok = tjDecompressHeader3(h, data, static_cast<unsigned long>(size), &w, &hh, &sub, &cs) == 0;
    if (ok) {
        bgra->assign(static_cast<size_t>(w) * hh * 4, 0);
        ok = tjDecompress2(h, data, static_cast<unsigned long>(size), bgra->data(), w, w * 4, hh, TJPF_BGRA, 0) == 0;
    }
    tjDestroy(h);
    *width = w;
    *height = hh;
    return ok;
}

}  // namespace simp
