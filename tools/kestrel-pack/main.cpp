// kestrel-pack [--date YYYY-MM-DD] [--time HH:MM:SS] [--no-digest] -o OUTDIR SRCDIR (see pack.cpp)
#include <cstdio>

#include "tools/kestrel-pack/pack.h"

int main(int argc, char** argv) {
    try {
        return pack::Run(argc, argv);
    } catch (const pack::Error& e) {
        std::fprintf(stderr, "kestrel-pack: %s\n", e.what());
        return 1;
    }
}
