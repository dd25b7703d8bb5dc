// The program's resources: the .res image embedded in the host build (or
// one a test gives), read by formats/res_format.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/res_format.h"
#include "platform/win16.h"

namespace host {

// The .res image the host's FindResource and dialogs read. The program's own
// is embedded; tests may give any other. False with a reason.
bool UseResources(const std::vector<uint8_t>& res, std::string* error);
win::HINSTANCE ProgramInstance();

// The program's entry of that type and name (ordinal or string), or null.
const res::Entry* FindResEntry(uint16_t typeId, const char* name);
// Every entry of the program's of that type, in order.
std::vector<const res::Entry*> ResEntries(uint16_t typeId);

}  // namespace host
