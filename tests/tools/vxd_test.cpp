// kestrel-vxd: files a loader reads as virtual devices, the routine where it
// is asked for, and one clear line for bad options.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/tools/le_reader.h"
#include "tests/tools/tool_run.h"
#include "tools/refroutine/routine.h"

namespace {

using testing_support::TempDir;
using tool_run::Bytes;
using tool_run::Tool;

std::vector<uint8_t> Make(const TempDir& dir, const std::vector<std::string>& args, const std::string& name = "d.386") {
    std::vector<std::string> a = args;
    a.push_back("-o");
    a.push_back(dir.path() + "/" + name);
    auto run = Tool("kestrel-vxd", a);
    EXPECT_EQ(0, run.exitCode) << run.errors;
    return Bytes(dir.path() + "/" + name);
}

std::vector<size_t> AlignedSignatures(const std::vector<uint8_t>& f) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 5 <= f.size(); i += 16)
        if (std::memcmp(&f[i], "\x60\xFC\x83\xF9\x04", 5) == 0) at.push_back(i);
    return at;
}

TEST(KestrelVxd, LoaderViewOfTheDemoDriver) {
    std::vector<uint8_t> f = Bytes(testing_support::BuildFile("demo/KESTRELV.103"));
    ASSERT_EQ(80351u, f.size());
    le_reader::Driver d = le_reader::Read(f);
    ASSERT_EQ("", d.error);
    EXPECT_EQ(0x40u, le_reader::U16(f, 0x18));
    EXPECT_EQ(1, d.major);
    EXPECT_EQ(3, d.minor);
    EXPECT_EQ("KESTRELV", d.ddbName);
    EXPECT_EQ(d.headerDeviceId, d.ddbDeviceId);
    EXPECT_EQ((std::vector<std::string>{"KESTRELV", "KESTRELV_DDB"}), d.residentNames);
    // Every byte of the file up to the non-resident names is in some page.
    EXPECT_EQ(d.pages, d.pageNumbers.size());
    uint32_t pagesInObjects = 0;
    for (const auto& o : d.objects) pagesInObjects += o.pageCount;
    EXPECT_EQ(d.pages, pagesInObjects);
    EXPECT_EQ(f.size(), d.dataPages + (d.pages - 1) * 4096 + d.lastPageBytes + le_reader::U32(f, d.newHeader + 0x8C));
    // The routine: one signature, 16-byte aligned, in an executable object.
    std::vector<size_t> sig = AlignedSignatures(f);
    ASSERT_EQ(1u, sig.size());
    EXPECT_EQ(0, std::memcmp(&f[sig[0]], refroutine::kImage, refroutine::kImageBytes));
    bool inCode = false;
    for (const auto& o : d.objects) {
        uint32_t start;
        if (le_reader::FileOffset(d, o, 0, &start) && sig[0] >= start && sig[0] < start + o.pageCount * 4096)
            inCode = (o.flags & 0x0004) != 0;
    }
    EXPECT_TRUE(inCode);
}

TEST(KestrelVxd, OptionsShapeTheFile) {
    TempDir dir;
    auto base = Make(dir, {"--file-version", "1.01"});
    EXPECT_EQ(base, Make(dir, {"--file-version", "1.01"}, "again.386")) << "output must be deterministic";

    struct Case {
        std::vector<std::string> args;
        unsigned major, minor;
        uint16_t headerId, ddbId;
    };
    const Case cases[] = {
        {{"--file-version", "1.00"}, 1, 0, 0x2E41, 0x2E41},
        {{"--file-version", "1.100"}, 1, 100, 0x2E41, 0x2E41},
        {{"--file-version", "0.00", "--device-id", "0x1234"}, 0, 0, 0x1234, 0x1234},
        {{"--file-version", "2.5", "--device-id", "77", "--ddb-device-id", "78"}, 2, 5, 77, 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        le_reader::Driver d = le_reader::Read(Make(dir, c.args));
        ASSERT_EQ("", d.error);
        EXPECT_EQ(c.major, d.major);
        EXPECT_EQ(c.minor, d.minor);
        EXPECT_EQ(c.headerId, d.headerDeviceId);
        EXPECT_EQ(c.ddbId, d.ddbDeviceId);
    }

    auto v100 = Make(dir, {"--file-version", "1.00", "--size", "20000"}, "a");
    auto v101 = Make(dir, {"--file-version", "1.01", "--size", "20000"}, "b");
    auto v103 = Make(dir, {"--file-version", "1.03", "--size", "20000"}, "c");
    EXPECT_EQ(20000u, v100.size());
    EXPECT_NE(v100, v101);
    EXPECT_NE(v101, v103);

    auto placed = Make(dir, {"--file-version", "1.00", "--size", "20000", "--routine-at", "12288", "--decoy", "5000",
                             "--decoy", "4096"});
    EXPECT_EQ((std::vector<size_t>{4096, 12288}), AlignedSignatures(placed));
    EXPECT_EQ(0, std::memcmp(&placed[5000], "\x60\xFC\x83\xF9\x04", 5));

    EXPECT_TRUE(AlignedSignatures(Make(dir, {"--file-version", "1.00", "--no-routine"})).empty());

    testing_support::WriteFile(dir.path() + "/other.bin", "\x60\xFC\x83\xF9\x04 other routine");
    auto other = Make(dir, {"--file-version", "1.00", "--routine-file", dir.path() + "/other.bin"});
    ASSERT_EQ(1u, AlignedSignatures(other).size());
    EXPECT_EQ(0, std::memcmp(&other[AlignedSignatures(other)[0]], "\x60\xFC\x83\xF9\x04 other routine", 19));
}

TEST(KestrelVxd, RefusesBadOptionsWithOneLine) {
    TempDir dir;
    const std::string out = dir.path() + "/x.386";
    struct Case {
        std::vector<std::string> args;
        int exitCode;  // 2: the command line is wrong; 1: the file cannot be made
        std::string says;  // standard error
    };
    const Case cases[] = {
        {{"-o", out}, 2, "kestrel-vxd: missing --file-version MAJOR.MINOR (see kestrel-vxd --help)\n"},
        {{"--file-version", "1.03"}, 2, "kestrel-vxd: missing -o FILE (see kestrel-vxd --help)\n"},
        {{"--file-version", "1", "-o", out}, 2, "kestrel-vxd: --file-version: bad value '1' (MAJOR.MINOR, e.g. 1.03) (see kestrel-vxd --help)\n"},
        {{"--file-version", "1.256", "-o", out}, 2, "kestrel-vxd: --file-version: bad value '256' (0 to 255) (see kestrel-vxd --help)\n"},
        {{"--file-version", "x.03", "-o", out}, 2, "kestrel-vxd: --file-version: bad value 'x' (0 to 255) (see kestrel-vxd --help)\n"},
        {{"--file-version", "1.03", "--device-id", "65536", "-o", out}, 2,
         "kestrel-vxd: --device-id: bad value '65536' (0 to 65535) (see kestrel-vxd --help)\n"},
        {{"--file-version", "1.03", "--no-routine", "--routine-at", "4096", "-o", out}, 2,
         "kestrel-vxd: --no-routine conflicts with --routine-at and --routine-file (see kestrel-vxd --help)\n"},
        {{"--file-version", "1.03", "--frobnicate", "-o", out}, 2, "kestrel-vxd: unknown option '--frobnicate' (see kestrel-vxd --help)\n"},
        {{"--file-version", "1.03", "-o"}, 2, "kestrel-vxd: -o: missing value (see kestrel-vxd --help)\n"},
        {{"--file-version", "1.03", "-o", out, "extra"}, 2, "kestrel-vxd: unexpected 'extra' (see kestrel-vxd --help)\n"},
        {{"--file-version", "1.03", "--size", "100", "-o", out}, 1,
         "kestrel-vxd: " + out + ": size 100 too small for a driver (at least 4659 bytes)\n"},
        {{"--file-version", "1.03", "--routine-at", "5001", "-o", out}, 1,
         "kestrel-vxd: " + out + ": routine offset 5001 not a multiple of 16\n"},
        {{"--file-version", "1.03", "--routine-at", "16", "-o", out}, 1,
         "kestrel-vxd: " + out + ": routine at 16 does not fit in the code pages (4608 to 8704)\n"},
        {{"--file-version", "1.03", "--decoy", "999999", "-o", out}, 1, "kestrel-vxd: " + out + ": decoy at 999999 outside the file\n"},
        {{"--file-version", "1.03", "--routine-file", dir.path() + "/none", "-o", out}, 1,
         "kestrel-vxd: " + dir.path() + "/none: cannot open: No such file or directory\n"},
        {{"--file-version", "1.03", "-o", dir.path() + "/no/such/dir/x.386"}, 1,
         "kestrel-vxd: " + dir.path() + "/no/such/dir/x.386: cannot write: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto run = Tool("kestrel-vxd", c.args);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(c.says, run.errors);
        EXPECT_FALSE(testing_support::FileExists(out));
    }
}

}  // namespace
