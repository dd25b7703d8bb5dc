// The program's resources: the .res image embedded in the host build (or
// one a test gives), read by resources/res_format.h.
#pragma once

#include <cstdint>
#include <vector>

#include "resources/res_format.h"

namespace host {

// The program's entry of that type and name (ordinal or string), or null.
const res::Entry* FindResEntry(uint16_t typeId, const char* name);
// Every entry of the program's of that type, in order.
std::vector<const res::Entry*> ResEntries(uint16_t typeId);

}  // namespace host
