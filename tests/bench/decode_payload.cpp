// decode-payload DIR [REPETITIONS]: the native decoder of tools/codec
// expanding every chunk of a payload (DIR/chunkNNN.bin, as kestrel-pack
// writes them), the reference run-bench holds the interpreter to. Each
// repetition expands the payload for about a fifth of a second and prints
// the milliseconds one expansion took. build-decoders builds it with the
// decoder at -O3 and with profile-guided optimisation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/codec/codec.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: decode-payload DIR [REPETITIONS]\n");
        return 2;
    }
    std::vector<std::vector<uint8_t>> chunks;
    for (int n = 2;; n++) {
        char name[32];
        std::snprintf(name, sizeof name, "/chunk%03d.bin", n);
        std::ifstream in(std::string(argv[1]) + name, std::ios::binary);
        if (!in) break;
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (b.size() < 2) break;
        chunks.emplace_back(b.begin() + 2, b.end());  // past the chunk's number
    }
    if (chunks.empty()) {
        std::fprintf(stderr, "decode-payload: %s: no chunks\n", argv[1]);
        return 1;
    }
    int repetitions = argc == 3 ? std::atoi(argv[2]) : 5;
    uint8_t out[codec::kBlockBytes];
    std::string error;
    auto expand = [&] {
        for (const auto& c : chunks)
            if (!codec::DecodeChunk(c.data(), c.size(), out, &error)) {
                std::fprintf(stderr, "decode-payload: a chunk does not decode: %s\n", error.c_str());
                std::exit(1);
            }
        asm volatile("" : : "r"(out) : "memory");
    };
    for (int r = 0; r < repetitions; r++) {
        long n = 0;
        auto start = std::chrono::steady_clock::now();
        double seconds;
        do {
            expand();
            n++;
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (seconds < 0.2);
        std::printf("%.6f\n", seconds * 1e3 / double(n));
    }
    return 0;
}
