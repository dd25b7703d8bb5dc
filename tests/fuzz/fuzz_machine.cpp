#include "tests/fuzz/fuzz_machine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/host/machine/setup.h"
#include "tests/support/globals.h"
#include "tests/support/machine_dir.h"
#include "tests/support/recording_ui.h"
#include "tests/support/res_builder.h"

namespace fuzz_support {

const std::string& SystemFolder() {
    static testing_support::TempDir dir;
    static std::vector<testing_support::BoxSeen> boxes;
    static const std::string system = [] {
        testing_support::MakeDirs(dir.path() + "/c/WINDOWS/SYSTEM");
        host::MachineOptions options;
        options.folder = dir.path();
        std::string error;
        Check(host::OpenMachine(options, &error), "open the machine");
        Check(testing_support::UseResourceFile(KESTREL_RES_FILE, &error), "load the program's resources");
        testing_support::ResetUpdaterGlobals();
        host::SetUi(std::unique_ptr<host::Ui>(new testing_support::RecordingUi(&boxes)));
        return dir.path() + "/c/WINDOWS/SYSTEM";
    }();
    if (boxes.size() > 1000) boxes.clear();
    return system;
}

void WriteHostFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    Check(bool(out.flush()), "write the input file");
}

std::vector<uint8_t> ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz_support
