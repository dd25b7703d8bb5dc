// The payload load over arbitrary RCDATA resources beside the program's
// strings and dialog: each record is one RCDATA resource, its tag the
// number. A load that succeeds leaves every chunk of the header's counts
// in the table, each readable as the updater later reads it.
#include <cstring>
#include <string>

#include "formats/resource_ids.h"
#include "payload/payload.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/records.h"
#include "tests/support/globals.h"
#include "tests/support/res_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SystemFolder();
    static const testing_support::ResBuilder base = [] {
        testing_support::ResBuilder b;
        b.AddNonRcdataFrom(KESTREL_RES_FILE);
        return b;
    }();
    testing_support::ResBuilder res = base;
    for (const fuzz_support::Record& r : fuzz_support::SplitRecords(data, size)) res.Add(10, r.tag, r.bytes);
    std::string error;
    fuzz_support::Check(host::UseResources(res.bytes(), &error), "the built resources do not parse");
    testing_support::ResetUpdaterGlobals();

    if (!LoadPayload(host::ProgramInstance())) return 0;
    unsigned last = unsigned(PayloadHeader.driverChunkCount) + PayloadHeader.setupChunkCount + 1;
    fuzz_support::Check(last <= payload_format::kChunkTableEntries - 1, "more chunks than the table holds");
    static win::BYTE input[payload_format::kMaxChunkBytes];
    for (unsigned i = RC_FIRST_CHUNK; i <= last; ++i) {
        fuzz_support::Check(ChunkTable[i] != nullptr, "a chunk missing from the table");
        CopyCountedBlock(input, ChunkTable[i], sizeof input);
    }
    return 0;
}
