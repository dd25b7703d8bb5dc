// kestrel-pack's work, callable in process: the arguments as on the command
// line; every refusal is an Error with the one-line message.
#pragma once

#include <stdexcept>
#include <string>

namespace pack {

struct Error : std::runtime_error {
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Writes the payload resources; 0 when done, or throws Error.
int Run(int argc, char** argv);

}  // namespace pack
