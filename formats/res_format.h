// The .res files GNU windres writes: a 32-byte empty entry, then each
// resource as DataSize, HeaderSize, TYPE, NAME (0xFFFF and an ordinal, or a
// NUL-terminated UTF-16 string), DataVersion, MemoryFlags, LanguageId,
// Version, Characteristics, its data; headers and data on 4-byte
// boundaries. Read by the host platform's resource calls and by
// kestrel-stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace res {

const uint16_t kTypeDialog = 5;
const uint16_t kTypeString = 6;
const uint16_t kTypeRcdata = 10;

struct Entry {
    bool typeIsId = true;
    uint16_t typeId = 0;
    std::string typeName;  // upper case
    bool nameIsId = true;
    uint16_t nameId = 0;
    std::string name;  // upper case
    const uint8_t* data = nullptr;  // into the image
    uint32_t size = 0;
};

// Every entry of a .res image but the empty first one; false with a
// one-line reason when an entry runs past the end or its names are cut.
bool Parse(const uint8_t* image, size_t size, std::vector<Entry>* entries, std::string* error);

}  // namespace res
