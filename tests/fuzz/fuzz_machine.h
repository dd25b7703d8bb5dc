// The simulated machine the fuzz targets share: opened once in a temporary
// folder with C:\WINDOWS\SYSTEM, the program's resources and a UI that
// answers every box with OK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_support {

// Opens the machine on first use; the host path of C:\WINDOWS\SYSTEM.
const std::string& SystemFolder();
// Replaces a host file with the bytes.
void WriteHostFile(const std::string& path, const uint8_t* data, size_t size);
// The whole of a host file; empty when absent.
std::vector<uint8_t> ReadHostFile(const std::string& path);
// Stops the run when a check fails: what the fuzzer reports as a crash.
void Check(bool ok, const char* what);

}  // namespace fuzz_support
