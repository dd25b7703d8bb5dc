// The native decoder of the reference format: strict, bounded.
#include <cstring>
#include <utility>

#include "tools/codec/codec.h"

namespace codec {
namespace {

struct Reader {
    const uint8_t* in;
    size_t size;
    size_t pos = 0;
    uint32_t word = 0;
    unsigned left = 0;  // bits left in word
    const char* error = nullptr;

    bool Bit(unsigned* bit) {
        if (left == 0) {
            if (size - pos < 4) return Fail("stream ends inside a flag word");
            word = uint32_t(in[pos]) << 24 | uint32_t(in[pos + 1]) << 16 | uint32_t(in[pos + 2]) << 8 | in[pos + 3];
            pos += 4;
            left = 32;
        }
        --left;
        *bit = (word >> left) & 1;
        return true;
    }
    bool Byte(uint8_t* b) {
        if (pos >= size) return Fail("stream ends before a byte");
        *b = in[pos++];
        return true;
    }
    // A gamma code of at most limit.
    bool Gamma(uint32_t limit, uint32_t* n) {
        uint32_t v = 1;
        unsigned bit;
        for (;;) {
            if (!Bit(&bit)) return false;
            if (bit) break;
            if (!Bit(&bit)) return false;
            v = v * 2 + bit;
            if (v > limit) return Fail("code out of range");
        }
        *n = v;
        return true;
    }
    bool Fail(const char* why) {
        error = why;
        return false;
    }
};

bool Expand(Reader& r, uint8_t* out) {
    size_t done = 0;
    uint32_t last = 1, previous = 1;
    bool afterMatch = false;
    while (done < kBlockBytes) {
        unsigned bit;
        if (!r.Bit(&bit)) return false;
        if (!bit) {
            if (!r.Byte(&out[done])) return false;
            ++done;
            afterMatch = false;
            continue;
        }
        if (!r.Bit(&bit)) return false;
        uint32_t length;
        if (!bit) {
            uint32_t hi;
            uint8_t lo;
            if (!r.Gamma(16, &hi) || !r.Byte(&lo) || !r.Gamma(kBlockBytes - 1, &length)) return false;
            previous = last;
            last = ((hi - 1) << 8 | lo) + 1;
            length += 1;
        } else {
            if (!r.Gamma(kBlockBytes, &length)) return false;
            if (afterMatch) std::swap(last, previous);
        }
        afterMatch = true;
        if (last > done) return r.Fail("match reaches before the block");
        if (length > kBlockBytes - done) return r.Fail("match runs past the block");
        for (uint32_t i = 0; i < length; ++i, ++done) out[done] = out[done - last];
    }
    if (r.pos != r.size) return r.Fail("bytes after the stream");
    if (r.left && (r.word & ((uint32_t(1) << r.left) - 1))) return r.Fail("flag word not padded with zeros");
    return true;
}

}  // namespace

bool DecodeChunk(const uint8_t* in, size_t size, uint8_t* out, std::string* error) {
    if (size == kBlockBytes) {
        std::memcpy(out, in, kBlockBytes);
        return true;
    }
    if (size < kMinStreamBytes || size > kBlockBytes) {
        *error = size > kBlockBytes ? "chunk longer than 4096 bytes" : "chunk shorter than 4 bytes";
        return false;
    }
    Reader r{in, size};
    if (Expand(r, out)) return true;
    *error = r.error;
    return false;
}

}  // namespace codec
