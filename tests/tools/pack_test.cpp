// kestrel-pack and the payload the build ships.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "formats/bytes.h"
#include "formats/payload_format.h"
#include "tests/tools/tool_run.h"
#include "tools/codec/codec.h"

namespace {

namespace pf = payload_format;
using testing_support::BuildFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using tool_run::Bytes;
using tool_run::Tool;

// The payload of a block, checking its count.
std::vector<uint8_t> Counted(const std::vector<uint8_t>& block) {
    EXPECT_GE(block.size(), 2u);
    if (block.size() < 2) return {};
    EXPECT_EQ(block.size() - 2, bytes::Get16(block.data()));
    return std::vector<uint8_t>(block.begin() + 2, block.end());
}

std::string Chunk(const std::string& dir, unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "/chunk%03u.bin", number);
    return dir + name;
}

// One file expanded from its chunks with the native decoder.
std::vector<uint8_t> Expand(const std::string& dir, unsigned first, unsigned count, uint32_t length) {
    std::vector<uint8_t> file;
    for (unsigned i = 0; i < count; ++i) {
        std::vector<uint8_t> chunk = Counted(Bytes(Chunk(dir, first + i)));
        uint8_t out[4096];
        std::string error;
        EXPECT_TRUE(codec::DecodeChunk(chunk.data(), chunk.size(), out, &error)) << error;
        file.insert(file.end(), out, out + 4096);
    }
    file.resize(length);
    return file;
}

TEST(ShippedPayload, HeaderChunksAndDigestDecode) {
    const std::string dir = BuildFile("payload");
    std::vector<uint8_t> header = Counted(Bytes(dir + "/header.bin"));
    ASSERT_EQ(16u, header.size());
    EXPECT_EQ(20, bytes::Get16(&header[0]));
    EXPECT_EQ(80351u, bytes::Get32(&header[2]));
    EXPECT_EQ(5, bytes::Get16(&header[6]));
    EXPECT_EQ(16656u, bytes::Get32(&header[8]));
    EXPECT_EQ(0x2023, bytes::Get16(&header[12]));  // 3 January 1996
    EXPECT_EQ(0x3800, bytes::Get16(&header[14]));  // 07:00:00
    unsigned date = bytes::Get16(&header[12]), time = bytes::Get16(&header[14]);
    EXPECT_EQ(1996u, 1980 + (date >> 9));
    EXPECT_EQ(1u, (date >> 5) & 15);
    EXPECT_EQ(3u, date & 31);
    EXPECT_EQ(7u, time >> 11);
    EXPECT_EQ(0u, time & 0x7FF);

    std::vector<uint8_t> driver = Expand(dir, 2, 20, 80351), setup = Expand(dir, 22, 5, 16656);
    EXPECT_EQ(Bytes(BuildFile("demo/KESTRELV.103")), driver);
    EXPECT_EQ(Bytes(BuildFile("demo/SETUP.EXE")), setup);
    for (unsigned n = 2; n <= 26; ++n) {
        size_t size = Bytes(Chunk(dir, n)).size() - 2;
        EXPECT_LE(size, 4096u);
        if (n != 21 && n != 26) {  // the last chunks hold a partial block
            EXPECT_GE(size, 300u) << n;
            EXPECT_LE(size, 3500u) << n;
        }
    }

    std::vector<uint8_t> digest = Counted(Bytes(dir + "/digest.bin"));
    ASSERT_EQ(16u, digest.size());
    EXPECT_EQ(uint32_t(crc32(0, driver.data(), uInt(driver.size()))), bytes::Get32(&digest[0]));
    EXPECT_EQ(80351u, bytes::Get32(&digest[4]));
    EXPECT_EQ(uint32_t(crc32(0, setup.data(), uInt(setup.size()))), bytes::Get32(&digest[8]));
    EXPECT_EQ(16656u, bytes::Get32(&digest[12]));

    std::string rc = testing_support::ReadFile(dir + "/payload.rc");
    EXPECT_EQ(0u, rc.find("1 RCDATA \"" + dir + "/header.bin\"\n2 RCDATA \"" + dir + "/chunk002.bin\"\n"));
    EXPECT_NE(std::string::npos, rc.find("26 RCDATA \"" + dir + "/chunk026.bin\"\n98 RCDATA \"" + dir + "/digest.bin\"\n"));
    EXPECT_EQ(std::string::npos, rc.find("27 RCDATA"));
}

TEST(KestrelPack, OutsideChunksAreUsedByteForByte) {
    TempDir src, out;
    WriteFile(src.path() + "/driver.000", std::string(4096, 'd'));
    WriteFile(src.path() + "/driver.001", "tail of the driver");
    WriteFile(src.path() + "/setup.000", "setup");
    WriteFile(src.path() + "/lengths", "5000 1234abcd\n12 0badf00d\n");
    auto run = Tool("kestrel-pack", {"--date", "2000-02-29", "--time", "23:59:58", "-o", out.path(), src.path()});
    ASSERT_EQ(0, run.exitCode) << run.errors;
    std::vector<uint8_t> header = Counted(Bytes(out.path() + "/header.bin"));
    ASSERT_EQ(16u, header.size());
    EXPECT_EQ(2, bytes::Get16(&header[0]));
    EXPECT_EQ(5000u, bytes::Get32(&header[2]));
    EXPECT_EQ(1, bytes::Get16(&header[6]));
    EXPECT_EQ(12u, bytes::Get32(&header[8]));
    EXPECT_EQ((20 << 9) | (2 << 5) | 29, bytes::Get16(&header[12]));
    EXPECT_EQ((23 << 11) | (59 << 5) | 29, bytes::Get16(&header[14]));
    EXPECT_EQ(std::vector<uint8_t>(4096, 'd'), Counted(Bytes(Chunk(out.path(), 2))));
    EXPECT_EQ(std::string("tail of the driver"), testing_support::ReadFile(Chunk(out.path(), 3)).substr(2));
    EXPECT_EQ(std::string("setup"), testing_support::ReadFile(Chunk(out.path(), 4)).substr(2));
    std::string rc = testing_support::ReadFile(out.path() + "/payload.rc");
    EXPECT_NE(std::string::npos, rc.find("4 RCDATA"));
    EXPECT_NE(std::string::npos, rc.find("98 RCDATA"));

    // With the plain files beside the chunks: their lengths and a digest.
    WriteFile(src.path() + "/KESTRELV.386", std::string(5000, 'k'));
    WriteFile(src.path() + "/SETUP.EXE", std::string(12, 's'));
    std::remove((src.path() + "/lengths").c_str());
    run = Tool("kestrel-pack", {"-o", out.path(), src.path()});
    ASSERT_EQ(0, run.exitCode) << run.errors;
    std::vector<uint8_t> digest = Counted(Bytes(out.path() + "/digest.bin"));
    ASSERT_EQ(16u, digest.size());
    EXPECT_EQ(0xb349b0c8u, bytes::Get32(&digest[0]));  // CRC-32 of 5000 'k'
    EXPECT_EQ(std::vector<uint8_t>(4096, 'd'), Counted(Bytes(Chunk(out.path(), 2))));
}

// The file `lengths` beside outside chunks: each file's length and CRC-32
// make the digest; the lengths alone only with --no-digest, which says so.
TEST(KestrelPack, LengthsFileForms) {
    const char kNoDigest[] = "kestrel-pack: no digest (--no-digest): the updater will not check the files it expands\n";
    const char kMalformed[] = "lengths: expected each file's length and CRC-32, driver then setup program";
    struct Case {
        const char* name;
        const char* lengths;
        bool plainFiles;  // 5000 'k' and 12 's' beside the chunks
        std::vector<std::string> options;
        int exitCode;
        std::string says;                     // standard error, or a part of it when the run fails
        std::vector<uint32_t> digest;         // crc, length, crc, length; empty: none
    };
    const Case cases[] = {
        {"lengths and CRC-32s", "5000 1234abcd\n12 0badf00d\n", false, {}, 0, "", {0x1234abcd, 5000, 0x0badf00d, 12}},
        {"upper-case digits, one line", "5000 1234ABCD 12 0BADF00D", false, {}, 0, "", {0x1234abcd, 5000, 0x0badf00d, 12}},
        {"the lengths alone", "5000 12\n", false, {}, 1,
         "lengths: the lengths alone, no CRC-32 beside them (the updater could not tell a damaged chunk): give "
         "LENGTH CRC32 for each file, or --no-digest", {}},
        {"the lengths alone with --no-digest", "5000 12\n", false, {"--no-digest"}, 0, kNoDigest, {}},
        {"CRC-32s and --no-digest", "5000 1234abcd\n12 0badf00d\n", false, {"--no-digest"}, 0, kNoDigest, {}},
        {"a CRC-32 of seven digits", "5000 234abcd\n12 0badf00d\n", false, {}, 1, kMalformed, {}},
        {"a CRC-32 that is not hexadecimal", "5000 1234abcg\n12 0badf00d\n", false, {}, 1, kMalformed, {}},
        {"one CRC-32 missing", "5000 1234abcd\n12\n", false, {}, 1, kMalformed, {}},
        {"a length that is not a number", "50x0 1234abcd\n12 0badf00d\n", false, {}, 1, kMalformed, {}},
        {"nothing", "", false, {}, 1, kMalformed, {}},
        {"plain files beside, the same CRC-32s", "5000 b349b0c8\n12 b5290a6f\n", true, {}, 0, "",
         {0xb349b0c8, 5000, 0xb5290a6f, 12}},
        {"plain files beside, other CRC-32s", "5000 b349b0c8\n12 b5290a6e\n", true, {}, 1,
         "lengths: CRC-32 values differ from KESTRELV.386 and SETUP.EXE", {}},
        {"plain files beside, the lengths alone", "5000 12\n", true, {}, 0, "", {0xb349b0c8, 5000, 0xb5290a6f, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir src, out;
        WriteFile(src.path() + "/driver.000", std::string(4096, 'd'));
        WriteFile(src.path() + "/driver.001", "tail");
        WriteFile(src.path() + "/setup.000", "setup");
        WriteFile(src.path() + "/lengths", c.lengths);
        if (c.plainFiles) {
            WriteFile(src.path() + "/KESTRELV.386", std::string(5000, 'k'));
            WriteFile(src.path() + "/SETUP.EXE", std::string(12, 's'));
        }
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", out.path() + "/payload", src.path()});
        auto run = Tool("kestrel-pack", args);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.errors;
        if (c.exitCode == 0) {
            EXPECT_EQ(c.says, run.errors);
        } else {
            EXPECT_EQ(1, tool_run::Lines(run.errors)) << run.errors;
            EXPECT_NE(std::string::npos, run.errors.find(c.says)) << run.errors;
        }
        std::string rc = testing_support::ReadFile(out.path() + "/payload/payload.rc");
        EXPECT_EQ(c.exitCode == 0, !rc.empty());
        EXPECT_EQ(!c.digest.empty(), rc.find("98 RCDATA") != std::string::npos) << rc;
        EXPECT_EQ(!c.digest.empty(), testing_support::FileExists(out.path() + "/payload/digest.bin"));
        if (c.digest.empty()) continue;
        std::vector<uint8_t> digest = Counted(Bytes(out.path() + "/payload/digest.bin"));
        ASSERT_EQ(16u, digest.size());
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(c.digest[i], bytes::Get32(&digest[4 * i])) << i;
    }
}

TEST(KestrelPack, RefusesBadInputWithOneLine) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // name, contents
        std::vector<std::string> options;
        const char* says;
    };
    const std::string big(4097, 'x');
    const Case cases[] = {
        {"nothing", {}, {}, "KESTRELV.386: missing"},
        {"no setup program", {{"KESTRELV.386", "driver"}}, {}, "SETUP.EXE: missing"},
        {"empty driver", {{"KESTRELV.386", ""}, {"SETUP.EXE", "s"}}, {}, "KESTRELV.386: empty"},
        {"too many chunks", {{"KESTRELV.386", std::string(4096 * 48, 'a')}, {"SETUP.EXE", std::string(4096 * 2 + 1, 'b')}},
         {}, "51 chunks in all, more than 50"},
        {"chunk over 4096", {{"driver.000", big}, {"setup.000", "s"}, {"lengths", "100 1"}}, {}, "driver.000: chunk of 4097 bytes, over 4096"},
        {"empty chunk", {{"driver.000", ""}, {"setup.000", "s"}, {"lengths", "100 1"}}, {}, "driver.000: empty chunk"},
        {"chunk count against length", {{"driver.000", "a"}, {"setup.000", "s"}, {"lengths", "4097 00000000 1 00000000"}}, {},
         "1 chunks for a length of 4097 bytes, which needs 2"},
        {"a gap in the chunks", {{"driver.000", "a"}, {"driver.002", "c"}, {"setup.000", "s"}, {"lengths", "1 1"}}, {},
         "driver.002: chunk after the missing driver.001"},
        {"no setup chunks", {{"driver.000", "a"}, {"lengths", "1 1"}}, {}, "setup.000: missing"},
        {"no lengths", {{"driver.000", "a"}, {"setup.000", "s"}}, {}, "lengths: missing"},
        {"bad lengths", {{"driver.000", "a"}, {"setup.000", "s"}, {"lengths", "12 x"}}, {}, "expected each file's length and CRC-32"},
        {"lengths against files",
         {{"driver.000", "a"}, {"setup.000", "s"}, {"lengths", "2 1"}, {"KESTRELV.386", "a"}, {"SETUP.EXE", "s"}},
         {}, "lengths differ"},
        {"bad date", {{"KESTRELV.386", "d"}, {"SETUP.EXE", "s"}}, {"--date", "1996-1-3"}, "--date: bad date '1996-1-3'"},
        {"no such day", {{"KESTRELV.386", "d"}, {"SETUP.EXE", "s"}}, {"--date", "1995-02-29"}, "no such day"},
        {"year before DOS", {{"KESTRELV.386", "d"}, {"SETUP.EXE", "s"}}, {"--date", "1979-12-31"}, "outside 1980 to 2107"},
        {"bad time", {{"KESTRELV.386", "d"}, {"SETUP.EXE", "s"}}, {"--time", "7:00:00"}, "--time: bad time '7:00:00'"},
        {"no such time", {{"KESTRELV.386", "d"}, {"SETUP.EXE", "s"}}, {"--time", "24:00:00"}, "no such time"},
        {"odd seconds", {{"KESTRELV.386", "d"}, {"SETUP.EXE", "s"}}, {"--time", "07:00:01"}, "odd seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir src, out;
        for (const auto& f : c.files) WriteFile(src.path() + "/" + f.first, f.second);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", out.path() + "/payload", src.path()});
        auto run = Tool("kestrel-pack", args);
        // A bad date or time is the command line's fault; the rest, the files'.
        EXPECT_EQ(c.options.empty() ? 1 : 2, run.exitCode);
        EXPECT_EQ(1, tool_run::Lines(run.errors)) << run.errors;
        EXPECT_NE(std::string::npos, run.errors.find(c.says)) << run.errors;
        EXPECT_FALSE(testing_support::FileExists(out.path() + "/payload/payload.rc"));
    }
}

TEST(KestrelPack, UsageErrorsExitWithTwo) {
    TempDir src, out;
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"-o", out.path()}, "kestrel-pack: missing SRCDIR (see kestrel-pack --help)\n"},
        {{src.path()}, "kestrel-pack: missing -o OUTDIR (see kestrel-pack --help)\n"},
        {{"-o", out.path(), src.path(), "again"}, "kestrel-pack: more than one SRCDIR: 'again' (see kestrel-pack --help)\n"},
        {{"--digest", "-o", out.path(), src.path()}, "kestrel-pack: unknown option '--digest' (see kestrel-pack --help)\n"},
        {{src.path(), "-o"}, "kestrel-pack: -o: missing value (see kestrel-pack --help)\n"},
    };
    for (const auto& c : cases) {
        auto run = Tool("kestrel-pack", c.args);
        EXPECT_EQ(2, run.exitCode) << c.says;
        EXPECT_EQ(c.says, run.errors);
        EXPECT_TRUE(testing_support::ListDir(out.path()).empty());
    }
    auto help = Tool("kestrel-pack", {"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(0u, help.errors.size());
}

}  // namespace
