// The reference expansion routine as assembled from expand.asm: the routine's
// 1,024 bytes, then the helper its call spot calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace refroutine {

extern const uint8_t kImage[];
extern const size_t kImageBytes;

const size_t kRoutineBytes = 1024;

}  // namespace refroutine
