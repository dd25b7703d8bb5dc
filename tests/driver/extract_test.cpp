// Finding and adapting the expansion routine in a driver file.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/extract.h"
#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "tests/seams/faults.h"
#include "tests/support/in_process.h"

namespace {

using namespace win;
typedef std::vector<uint8_t> Bytes;

const Bytes kSig = {0x60, 0xFC, 0x83, 0xF9, 0x04};
const Bytes kCall = {0xE8, 0x11, 0x22, 0x33, 0x44, 0x0F, 0xC8};
const Bytes kSwap = {0x86, 0xC4, 0xC1, 0xC0, 0x10, 0x86, 0xC4};

void Put(Bytes& b, size_t at, const Bytes& what) {
    if (b.size() < at + what.size()) b.resize(at + what.size(), 0x90);
    std::memcpy(&b[at], what.data(), what.size());
}

// A routine of 1,024 bytes: signature, call spot at 0x20, POPAD; RET at 0x40,
// a placeholder at 0x50.
Bytes Routine() {
    Bytes r(1024, 0x90);
    Put(r, 0, kSig);
    Put(r, 0x20, kCall);
    Put(r, 0x40, {0x61, 0xC3});
    Put(r, 0x50, {0x01, 0xF3, 0xF3, 0xF3});
    return r;
}

// The routine with bytes written over at offsets: what an adapted routine
// must read.
struct Edit {
    size_t at;
    Bytes bytes;
};
Bytes Edited(Bytes r, const std::vector<Edit>& edits) {
    for (const Edit& e : edits) Put(r, e.at, e.bytes);
    return r;
}
const Bytes kTableOffset = {0x00, 0x02, 0x00, 0x00};
// Routine()'s three spots adapted: the call at 0x20 a byte swap, the RET at
// 0x41 a RETF, the placeholder at 0x50 the WorkTable's offset.
const std::vector<Edit> kRoutineSpots = {{0x20, kSwap}, {0x41, {0xCB}}, {0x50, kTableOffset}};

// Filler without a signature.
Bytes Filler(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

class Extract : public testing_support::InProcessMachine {
protected:
    // Writes the driver, extracts into a marked area; gives the result.
    BOOL Run(const Bytes& file) {
        testing_support::WriteFile(Host("c/KESTRELV.386"), std::string(file.begin(), file.end()));
        std::memset(area_, 0xAA, sizeof area_);
        seams::ClearFaults();
        return ExtractExpansionRoutine("C:\\KESTRELV.386", area_);
    }
    unsigned Closes() {
        unsigned n = 0;
        for (unsigned i = 0; i < seams::PlatformCalls(); ++i) n += seams::PlatformCallName(i) == "_lclose";
        return n;
    }
    Bytes Area() const { return Bytes(area_, area_ + 1024); }

    BYTE area_[1040];
};

TEST_F(Extract, FindsTheRoutineAndAdaptsIt) {
    struct Case {
        const char* name;
        Bytes file;
        BOOL result;
        Bytes routine;  // expected first 1,024 bytes when found
    };
    Bytes r = Routine();

    Bytes returnBefore = r;  // a POPAD; RET before the call spot stays
    Put(returnBefore, 0x10, {0x61, 0xC3});
    Bytes noPlaceholder = r;
    Put(noPlaceholder, 0x50, {0x90, 0x90, 0x90, 0x90});
    Bytes run = r;  // 01 F3 F3 F3 F3 F3 F3
    Put(run, 0x50, {0x01, 0xF3, 0xF3, 0xF3, 0xF3, 0xF3, 0xF3});
    Bytes twoPlaceholders = r;
    Put(twoPlaceholders, 0x3FC, {0x01, 0xF3, 0xF3, 0xF3});  // the last offset visited is 1,020
    Bytes callAtEnd = r;  // a call spot whose C8 is the 1,024th byte, the return after it out of reach
    Put(callAtEnd, 0x20, Bytes(7, 0x90));
    Put(callAtEnd, 1017, kCall);
    Bytes callPastEnd = r;  // C8 would be the 1,025th byte
    Put(callPastEnd, 0x20, Bytes(7, 0x90));
    Put(callPastEnd, 1018, {0xE8, 1, 2, 3, 4, 0x0F});
    Bytes returnAtEnd = r;  // C3 is the 1,024th byte
    Put(returnAtEnd, 0x40, {0x90, 0x90});
    Put(returnAtEnd, 1022, {0x61, 0xC3});
    Bytes returnPastEnd = r;  // C3 would be the 1,025th byte
    Put(returnPastEnd, 0x40, {0x90, 0x90});
    Put(returnPastEnd, 1023, {0x61});
    Bytes noCall = r;
    Put(noCall, 0x20, Bytes(7, 0x90));
    Bytes noReturn = r;
    Put(noReturn, 0x40, {0x90, 0x90});
    Bytes returnInsideCall = r;  // only a 61 C3 inside the replaced bytes: none after them
    Put(returnInsideCall, 0x40, {0x90, 0x90});
    Put(returnInsideCall, 0x20, {0xE8, 0x61, 0xC3, 0x00, 0x00, 0x0F, 0xC8});

    auto at = [](size_t position, const Bytes& routine, size_t total) {
        Bytes f = Filler(position);
        Put(f, position, routine);
        if (f.size() < total) {
            Bytes tail = Filler(total - f.size());
            f.insert(f.end(), tail.begin(), tail.end());
        }
        return f;
    };
    Bytes twoSignatures = at(0, noCall, 0);  // the first fails: the second is never tried
    Put(twoSignatures, 2048, r);
    Bytes twoGood = at(32, r, 0);
    Bytes second = r;
    Put(second, 0x60, {0xEE});
    Put(twoGood, 2048, second);
    Bytes offGrid = at(1032, r, 3000);  // 8 past a multiple of 16
    Bytes atEnd = at(3072, r, 0);
    Bytes shortOfEnd(atEnd.begin(), atEnd.end() - 1);

    const Case cases[] = {
        {"empty file", {}, 0, {}},
        {"at the start", at(0, r, 4096), 1, Edited(r, kRoutineSpots)},
        {"in the third block", at(2048 + 160, r, 5000), 1, Edited(r, kRoutineSpots)},
        {"exactly 1,024 bytes before the end", at(3072, r, 0), 1, Edited(r, kRoutineSpots)},
        {"1,023 bytes before the end", shortOfEnd, 0, {}},
        {"in a short last block", at(1040, Bytes(r.begin(), r.begin() + 400), 0), 0, {}},
        {"off the 16-byte grid", offGrid, 0, {}},
        {"two signatures, the first bad", twoSignatures, 0, {}},
        {"two signatures, the first good", twoGood, 1, Edited(r, kRoutineSpots)},
        {"POPAD; RET before the call spot", at(0, returnBefore, 0), 1, Edited(returnBefore, kRoutineSpots)},
        {"call spot ending at byte 1,024", at(0, callAtEnd, 1100), 0, {}},
        {"call spot ending at byte 1,025", at(0, callPastEnd, 1100), 0, {}},
        {"near return ending at byte 1,024", at(0, returnAtEnd, 1100), 1,
         Edited(returnAtEnd, {{0x20, kSwap}, {1023, {0xCB}}, {0x50, kTableOffset}})},
        {"near return ending at byte 1,025", at(0, returnPastEnd, 1100), 0, {}},
        {"no call spot", at(0, noCall, 0), 0, {}},
        {"no near return", at(0, noReturn, 0), 0, {}},
        {"a 61 C3 only inside the replaced call", at(0, returnInsideCall, 0), 0, {}},
        {"no placeholder", at(0, noPlaceholder, 0), 1, Edited(noPlaceholder, {{0x20, kSwap}, {0x41, {0xCB}}})},
        {"placeholder at offset 1,020", at(0, twoPlaceholders, 0), 1,
         Edited(twoPlaceholders, {{0x20, kSwap}, {0x41, {0xCB}}, {0x50, kTableOffset}, {0x3FC, kTableOffset}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, Run(c.file));
        EXPECT_EQ(1u, Closes()) << "the file is closed exactly once";
        EXPECT_EQ(0, host::OpenFileCount());
        if (c.result) {
            EXPECT_EQ(c.routine, Area());
        }
        for (size_t i = 1024; i < 1040; ++i) ASSERT_EQ(0xAA, area_[i]) << "the last 16 bytes are not written";
    }
}

TEST_F(Extract, AdaptationsAsTheyLandOnTheBytes) {
    Bytes r = Routine();
    Put(r, 0x10, {0x61, 0xC3});
    Put(r, 0x50, {0x01, 0xF3, 0xF3, 0xF3, 0xF3, 0xF3, 0xF3});
    ASSERT_EQ(1, Run(r));
    Bytes a = Area();
    EXPECT_EQ(Bytes({0x61, 0xC3}), Bytes(&a[0x10], &a[0x12])) << "a return before the call spot stays";
    EXPECT_EQ(kSwap, Bytes(&a[0x20], &a[0x27]));
    EXPECT_EQ(Bytes({0x61, 0xCB}), Bytes(&a[0x40], &a[0x42]));
    EXPECT_EQ(Bytes({0x00, 0x02, 0x00, 0x00, 0xF3, 0xF3, 0xF3}), Bytes(&a[0x50], &a[0x57]));
}

TEST_F(Extract, FailuresCloseTheFileOnce) {
    Bytes file = Filler(1024);
    Put(file, 1024, Routine());
    struct Case {
        const char* operation;
        unsigned n;
    } cases[] = {
        {"OpenFile", 1}, {"_lread", 1}, {"_lread", 2}, {"_llseek", 1}, {"_lread", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.n));
        testing_support::WriteFile(Host("c/KESTRELV.386"), std::string(file.begin(), file.end()));
        seams::ClearFaults();
        seams::InjectFault(c.operation, c.n, seams::FaultMode::Once);
        EXPECT_EQ(0, ExtractExpansionRoutine("C:\\KESTRELV.386", area_));
        EXPECT_EQ(std::string(c.operation) == "OpenFile" ? 0u : 1u, Closes());
        EXPECT_EQ(0, host::OpenFileCount());
    }
    seams::ClearFaults();
    EXPECT_EQ(0, ExtractExpansionRoutine("C:\\NONE.386", area_));
    EXPECT_EQ(1, ExtractExpansionRoutine("C:\\KESTRELV.386", area_));
}

TEST_F(Extract, DemoDriversGiveTheReferenceRoutine) {
    for (const char* name : {"demo/KESTRELV.100", "demo/KESTRELV.101", "demo/KESTRELV.103"}) {
        SCOPED_TRACE(name);
        std::string bytes = testing_support::ReadFile(testing_support::BuildFile(name));
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(1, Run(Bytes(bytes.begin(), bytes.end())));
        EXPECT_EQ(0, std::memcmp(area_, "\x60\xFC\x83\xF9\x04", 5));
    }
}

}  // namespace
