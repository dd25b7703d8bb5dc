// Chunks from the reference compressor, expanded by the routine that
// ExtractExpansionRoutine took from a kestrel-vxd driver, run in our 386
// interpreter the way the host enters it: DS = ES = the window, code over the
// RoutineArea only, a 32-bit far return frame on a 16-bit stack.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu.h"
#include "driver/extract.h"
#include "expand/window.h"
#include "payload/payload.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"
#include "tests/support/in_process.h"
#include "tests/tools/blocks.h"
#include "tools/codec/codec.h"

namespace {

// The routine area starts at 0x3200 and takes 0x410 bytes, which gives 0x3610. Below it lie the
// output at 0x1200 and the input at 0x2200, 0x1000 bytes each, so the output ends where the input
// begins and the input where the code begins.
const uint32_t kWindowBytes = 0x3610;
const uint32_t kWindowLinear = 0x100000, kStackLinear = 0x200000, kHostLinear = 0x300000;

// Holds the memory the routine sees and enters it anew with each Call. The window is mapped, not
// copied: what a test writes there after construction is what the next Call runs or reads, and
// what one call leaves stays for the next.
class Interpreter {
public:
    Interpreter() {
        // A limit is the last valid offset, so 0x40F admits 0x410 bytes. Code offset 0 is data
        // offset 0x3200: the same bytes have two addresses, and a call that is right for one
        // segment can leave the other.
        ldt_[0] = cpu::Descriptor::Make(kWindowLinear + 0x3200, 0x40F, 0xFB, true);  // 32-bit code
        ldt_[1] = cpu::Descriptor::Make(kWindowLinear, 0x360F, 0xF3, true);          // big data
        ldt_[2] = cpu::Descriptor::Make(kStackLinear, 0xFFFF, 0xF3, false);          // 16-bit stack
        ldt_[3] = cpu::Descriptor::Make(kHostLinear, 0xFFFF, 0xFB, false);           // the host's code
        c_.SetLdt(ldt_, 4);
        c_.Map(kWindowLinear, kWindowBytes, window, cpu::MAP_READ | cpu::MAP_WRITE);
        c_.Map(kStackLinear, sizeof stack_, stack_, cpu::MAP_READ | cpu::MAP_WRITE);
        c_.Map(kHostLinear, sizeof host_, host_, cpu::MAP_READ);
    }

    // One call, as the host makes it; the stop reason.
    cpu::Stop Call(uint32_t count) {
        // Index in the upper bits, then 4 for the LDT and 3 for the privilege level: index 1 gives
        // 0x0F, index 3 gives 0x1F.
        const uint16_t code = 0 << 3 | 7, data = 1 << 3 | 7, stack = 2 << 3 | 7, host = 3 << 3 | 7;
        EXPECT_TRUE(c_.LoadSegment(cpu::SS, stack));
        c_.reg[cpu::ESP] = 0xDEAD0000 | 0xFF00;  // the upper half is not the routine's
        EXPECT_TRUE(c_.LoadSegment(cpu::DS, data));
        EXPECT_TRUE(c_.LoadSegment(cpu::ES, data));
        c_.reg[cpu::ESI] = 0x2200;
        c_.reg[cpu::EDI] = 0x1200;
        c_.reg[cpu::ECX] = count;
        c_.SetReturnPoint(host, 0x1234);
        // The selector goes first because a far return pops the offset before it. The two pushes
        // take SP from 0xFF00 to 0xFEF8, and the return brings it back.
        c_.Push32(host);
        c_.Push32(0x1234);
        c_.eip = 0;  // the far jump's target offset
        EXPECT_TRUE(c_.LoadSegment(cpu::CS, code));
        // The bound ends a routine that never returns, so the test fails instead of hanging.
        cpu::Stop stop = c_.Run(20000000);
        // Only a completed return has to balance the stack; after a fault SP may stand anywhere.
        if (stop == cpu::Stop::Returned) {
            EXPECT_EQ(0xFF00u, c_.reg[cpu::ESP] & 0xFFFF) << "SP as at entry";
        }
        return stop;
    }
    const cpu::Fault& LastFault() const { return c_.LastFault(); }

    uint8_t window[kWindowBytes] = {};

private:
    cpu::Cpu c_;
    cpu::Descriptor ldt_[4];
    uint8_t stack_[0x10000] = {};
    uint8_t host_[0x10000] = {};
};

class RoundTrip : public testing_support::InProcessMachine {
protected:
    // A failed ASSERT here leaves only this helper, not the test that called it.
    void Install(const std::string& demo) {
        std::string bytes = testing_support::ReadFile(testing_support::BuildFile(demo));
        ASSERT_FALSE(bytes.empty());
        testing_support::WriteFile(Host("c/KESTRELV.386"), bytes);
        file_ = std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    // The driver's bytes as read, from which WithOnlyTheWorkArea cuts a routine that has not been
    // through ExtractExpansionRoutine.
    std::vector<uint8_t> file_;
};

TEST_F(RoundTrip, ChunksExpandInTheInterpreterAsNatively) {
    Install("demo/KESTRELV.103");
    Interpreter cpu;
    ASSERT_EQ(1, ExtractExpansionRoutine("C:\\KESTRELV.386", cpu.window + 0x3200));
    for (const auto& sample : sample_blocks::All()) {
        SCOPED_TRACE(sample.name);
        std::vector<uint8_t> chunk = codec::CompressBlock(sample.bytes.data());
        // A chunk may take at most 0x1000 bytes here; a longer one would run into the routine at
        // 0x3200.
        std::memcpy(cpu.window + 0x2200, chunk.data(), chunk.size());
        ASSERT_EQ(cpu::Stop::Returned, cpu.Call(uint32_t(chunk.size())))
            << cpu::FaultName(cpu.LastFault().kind) << " at " << std::hex << cpu.LastFault().eip;
        EXPECT_EQ(0, std::memcmp(cpu.window + 0x1200, sample.bytes.data(), 4096));
        uint8_t native[4096];
        std::string error;
        // The native decoder gets the same chunk, so a mismatch in one alone tells a routine or
        // interpreter error from a compressor error.
        ASSERT_TRUE(codec::DecodeChunk(chunk.data(), chunk.size(), native, &error)) << error;
        EXPECT_EQ(0, std::memcmp(native, sample.bytes.data(), 4096));
    }
}

TEST_F(RoundTrip, TheDemoPayloadExpandsToTheDemoDriver) {
    Install("demo/KESTRELV.101");
    Interpreter cpu;
    ASSERT_EQ(1, ExtractExpansionRoutine("C:\\KESTRELV.386", cpu.window + 0x3200));
    std::string driver = testing_support::ReadFile(testing_support::BuildFile("demo/KESTRELV.103"));
    std::string expanded;
    for (unsigned n = 2; n <= 21; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "payload/chunk%03u.bin", n);
        std::string block = testing_support::ReadFile(testing_support::BuildFile(name));
        ASSERT_GE(block.size(), 2u);
        // The first two bytes of the file are not part of the chunk, so neither the copy nor the
        // count includes them.
        std::memcpy(cpu.window + 0x2200, block.data() + 2, block.size() - 2);
        ASSERT_EQ(cpu::Stop::Returned, cpu.Call(uint32_t(block.size() - 2))) << n;
        expanded.append(reinterpret_cast<char*>(cpu.window + 0x1200), 4096);
    }
    // Every block expands to a full 4096 bytes: 20 of them make 81920, and the last 1569 are
    // beyond the driver's end.
    expanded.resize(80351);
    EXPECT_TRUE(expanded == driver);
}

// The routine as the file holds it, with only the work-area offset patched:
// its call leaves the code descriptor, and the CALL itself faults.
std::vector<uint8_t> WithOnlyTheWorkArea(const std::vector<uint8_t>& file, size_t* callSpot) {
    // The routine is sought by its first five bytes, at multiples of 16 only. The file must
    // contain it, with 1024 bytes from there on.
    size_t at = 0;
    while (at + 5 <= file.size() && std::memcmp(&file[at], "\x60\xFC\x83\xF9\x04", 5) != 0) at += 16;
    std::vector<uint8_t> r(file.begin() + long(at), file.begin() + long(at) + 1024);
    // Each marker becomes the little-endian dword 0x200, the work table's offset in the window.
    for (size_t i = 0; i + 4 <= r.size(); ++i)
        if (std::memcmp(&r[i], "\x01\xF3\xF3\xF3", 4) == 0) std::memcpy(&r[i], "\x00\x02\x00\x00", 4);
    // The CALL is known by its opcode and by the two bytes after its five. The search has no end
    // of its own, so the routine must hold this pair. The offset counts from the routine's start
    // and can thus be compared with EIP.
    for (*callSpot = 0; !(r[*callSpot] == 0xE8 && r[*callSpot + 5] == 0x0F && r[*callSpot + 6] == 0xC8); ++*callSpot) {
    }
    return r;
}

TEST_F(RoundTrip, UnadaptedCallFaults) {
    Install("demo/KESTRELV.103");
    Interpreter cpu;
    size_t callSpot;
    std::vector<uint8_t> r = WithOnlyTheWorkArea(file_, &callSpot);
    std::memcpy(cpu.window + 0x3200, r.data(), r.size());
    auto samples = sample_blocks::All();
    std::vector<uint8_t> chunk = codec::CompressBlock(samples[2].bytes.data());
    std::memcpy(cpu.window + 0x2200, chunk.data(), chunk.size());
    EXPECT_EQ(cpu::Stop::Faulted, cpu.Call(uint32_t(chunk.size())));
    EXPECT_EQ(cpu::FaultKind::GP, cpu.LastFault().kind);
    // EIP still points at the CALL, not at its target: the fault comes before control is
    // transferred.
    EXPECT_EQ(callSpot, cpu.LastFault().eip);
}

// The same through the host's own window, descriptors and far call.
TEST_F(RoundTrip, ThroughCallExpansionRoutine) {
    Install("demo/KESTRELV.100");
    ASSERT_EQ(1, ExtractExpansionRoutine("C:\\KESTRELV.386", RoutineArea));
    ASSERT_EQ(1, PrepareExpansionWindow());
    for (const auto& sample : sample_blocks::All()) {
        SCOPED_TRACE(sample.name);
        std::vector<uint8_t> chunk = codec::CompressBlock(sample.bytes.data());
        std::memcpy(InputArea, chunk.data(), chunk.size());
        // 0x2200 and 0x1200 are InputArea and OutputArea as offsets under the data selector.
        ASSERT_EQ(1, CallExpansionRoutine(codeSelector, dataSelector, 0x2200, 0x1200, win::DWORD(chunk.size())));
        EXPECT_EQ(0, std::memcmp(OutputArea, sample.bytes.data(), 4096));
    }
    // Without the call replacement, the routine's call leaves its code descriptor.
    size_t callSpot;
    std::vector<uint8_t> r = WithOnlyTheWorkArea(file_, &callSpot);
    std::memcpy(RoutineArea, r.data(), r.size());
    // The count matters little, since the input still holds the last sample's chunk and the call
    // is expected to fail.
    EXPECT_EQ(0, CallExpansionRoutine(codeSelector, dataSelector, 0x2200, 0x1200, 100));
    ReleaseExpansionWindow();
}

// The updater's own resources: the shipped header, and every chunk expanded
// by the installed driver's routine through the host gives the demo release.
TEST_F(RoundTrip, TheUpdatersPayloadExpandsToTheDemoRelease) {
    // Must come first: it fills the PayloadHeader and ChunkTable that the rest of the test reads.
    ASSERT_EQ(1, LoadPayload(host::ProgramInstance()));
    EXPECT_EQ(20, win::WORD(PayloadHeader.driverChunkCount));
    EXPECT_EQ(80351u, win::DWORD(PayloadHeader.driverLength));
    EXPECT_EQ(5, win::WORD(PayloadHeader.setupChunkCount));
    EXPECT_EQ(16656u, win::DWORD(PayloadHeader.setupLength));
    EXPECT_EQ(0x2023, win::WORD(PayloadHeader.fileDate));
    EXPECT_EQ(0x3800, win::WORD(PayloadHeader.fileTime));

    // The routine comes from the 101 driver, while the payload expands to the 103 one.
    Install("demo/KESTRELV.101");
    ASSERT_EQ(1, ExtractExpansionRoutine("C:\\KESTRELV.386", RoutineArea));
    ASSERT_EQ(1, PrepareExpansionWindow());
    std::string files[2];
    // Runs on across both files without a reset: the driver takes chunks 2 to 21, the setup
    // program 22 to 26.
    unsigned chunk = 2;
    const unsigned counts[2] = {win::WORD(PayloadHeader.driverChunkCount), win::WORD(PayloadHeader.setupChunkCount)};
    for (int f = 0; f < 2; ++f) {
        for (unsigned i = 0; i < counts[f]; ++i, ++chunk) {
            // 4096 is the room in InputArea; a result of 0 counts as a failed copy.
            win::DWORD n = CopyCountedBlock(InputArea, ChunkTable[chunk], 4096);
            ASSERT_NE(0u, n) << chunk;
            ASSERT_EQ(1, CallExpansionRoutine(codeSelector, dataSelector, 0x2200, 0x1200, n)) << chunk;
            files[f].append(reinterpret_cast<const char*>(OutputArea), 4096);
        }
    }
    ReleaseExpansionWindow();
    files[0].resize(win::DWORD(PayloadHeader.driverLength));
    // Five chunks give 20480 bytes, of which 16656 belong to the file, 272 of them from the last
    // chunk.
    files[1].resize(win::DWORD(PayloadHeader.setupLength));
    EXPECT_TRUE(files[0] == testing_support::ReadFile(testing_support::BuildFile("demo/KESTRELV.103")));
    EXPECT_TRUE(files[1] == testing_support::ReadFile(testing_support::BuildFile("demo/SETUP.EXE")));
}

}  // namespace
