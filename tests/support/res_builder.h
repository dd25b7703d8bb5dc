// Builds .res images in memory, as GNU windres lays them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class ResBuilder {
public:
    ResBuilder();
    // A resource of a numbered type and a numbered name.
    ResBuilder& Add(uint16_t type, uint16_t name, const std::vector<uint8_t>& data);
    // An RCDATA counted block: count, then the bytes (count defaults to their number).
    ResBuilder& CountedBlock(uint16_t name, const std::vector<uint8_t>& bytes, int count = -1, size_t padTo = 0);
    // Copies every resource of a .res file (e.g. the program's own) except RCDATA.
    ResBuilder& AddNonRcdataFrom(const std::string& resFile);
    const std::vector<uint8_t>& bytes() const { return out_; }

private:
    std::vector<uint8_t> out_;
};

// The machine's resources from a .res file (the program's own: KESTREL_RES_FILE).
bool UseResourceFile(const std::string& path, std::string* error);

// 16-byte payload header.
std::vector<uint8_t> Header(uint16_t driverChunks, uint32_t driverLength, uint16_t setupChunks, uint32_t setupLength,
                            uint16_t date = 0x2023, uint16_t time = 0x3800);

}  // namespace testing_support
