// sornel-sim-records: reads a sornel-sim record stream (standard input, or the file named by the
// first argument), prints one line per record and, with -o <dir>, writes each frame there as
// frame-<seq>.jpg.
//   J {"ev":"ready",...}
//   F seq=1 585x1266 jpeg=48213 bytes -> dir/frame-000001.jpg
// Exit status: 0 at a clean end of stream, 1 when the stream is cut or malformed, 2 usage.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "record_reader.h"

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
                    if (f) {
                        std::fwrite(r.jpeg, 1, r.jpegSize, f);
                        std::fclose(f);
                        std::printf(" -> %s", path.c_str());
                    }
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
