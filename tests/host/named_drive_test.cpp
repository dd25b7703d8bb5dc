// Drives named by --drive: the letter in either case, PATH:N a partition of
// the image PATH only when PATH:N itself is nothing and PATH is a file.
#include <gtest/gtest.h>

#include "platform/host/machine/named_drive.h"
#include "tests/support/machine_dir.h"

namespace {

TEST(NamedDrive, PathOrPartitionOfAnImage) {
    testing_support::TempDir tmp;
    const std::string d = tmp.path();
    testing_support::WriteFile(d + "/disk.img", "");
    testing_support::WriteFile(d + "/odd.img:3", "");  // a file whose own name ends in :3
    testing_support::MakeDirs(d + "/folder");
    const struct {
        std::string text;
        char letter;
        std::string path;
        unsigned partition;
    } cases[] = {
        {"C=" + d + "/folder", 'C', d + "/folder", 0},
        {"a=" + d + "/disk.img", 'A', d + "/disk.img", 0},
        {"D=" + d + "/disk.img:2", 'D', d + "/disk.img", 2},
        {"D=" + d + "/disk.img:12", 'D', d + "/disk.img", 12},
        {"E=" + d + "/odd.img:3", 'E', d + "/odd.img:3", 0},
        {"F=" + d + "/folder:1", 'F', d + "/folder:1", 0},      // a folder has no partitions
        {"G=" + d + "/none.img:2", 'G', d + "/none.img:2", 0},  // left for the machine to refuse
        {"H=" + d + "/disk.img:0", 'H', d + "/disk.img:0", 0},
        {"H=" + d + "/disk.img:02", 'H', d + "/disk.img:02", 0},
        {"H=" + d + "/disk.img:1234", 'H', d + "/disk.img:1234", 0},
        {"H=" + d + "/disk.img:", 'H', d + "/disk.img:", 0},
    };
    for (const auto& c : cases) {
        host::NamedDrive named;
        std::string error;
        ASSERT_TRUE(host::ParseNamedDrive(c.text, &named, &error)) << c.text << ": " << error;
        EXPECT_EQ(named.letter, c.letter) << c.text;
        EXPECT_EQ(named.path, c.path) << c.text;
        EXPECT_EQ(named.partition, c.partition) << c.text;
        EXPECT_EQ(named.label, "") << c.text;
    }
    for (const char* text : {"", "C", "C=", "1=/x", "CD=/x", "C:/x", "=/x"}) {
        host::NamedDrive named;
        std::string error;
        EXPECT_FALSE(host::ParseNamedDrive(text, &named, &error)) << text;
        EXPECT_EQ(error, std::string("bad value '") + text + "' (LETTER=PATH or LETTER=IMAGE:N)");
    }
}

}  // namespace
