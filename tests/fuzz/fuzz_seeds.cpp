// Seeds for the fuzz targets that take the build's own files apart:
//   fuzz_seeds OUTDIR RES_FILE DRIVER
// OUTDIR/payload (the payload's RCDATA as records, whole and cut down),
// OUTDIR/res (the .res), OUTDIR/dialog (the template UPDATE), OUTDIR/routine
// (the routine taken from DRIVER and adapted, with chunks of the payload)
// and OUTDIR/pack (chunk files with lengths, and small plain files).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/extract.h"
#include "expand/window.h"
#include "formats/res_format.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/records.h"
#include "tests/support/machine_dir.h"

namespace {

using fuzz_support::AppendRecord;
typedef std::vector<uint8_t> Bytes;

void Write(const std::string& path, const Bytes& bytes) { fuzz_support::WriteHostFile(path, bytes.data(), bytes.size()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTDIR RES_FILE DRIVER\n");
        return 2;
    }
    const std::string out = argv[1];
    Bytes res = fuzz_support::ReadHostFile(argv[2]);
    std::vector<res::Entry> entries;
    std::string error;
    if (!res::Parse(res.data(), res.size(), &entries, &error)) {
        std::fprintf(stderr, "fuzz_seeds: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    for (const char* d : {"payload", "res", "dialog", "routine", "pack"}) testing_support::MakeDirs(out + "/" + d);
    Write(out + "/res/updater.res", res);

    std::vector<const res::Entry*> chunks;
    const res::Entry* header = nullptr;
    Bytes whole, small;
    for (const res::Entry& e : entries) {
        if (!e.typeIsId || e.typeId != 10 || !e.nameIsId) {
            if (e.typeIsId && e.typeId == res::kTypeDialog) Write(out + "/dialog/update", Bytes(e.data, e.data + e.size));
            continue;
        }
        Bytes data(e.data, e.data + e.size);
        AppendRecord(&whole, uint8_t(e.nameId), data);
        if (e.nameId == 1) header = &e;
        if (e.nameId >= 2 && e.nameId < 98) chunks.push_back(&e);
    }
    Write(out + "/payload/whole", whole);
    // One driver chunk and one setup chunk: a header of counts 1 and 1.
    if (header && chunks.size() >= 2) {
        Bytes h(header->data, header->data + header->size);
        h[2] = 1, h[3] = 0, h[8] = 1, h[9] = 0;
        AppendRecord(&small, 1, h);
        AppendRecord(&small, 2, Bytes(chunks[0]->data, chunks[0]->data + chunks[0]->size));
        AppendRecord(&small, 3, Bytes(chunks[1]->data, chunks[1]->data + chunks[1]->size));
        Write(out + "/payload/small", small);
    }

    // The routine as the updater adapts it, followed by a chunk.
    const std::string system = fuzz_support::SystemFolder();
    Bytes driver = fuzz_support::ReadHostFile(argv[3]);
    Write(system + "/KESTRELV.386", driver);
    Bytes area(ROUTINE_AREA_SIZE, 0);
    if (!ExtractExpansionRoutine("C:\\WINDOWS\\SYSTEM\\KESTRELV.386", area.data())) {
        std::fprintf(stderr, "fuzz_seeds: %s: no routine\n", argv[3]);
        return 1;
    }
    for (size_t k = 0; k < chunks.size() && k < 4; ++k) {
        Bytes seed = area;
        seed.insert(seed.end(), chunks[k]->data + 2, chunks[k]->data + chunks[k]->size);
        Write(out + "/routine/chunk" + std::to_string(k), seed);
    }

    // kestrel-pack: the first chunks with a lengths file, and small plain files.
    Bytes packed;
    if (chunks.size() >= 2) {
        AppendRecord(&packed, 0, Bytes(chunks[0]->data + 2, chunks[0]->data + chunks[0]->size));
        AppendRecord(&packed, 50, Bytes(chunks[1]->data + 2, chunks[1]->data + chunks[1]->size));
        std::string lengths = "4096 00000000\n1000 00000000\n";
        AppendRecord(&packed, 100, Bytes(lengths.begin(), lengths.end()));
        Write(out + "/pack/chunks", packed);
    }
    Bytes plain;
    AppendRecord(&plain, 101, Bytes(driver.begin(), driver.begin() + std::min<size_t>(driver.size(), 9000)));
    AppendRecord(&plain, 102, Bytes(driver.begin() + 100, driver.begin() + std::min<size_t>(driver.size(), 3000)));
    Write(out + "/pack/plain", plain);
    return 0;
}
