// kestrel-pack over arbitrary inputs: chunk files, the lengths file and the
// plain files, each a record (tag 0-49 driver.NNN, 50-99 setup.NNN, 100
// lengths, 101 KESTRELV.386, 102 SETUP.EXE). It refuses with one line or
// writes a header whose counts match the chunks it wrote.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/payload_format.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/records.h"
#include "tests/support/machine_dir.h"
#include "tools/kestrel-pack/pack.h"

namespace {

std::string NameOf(uint8_t tag) {
    char name[32];
    if (tag < 50) std::snprintf(name, sizeof name, "driver.%03u", unsigned(tag));
    else if (tag < 100) std::snprintf(name, sizeof name, "setup.%03u", unsigned(tag - 50));
    else if (tag == 100) return "lengths";
    else if (tag == 101) return "KESTRELV.386";
    else if (tag == 102) return "SETUP.EXE";
    else return "";
    return name;
}

// Makes the folder or removes the files in it.
void EmptyFolder(const std::string& path) {
    testing_support::MakeDirs(path);
    DIR* d = opendir(path.c_str());
    fuzz_support::Check(d != nullptr, "list a work folder");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.' || (e->d_name[1] != 0 && e->d_name[1] != '.')) unlink((path + "/" + e->d_name).c_str());
    closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testing_support::TempDir dir;
    const std::string src = dir.path() + "/src", out = dir.path() + "/out";
    EmptyFolder(src);
    EmptyFolder(out);
    for (const fuzz_support::Record& r : fuzz_support::SplitRecords(data, size)) {
        std::string name = NameOf(r.tag);
        if (!name.empty()) fuzz_support::WriteHostFile(src + "/" + name, r.bytes.data(), r.bytes.size());
    }
    pack::Options options;
    options.outDir = out;
    options.srcDir = src;
    std::string error;
    if (!pack::Pack(options, &error)) {
        fuzz_support::Check(!error.empty() && error.find('\n') == std::string::npos, "a refusal of more than one line");
        return 0;
    }
    std::vector<uint8_t> header = fuzz_support::ReadHostFile(out + "/header.bin");
    fuzz_support::Check(header.size() == 2 + payload_format::kHeaderBytes && bytes::Get16(&header[0]) == 16,
                        "a header that is not a counted block of 16 bytes");
    unsigned chunks = bytes::Get16(&header[2 + payload_format::kOffDriverChunkCount]) +
                      bytes::Get16(&header[2 + payload_format::kOffSetupChunkCount]);
    fuzz_support::Check(chunks >= 2 && chunks <= payload_format::kMaxChunks, "a chunk count out of range");
    for (unsigned n = RC_FIRST_CHUNK; n < RC_FIRST_CHUNK + chunks + 1; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/chunk%03u.bin", n);
        bool present = access((out + name).c_str(), F_OK) == 0;
        fuzz_support::Check(present == (n < RC_FIRST_CHUNK + chunks), "chunk files do not match the header");
    }
    return 0;
}
