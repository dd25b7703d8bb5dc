// Running a built tool and reading what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/machine_dir.h"
#include "tests/support/process.h"

namespace tool_run {

inline testing_support::Run Tool(const std::string& name, const std::vector<std::string>& args) {
    return testing_support::RunProgram(testing_support::BuildFile(name), args);
}

inline std::vector<uint8_t> Bytes(const std::string& path) {
    std::string s = testing_support::ReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline int Lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace tool_run
