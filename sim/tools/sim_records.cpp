// sornel-sim-records: reads a sornel-sim record stream (standard input, or the file named by the
// first argument), prints one line per record and, with -o <dir>, writes each frame there as
// frame-<seq>.jpg.
//   J {"ev":"ready",...}
//   F seq=1 585x1266 jpeg=48213 bytes -> dir/frame-000001.jpg
// Exit status: 0 at a clean end of stream, 1 when the stream is cut or malformed or a frame file
// cannot be written, 2 usage or a folder or file that cannot be had.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "record_reader.h"

namespace {

// The folder and any missing parents, as mkdir -p makes them. A part that exists as a file fails
// the next part, or the first frame written into it.
bool makeFolders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        if (mkdir(path.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* outDir = nullptr;
    const char* inPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) outDir = argv[++i];
        else if (argv[i][0] == '-' && argv[i][1]) {
            std::fprintf(stderr, "usage: sornel-sim-records [-o dir] [file]\n");
            return 2;
        } else inPath = argv[i];
    }
    if (outDir && !makeFolders(outDir)) {
        std::fprintf(stderr, "sornel-sim-records: cannot make the folder %s: %s\n", outDir, std::strerror(errno));
        return 2;
    }
    FILE* in = inPath && std::strcmp(inPath, "-") != 0 ? std::fopen(inPath, "rb") : stdin;
    if (!in) {
        std::perror(inPath);
        return 2;
    }
    std::vector<uint8_t> buf;
    size_t start = 0;
    uint8_t chunk[1 << 16];
    size_t n;
    bool eof = false;
    while (!eof) {
        // read(2), not fread: print each record as soon as it arrives on a pipe.
        ssize_t got = read(fileno(in), chunk, sizeof chunk);
        if (got <= 0) eof = true;
        n = got > 0 ? static_cast<size_t>(got) : 0;
        buf.insert(buf.end(), chunk, chunk + n);
        for (;;) {
            records::Record r;
            long used = records::parseRecord(buf.data() + start, buf.size() - start, &r);
            if (used < 0) {
                std::fprintf(stderr, "not a record stream at byte offset %zu\n", start);
                return 1;
            }
            if (used == 0) break;
            start += static_cast<size_t>(used);
            if (r.type == 'J') {
                std::printf("J %.*s\n", static_cast<int>(r.length), reinterpret_cast<const char*>(r.payload));
            } else {
                std::printf("F seq=%u %ux%u jpeg=%zu bytes", r.seq, r.width, r.height, r.jpegSize);
                if (outDir) {
                    char name[64];
                    std::snprintf(name, sizeof name, "/frame-%06u.jpg", r.seq);
                    std::string path = std::string(outDir) + name;
                    FILE* f = std::fopen(path.c_str(), "wb");
                    bool written = f && std::fwrite(r.jpeg, 1, r.jpegSize, f) == r.jpegSize;
                    if (f && std::fclose(f) != 0) written = false;
                    if (!written) {
                        std::printf("\n");
                        std::fprintf(stderr, "sornel-sim-records: cannot write %s: %s\n", path.c_str(),
                                     std::strerror(errno));
                        return 1;
                    }
                    std::printf(" -> %s", path.c_str());
                }
                std::printf("\n");
            }
            std::fflush(stdout);
        }
        if (start > (1u << 20)) {
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(start));
            start = 0;
        }
    }
    if (start != buf.size()) {
        std::fprintf(stderr, "stream ends inside a record (%zu bytes left over)\n", buf.size() - start);
        return 1;
    }
    return 0;
}
