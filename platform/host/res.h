// The resources of the program as GNU windres writes them into a .res file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct ResEntry {
    bool typeIsId = true;
    uint16_t typeId = 0;
    std::string typeName;  // upper case
    bool nameIsId = true;
    uint16_t nameId = 0;
    std::string name;  // upper case
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// Reads every entry of a .res image; false with a one-line reason.
bool ParseRes(const uint8_t* image, size_t size, std::vector<ResEntry>* entries, std::string* error);

// The program's entry of that type and name (ordinal or string), or null.
const ResEntry* FindResEntry(uint16_t typeId, const char* name);

const uint16_t kResString = 6;
const uint16_t kResDialog = 5;

}  // namespace host
