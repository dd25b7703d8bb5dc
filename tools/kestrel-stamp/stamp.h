// Finding and setting the integrity stamp in an ELF or PE module file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stamp {

// The file offset of the 6-byte record of RCDATA 99 (just after its count),
// or false with a one-line reason.
bool FindStampRecord(const std::vector<uint8_t>& file, size_t* recordOffset, std::string* error);

// The module checksum of the bytes: 8,192-byte pieces, each summed from a
// fresh accumulator, combined by XOR.
uint32_t FileChecksum(const std::vector<uint8_t>& file);

// Sets the stamp so the checksum comes out 0 and the stamp above 1 (changing
// the record's unused word when needed); false with a reason.
bool StampImage(std::vector<uint8_t>* file, std::string* error);

}  // namespace stamp
