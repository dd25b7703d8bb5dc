// kestrel-stamp FILE: sets RCDATA 99 of a finished updater (ELF or PE) so
// that the file's checksum is 0, and checks the result.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tools/kestrel-stamp/stamp.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrel-stamp FILE\n");
        return 2;
    }
    const char* path = argv[1];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kestrel-stamp: %s: cannot open\n", path);
        return 1;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string error;
    if (!stamp::StampImage(&file, &error)) {
        std::fprintf(stderr, "kestrel-stamp: %s: %s\n", path, error.c_str());
        return 1;
    }
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out || !out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size())) || !out.flush()) {
        std::fprintf(stderr, "kestrel-stamp: %s: cannot write\n", path);
        return 1;
    }
    return 0;
}
