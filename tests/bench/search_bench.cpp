// The routine search over a driver of 4 GB (less one byte) that holds no
// signature, read in 1,024-byte blocks through the host's _lread: run-bench
// sets it beside `cat` of a file of the same size, both from the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>

#include "driver/extract.h"
#include "platform/host/machine/setup.h"
#include "tests/support/machine_dir.h"

namespace {

void BM_RoutineSearch(benchmark::State& state) {
    const off_t size = 0xFFFFFFFF;
    testing_support::TempDir dir;
    testing_support::MakeDirs(dir.path() + "/c/WINDOWS/SYSTEM");
    int fd = ::open((dir.path() + "/c/WINDOWS/SYSTEM/KESTRELV.386").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        state.SkipWithError("cannot make the sparse driver");
        return;
    }
    ::close(fd);
    host::MachineOptions options;
    options.folder = dir.path();
    std::string error;
    if (!host::OpenMachine(options, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    static win::BYTE area[1040];
    ExtractExpansionRoutine("C:\\WINDOWS\\SYSTEM\\KESTRELV.386", area);  // fills the page cache
    for (auto _ : state) {
        if (ExtractExpansionRoutine("C:\\WINDOWS\\SYSTEM\\KESTRELV.386", area) != 0)
            state.SkipWithError("a routine in a file of zeros");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    host::CloseMachine();
}
BENCHMARK(BM_RoutineSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
