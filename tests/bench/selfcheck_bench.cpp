// The self-check's throughput: ComputeFileChecksum through the host over the
// stamped updater, the file in the page cache. run-bench sets it beside
// `cat` of the same file.
#include <benchmark/benchmark.h>

#include <string>

#include "app/selfcheck.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"
#include "tests/support/machine_dir.h"

namespace {

void BM_SelfCheck(benchmark::State& state) {
    testing_support::TempDir dir;
    testing_support::MakeDirs(dir.path() + "/c/WINDOWS/SYSTEM");
    host::MachineOptions options;
    options.folder = dir.path();
    options.modulePath = std::string(KESTREL_BUILD_DIR) + "/kestrel-updater";
    std::string error;
    if (!host::OpenMachine(options, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    long size = 0;
    {
        FILE* f = std::fopen(options.modulePath.c_str(), "rb");
        if (f && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
        if (f) std::fclose(f);
    }
    for (auto _ : state) {
        win::DWORD sum = ComputeFileChecksum(host::ProgramInstance());
        if (sum != 0) state.SkipWithError("the updater's checksum is not 0");
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["file_bytes"] = double(size);
    host::CloseMachine();
}
BENCHMARK(BM_SelfCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
