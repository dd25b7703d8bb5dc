// The reference compressor against zlib at level 9 on the same 4,096-byte
// blocks: speed, and the ratio (compressed / original) as a counter.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/blocks.h"
#include "tools/codec/codec.h"

namespace {

typedef std::vector<std::vector<uint8_t>> Blocks;

Blocks FileBlocks(const std::string& relative) {
    std::ifstream in(std::string(KESTREL_BUILD_DIR) + "/" + relative, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Blocks blocks;
    for (size_t at = 0; at < data.size(); at += 4096) {
        std::vector<uint8_t> b(4096, 0);
        std::copy(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 4096)), b.begin());
        blocks.push_back(b);
    }
    return blocks;
}

const Blocks& Corpus(int which) {
    static const Blocks driver = FileBlocks("demo/KESTRELV.103");
    static const Blocks setup = FileBlocks("demo/SETUP.EXE");
    static const Blocks samples = [] {
        Blocks b;
        for (const auto& s : sample_blocks::All()) b.push_back(s.bytes);
        return b;
    }();
    return which == 0 ? driver : which == 1 ? setup : samples;
}

const char* const kCorpusNames[] = {"driver", "setup", "samples"};

size_t Zlib9(const std::vector<uint8_t>& block) {
    uLongf size = compressBound(4096);
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, block.data(), 4096, 9);
    return size;
}

void Report(benchmark::State& state, size_t in, size_t out) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in));
    state.counters["ratio"] = in ? double(out) / double(in) : 0;
    state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_CompressKestrel(benchmark::State& state) {
    const Blocks& blocks = Corpus(int(state.range(0)));
    size_t in = 0, out = 0;
    for (auto _ : state) {
        in = out = 0;
        for (const auto& b : blocks) {
            auto chunk = codec::CompressBlock(b.data());
            benchmark::DoNotOptimize(chunk.data());
            in += 4096;
            out += chunk.size();
        }
    }
    Report(state, in, out);
}

void BM_CompressZlib9(benchmark::State& state) {
    const Blocks& blocks = Corpus(int(state.range(0)));
    size_t in = 0, out = 0;
    for (auto _ : state) {
        in = out = 0;
        for (const auto& b : blocks) {
            out += Zlib9(b);
            in += 4096;
        }
    }
    Report(state, in, out);
}

void BM_DecodeKestrel(benchmark::State& state) {
    const Blocks& blocks = Corpus(int(state.range(0)));
    Blocks chunks;
    for (const auto& b : blocks) chunks.push_back(codec::CompressBlock(b.data()));
    uint8_t out[4096];
    std::string error;
    for (auto _ : state)
        for (const auto& c : chunks) {
            codec::DecodeChunk(c.data(), c.size(), out, &error);
            benchmark::DoNotOptimize(out);
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blocks.size() * 4096));
    state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_DecodeZlib(benchmark::State& state) {
    const Blocks& blocks = Corpus(int(state.range(0)));
    Blocks packed;
    for (const auto& b : blocks) {
        uLongf size = compressBound(4096);
        std::vector<uint8_t> z(size);
        compress2(z.data(), &size, b.data(), 4096, 9);
        z.resize(size);
        packed.push_back(z);
    }
    uint8_t out[4096];
    for (auto _ : state)
        for (const auto& z : packed) {
            uLongf size = 4096;
            uncompress(out, &size, z.data(), uLong(z.size()));
            benchmark::DoNotOptimize(out);
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blocks.size() * 4096));
    state.SetLabel(kCorpusNames[state.range(0)]);
}

BENCHMARK(BM_CompressKestrel)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressZlib9)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeKestrel)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeZlib)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
