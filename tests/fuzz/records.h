// The input form of the fuzz targets that take several pieces: records of a
// one-byte tag, a 16-bit little-endian length and that many bytes; a record
// cut short takes what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_support {

struct Record {
    uint8_t tag;
    std::vector<uint8_t> bytes;
};

inline std::vector<Record> SplitRecords(const uint8_t* data, size_t size) {
    std::vector<Record> out;
    size_t at = 0;
    while (size - at >= 3) {
        size_t n = size_t(data[at + 1] | (data[at + 2] << 8));
        size_t take = n < size - at - 3 ? n : size - at - 3;
        out.push_back({data[at], std::vector<uint8_t>(data + at + 3, data + at + 3 + take)});
        at += 3 + take;
    }
    return out;
}

inline void AppendRecord(std::vector<uint8_t>* out, uint8_t tag, const std::vector<uint8_t>& bytes) {
    out->push_back(tag);
    out->push_back(uint8_t(bytes.size()));
    out->push_back(uint8_t(bytes.size() >> 8));
    out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace fuzz_support
