// Sample 4,096-byte blocks of the kinds a payload holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/demo/filler.h"

namespace sample_blocks {

struct Sample {
    std::string name;
    std::vector<uint8_t> bytes;  // 4,096
};

inline std::vector<Sample> All() {
    std::vector<Sample> s;
    auto add = [&](const std::string& name) -> std::vector<uint8_t>& {
        s.push_back({name, std::vector<uint8_t>(4096, 0)});
        return s.back().bytes;
    };
    add("zero");
    {
        filler::Rng rng(1);
        for (auto& b : add("random")) b = uint8_t(rng.Next());
    }
    {
        const std::string text = "The quick brown fox jumps over the lazy dog; Kestrel compresses memory pages. ";
        auto& b = add("text");
        filler::Rng rng(2);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(text[(i * 7 + rng.Below(3)) % text.size()]);
    }
    {
        filler::Rng rng(3);
        auto& b = add("executable");
        filler::Fill(b.data(), b.size(), filler::Code::Bits32, rng);
    }
    {
        auto& b = add("one byte then zeros");
        b[0] = 0x5A;
    }
    {
        auto& b = add("period 4095");
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i % 4095 * 13);
    }
    {
        filler::Rng rng(4);
        auto& b = add("far matches");
        for (size_t i = 0; i < 2048; ++i) b[i] = uint8_t(rng.Next());
        for (size_t i = 2048; i < 4096; ++i) b[i] = i % 64 == 0 ? 0x11 : b[i - 2048];
    }
    {
        filler::Rng rng(5);
        auto& b = add("mostly random, a run at the end");
        for (size_t i = 0; i < 4000; ++i) b[i] = uint8_t(rng.Next());
    }
    return s;
}

}  // namespace sample_blocks
