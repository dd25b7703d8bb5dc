// The integrity stamp of the built updater and the self-check of damaged copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "formats/bytes.h"
#include "formats/payload_format.h"
#include "tests/support/machine_dir.h"
#include "tests/support/process.h"
#include "tools/kestrel-stamp/stamp.h"

namespace {

using testing_support::BoxLine;
using testing_support::MakeDirs;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;

std::vector<uint8_t> Binary() {
    std::string raw = ReadFile(testing_support::UpdaterPath());
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

class SelfCheckTest : public ::testing::Test {
protected:
    void SetUp() override { MakeDirs(dir_.path() + "/m/c/WINDOWS/SYSTEM"); }
    // Runs a copy with these bytes; the transcript lines.
    std::vector<std::string> RunCopy(const std::vector<uint8_t>& bytes, int* code,
                                     const char* version = "3.10") {
        std::string copy = dir_.path() + "/copy-of-updater";
        std::remove(copy.c_str());
        testing_support::WriteFile(copy, std::string(bytes.begin(), bytes.end()));
        chmod(copy.c_str(), 0755);
        std::string t = dir_.path() + "/t";
        auto run = RunProgram(copy, {"--machine", dir_.path() + "/m", "--windows-version", version, "--ui", "script",
                                     "--script", "", "--transcript", t});
        *code = run.exitCode;
        std::vector<std::string> lines;
        std::string all = ReadFile(t), line;
        for (char c : all) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    TempDir dir_;
};

const char kRefused[] = "Self-check failed.  Please acquire a new copy of this program.";

TEST_F(SelfCheckTest, TheBuiltUpdaterChecksToZeroWithAStampAboveOne) {
    std::vector<uint8_t> bin = Binary();
    EXPECT_EQ(stamp::FileChecksum(bin), 0u);
    size_t record;
    std::string error;
    ASSERT_TRUE(stamp::FindStampRecord(bin, &record, &error)) << error;
    EXPECT_EQ((record + 2) % 4, 0u);
    EXPECT_GT(bytes::Get32(&bin[record + 2]), 1u);
}

TEST_F(SelfCheckTest, AFlippedBitRefusesBeforeTheVersionGate) {
    std::vector<uint8_t> bin = Binary();
    // A bit of the payload, which nothing reads before the check (a bit of
    // code or of relocated data could stop the program before it).
    size_t record;
    std::string error;
    ASSERT_TRUE(stamp::FindStampRecord(bin, &record, &error)) << error;
    ASSERT_GT(record, 4096u);
    bin[(record - 4096) & ~size_t(3)] ^= 0x10;
    int code;
    auto lines = RunCopy(bin, &code, "4.0");
    EXPECT_EQ(code, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], BoxLine("none", "Update failed", kRefused, 16, 1));
}

TEST_F(SelfCheckTest, StampRecordDecidesWhatANonZeroChecksumDoes) {
    std::vector<uint8_t> bin = Binary();
    size_t record;
    std::string error;
    ASSERT_TRUE(stamp::FindStampRecord(bin, &record, &error)) << error;
    const struct {
        const char* name;
        int count;       // the block's count, -1 as built
        int64_t stamp;   // -1 as built
        bool renamed;    // the resource is no longer number 99
        bool warns;
    } cases[] = {
        {"stamp 0", -1, 0, false, true},       {"stamp 1", -1, 1, false, true},
        {"stamp 2", -1, 2, false, false},      {"stamp 65536", -1, 65536, false, false},
        {"5 bytes", 5, 0, false, false},       {"7 bytes", 7, 0, false, false},
        {"no record", -1, 0, true, false},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> copy = bin;
        if (c.stamp >= 0) bytes::Put32(&copy[record + 2], uint32_t(c.stamp));
        if (c.count >= 0) bytes::Put16(&copy[record - 2], uint16_t(c.count));
        if (c.renamed) {
            // The name ordinal lies 18 bytes before the entry's data (then come
            // the data version, flags, language, version, characteristics).
            ASSERT_EQ(bytes::Get16(&copy[record - 2 - 18]), 99);
            bytes::Put16(&copy[record - 2 - 18], 97);
        }
        ASSERT_NE(stamp::FileChecksum(copy), 0u);
        int code;
        auto lines = RunCopy(copy, &code);
        ASSERT_GE(lines.size(), 2u) << c.name;
        if (c.warns) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "Self-check failed (%08X).  Please acquire a new copy of this program.",
                          unsigned(stamp::FileChecksum(copy)));
            EXPECT_EQ(lines[0], BoxLine("none", "Update failed", text, 16, 1)) << c.name;
            EXPECT_EQ(lines[1].compare(0, 18, "{\"event\":\"dialog\","), 0) << c.name;  // start-up goes on
            EXPECT_EQ(code, 0) << c.name;
        } else {
            EXPECT_EQ(lines[0], BoxLine("none", "Update failed", kRefused, 16, 1)) << c.name;
            EXPECT_EQ(lines.size(), 2u) << c.name;
            EXPECT_EQ(code, 1) << c.name;
        }
    }
}

}  // namespace
