// The reference compressor: a forward optimal parse over one block, each
// position keeping its cheapest arrival and the offsets and kind of step that
// arrival leaves, with matches found through hash chains.
#include <cstring>

#include "tools/codec/bits.h"
#include "tools/codec/codec.h"

namespace codec {
namespace {

const unsigned kChainDepth = 512;
const unsigned kNiceLength = 96;  // a match this long is taken as it is
const unsigned kHashBits = 12;

enum Kind : uint8_t { kLiteral, kMatch, kRepeat };

struct Arrival {
    uint32_t cost;      // bits from the block start
    uint16_t length;    // of the step that arrives here
    uint16_t offset;    // the last offset after that step
    uint16_t previous;  // the previous offset after it
    Kind kind;
    // What a repeat from here copies: the last offset after a literal, the
    // previous one after a match.
    unsigned RepeatOffset() const { return kind == kLiteral ? offset : previous; }
    unsigned OtherOffset() const { return kind == kLiteral ? previous : offset; }
};

unsigned Hash3(const uint8_t* p) {
    return ((uint32_t(p[0]) << 16 | p[1] << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
}
unsigned Pair(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

unsigned MatchLength(const uint8_t* block, size_t at, size_t from) {
    size_t n = 0;
    while (at + n < kBlockBytes && block[at + n] == block[from + n]) ++n;
    return unsigned(n);
}

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
    void Bit(unsigned bit) {
        if (left_ == 0) {
            word_ = out_->size();
            out_->insert(out_->end(), 4, 0);
            left_ = 32;
        }
        --left_;
        if (bit) (*out_)[word_ + 3 - left_ / 8] |= uint8_t(1u << (left_ % 8));
    }
    void Gamma(uint32_t n) {
        unsigned top = 0;
        while (n >> (top + 1)) ++top;
        while (top--) {
            Bit(0);
            Bit((n >> top) & 1);
        }
        Bit(1);
    }
    void Byte(uint8_t b) { out_->push_back(b); }

private:
    std::vector<uint8_t>* out_;
    size_t word_ = 0;
    unsigned left_ = 0;
};

void Relax(Arrival* at, uint32_t cost, unsigned length, unsigned offset, unsigned previous, Kind kind) {
    if (cost < at->cost) *at = Arrival{cost, uint16_t(length), uint16_t(offset), uint16_t(previous), kind};
}

}  // namespace

std::vector<uint8_t> CompressBlock(const uint8_t* block) {
    static thread_local Arrival arrival[kBlockBytes + 1];
    static thread_local int16_t head[1u << kHashBits];  // chains of 3-byte prefixes
    static thread_local int16_t chain[kBlockBytes];
    static thread_local int16_t lastPair[1u << 16];      // nearest 2-byte prefix

    for (auto& a : arrival) a.cost = UINT32_MAX;
    arrival[0] = Arrival{0, 0, 1, 1, kLiteral};
    std::memset(head, 0xFF, sizeof head);
    std::memset(lastPair, 0xFF, sizeof lastPair);

    size_t skipTo = 0;
    for (size_t i = 0; i < kBlockBytes; ++i) {
        int16_t first = -1, pair = -1;
        if (i + 2 < kBlockBytes) {
            unsigned h = Hash3(block + i);
            first = head[h];
            chain[i] = first;
            head[h] = int16_t(i);
        }
        if (i + 1 < kBlockBytes) {
            unsigned p = Pair(block + i);
            pair = lastPair[p];
            lastPair[p] = int16_t(i);
        }
        if (i < skipTo) continue;
        const Arrival here = arrival[i];
        Relax(&arrival[i + 1], here.cost + kLiteralBits, 1, here.offset, here.previous, kLiteral);

        unsigned longest = 0;
        const unsigned repeat = here.RepeatOffset(), other = here.OtherOffset();
        if (repeat <= i) {
            unsigned n = MatchLength(block, i, i - repeat);
            if (n >= kNiceLength) {
                Relax(&arrival[i + n], here.cost + RepeatBits(n), n, repeat, other, kRepeat);
                skipTo = i + n;
                continue;
            }
            for (unsigned len = 1; len <= n; ++len)
                Relax(&arrival[i + len], here.cost + RepeatBits(len), len, repeat, other, kRepeat);
            longest = n;
        }
        if (pair >= 0 && longest < 2) {
            unsigned offset = unsigned(i - size_t(pair));
            Relax(&arrival[i + 2], here.cost + MatchBits(offset, 2), 2, offset, here.offset, kMatch);
            longest = 2;
        }
        unsigned depth = 0;
        for (int16_t c = first; c >= 0 && depth < kChainDepth; c = chain[c], ++depth) {
            size_t from = size_t(c);
            unsigned offset = unsigned(i - from);
            if (longest && i + longest < kBlockBytes && block[from + longest] != block[i + longest]) continue;
            unsigned n = MatchLength(block, i, from);
            if (n <= longest) continue;
            if (n >= kNiceLength) {
                Relax(&arrival[i + n], here.cost + MatchBits(offset, n), n, offset, here.offset, kMatch);
                skipTo = i + n;
                break;
            }
            for (unsigned len = longest < 2 ? 2 : longest + 1; len <= n; ++len)
                Relax(&arrival[i + len], here.cost + MatchBits(offset, len), len, offset, here.offset, kMatch);
            longest = n;
            if (i + n == kBlockBytes) break;
        }
    }

    // Walk back from the end, then write the steps in order.
    static thread_local uint16_t steps[kBlockBytes];
    size_t count = 0;
    for (size_t at = kBlockBytes; at > 0; at -= arrival[at].length) steps[count++] = uint16_t(at);

    std::vector<uint8_t> out;
    out.reserve(kBlockBytes);
    BitWriter bits(&out);
    while (count--) {
        const Arrival& a = arrival[steps[count]];
        size_t start = steps[count] - a.length;
        switch (a.kind) {
        case kLiteral:
            bits.Bit(0);
            bits.Byte(block[start]);
            break;
        case kMatch:
            bits.Bit(1);
            bits.Bit(0);
            bits.Gamma(((a.offset - 1) >> 8) + 1);
            bits.Byte(uint8_t(a.offset - 1));
            bits.Gamma(a.length - 1);
            break;
        case kRepeat:
            bits.Bit(1);
            bits.Bit(1);
            bits.Gamma(a.length);
            break;
        }
        if (out.size() >= kBlockBytes) break;
    }
    if (out.size() >= kBlockBytes) return std::vector<uint8_t>(block, block + kBlockBytes);
    return out;
}

}  // namespace codec
