/*
 * Checks the text formatting that follows the rules of the Windows wsprintf. FormatText writes
 * into a buffer of a given size, cuts the text if need be and returns its length. FormatFits
 * reports instead whether the whole text went in. The cases compare widths, precisions, argument
 * sizes and the behaviour at the end of the buffer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/globals.h"

#include <string>

#include "base/format.h"

namespace {

struct Case {
    const char* format;
    unsigned a, b;
    const char* expected;
};

TEST(FormatText, FormatsAsWsprintf) {
    const Case cases[] = {
        {"Windows version is %u.%2u, must be 3.1 or 3.11", 3, 10, "Windows version is 3.10, must be 3.1 or 3.11"},
        {"Windows version is %u.%2u, must be 3.1 or 3.11", 3, 5, "Windows version is 3. 5, must be 3.1 or 3.11"},
        {"Windows version is %u.%2u, must be 3.1 or 3.11", 3, 100, "Windows version is 3.100, must be 3.1 or 3.11"},
        {"Windows version is %u.%2u, must be 3.1 or 3.11", 4, 0, "Windows version is 4. 0, must be 3.1 or 3.11"},
        {"(%u.%2.2u)", 1, 2, "(1.02)"},
        {"(%u.%2.2u)", 1, 100, "(1.100)"},
        {"(%u.%2.2u)", 0, 0, "(0.00)"},
        {"%u", 70000, 0, "4464"},  // a 16-bit value
    };
    for (const Case& c : cases) {
        char buf[254];
        FormatText(buf, sizeof buf, c.format, c.a, c.b);
        EXPECT_STREQ(buf, c.expected) << c.format;
    }
}

// The l prefix makes the argument a full 32-bit value, unlike the plain %u above.
TEST(FormatText, HexIsEightUpperCaseDigits) {
    const struct {
        win::DWORD v;
        const char* expected;
    } cases[] = {{1, "(00000001)"}, {0xDEADBEEF, "(DEADBEEF)"}, {0xabc, "(00000ABC)"}, {0, "(00000000)"}};
    for (auto& c : cases) {
        char buf[32];
        FormatText(buf, sizeof buf, "(%8.8lX)", c.v);
        EXPECT_STREQ(buf, c.expected);
    }
}

TEST(FormatText, StringsAndCharacters) {
    char buf[260];
    FormatText(buf, sizeof buf, "%c:\\%s", 'A', "KESTRELV.386");
    EXPECT_STREQ(buf, "A:\\KESTRELV.386");
    FormatText(buf, sizeof buf, "Old %s saved as %s", "KESTRELV.386", "C:\\WINDOWS\\SYSTEM\\KESTRELV.001");
    EXPECT_STREQ(buf, "Old KESTRELV.386 saved as C:\\WINDOWS\\SYSTEM\\KESTRELV.001");
}

TEST(FormatText, NeverWritesPastTheBuffer) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    std::string longer(300, 'p');
    unsigned n = FormatText(buf, 10, "Old %s saved", longer.c_str());
    // The size of 10 includes the closing zero, so 9 characters remain: "Old " and five of the 300
    // letters. The result counts what was written, not what the full text would need.
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(std::string(buf), "Old ppppp");
    // buf[9] holds the closing zero, so buf[10] is the first byte outside the given size.
    EXPECT_EQ(buf[10], 'x');
    EXPECT_EQ(FormatFits(buf, 10, "%s", longer.c_str()), 0);
    // Nine digits and the closing zero fill the 10 bytes exactly, and a tenth digit no longer
    // fits.
    EXPECT_EQ(FormatFits(buf, 10, "%s", "123456789"), 1);
    EXPECT_EQ(FormatFits(buf, 10, "%s", "1234567890"), 0);
}

}  // namespace
