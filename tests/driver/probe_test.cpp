// The installed-version probe: the button's text and state read back from the
// dialog, over drivers built here byte by byte from the published MZ, LE and
// DDB layouts, and over the demo drivers kestrel-vxd makes.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/probe.h"
#include "formats/resource_ids.h"
#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "tests/seams/dialogs.h"
#include "tests/seams/faults.h"
#include "tests/support/in_process.h"

namespace {

using namespace win;
typedef std::vector<uint8_t> Bytes;

void Put16(Bytes& b, size_t at, unsigned v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A minimal driver: MZ header (e_lfarlc at 0x18, e_lfanew at 0x3C), the LE
// header at 0x100 (entry table offset at 0x5C, data pages at 0x80, device ID at
// 0xC0), the entry table at 0x300 (one 32-bit bundle: count, type 3,
// object, flags, offset), data pages at 0x800, the DDB at 0x40 in them (device
// number at 6, major and minor version at 8 and 9).
struct Shape {
    unsigned relocations = 0x40;
    const char* le = "LE";
    uint16_t headerId = 0x2E41, ddbId = 0x2E41;
    uint8_t major = 1, minor = 3;
    size_t size = 0x900;
    uint32_t newHeader = 0x100;
    uint32_t leAt = 0;  // where the LE header lies; 0: at newHeader
};

Bytes Driver(const Shape& s) {
    Bytes f(s.size > 0xA00 ? s.size : 0xA00, 0);
    f[0] = 'M';
    f[1] = 'Z';
    Put16(f, 0x18, s.relocations);
    Put32(f, 0x3C, s.newHeader);
    size_t le = s.leAt ? s.leAt : s.newHeader;
    if (le + 0xC4 <= f.size()) {
        f[le] = uint8_t(s.le[0]);
        f[le + 1] = uint8_t(s.le[1]);
        Put32(f, le + 0x5C, uint32_t(0x300 - s.newHeader));  // the entry table at 0x300, unsigned sum
        Put32(f, le + 0x80, 0x800);
        Put16(f, le + 0xC0, s.headerId);
    }
    size_t entry = 0x300;
    f[entry] = 1;
    f[entry + 1] = 3;
    Put16(f, entry + 2, 1);
    f[entry + 4] = 3;
    Put32(f, entry + 5, 0x40);
    size_t ddb = 0x800 + 0x40;
    Put16(f, ddb + 6, s.ddbId);
    f[ddb + 8] = s.major;
    f[ddb + 9] = s.minor;
    std::memcpy(&f[ddb + 0x0C], "KESTRELV", 8);
    f.resize(s.size);
    return f;
}

class Probe : public testing_support::InProcessDialog {
protected:
    void Install(const Bytes& file) {
        testing_support::WriteFile(Host("c/WINDOWS/SYSTEM/KESTRELV.386"), std::string(file.begin(), file.end()));
    }
    std::string Text() {
        char text[128];
        GetDlgItemText(dialog_, IDC_UPDATE_INSTALLED, text, sizeof text);
        return text;
    }
    bool Enabled() { return seams::IsWindowEnabled(GetDlgItem(dialog_, IDC_UPDATE_INSTALLED)); }
    unsigned Closes() {
        unsigned n = 0;
        for (unsigned i = 0; i < seams::PlatformCalls(); ++i) n += seams::PlatformCallName(i) == "_lclose";
        return n;
    }

};

const char kTemplateText[] = "Update &Installed Version (0.00)";

TEST_F(Probe, ShowsTheVersionOrLeavesTheButtonAlone) {
    struct Case {
        const char* name;
        bool install;
        Shape shape;
        const char* text;  // null: the template's, disabled
    };
    auto shape = [](auto change) {
        Shape s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"no driver", false, {}, nullptr},
        {"shorter than the MZ header", true, shape([](Shape& s) { s.size = 63; }), nullptr},
        {"relocation offset 0x3F", true, shape([](Shape& s) { s.relocations = 0x3F; }), nullptr},
        {"relocation offset 0x40", true, shape([](Shape& s) { s.relocations = 0x40; }), "Update &Installed Version (1.03)"},
        {"relocation offset 0xFFFF", true, shape([](Shape& s) { s.relocations = 0xFFFF; }), "Update &Installed Version (1.03)"},
        {"NE, not LE", true, shape([](Shape& s) { s.le = "NE"; }), nullptr},
        {"LE header 255 bytes before the end", true, shape([](Shape& s) { s.newHeader = 0xA00 - 255; s.size = 0xA00; }), nullptr},
        {"LE header 256 bytes before the end", true, shape([](Shape& s) { s.newHeader = 0xA00 - 256; s.size = 0xA00; }),
         "Update &Installed Version (1.03)"},
        // DOS moves to 0xFFFFFFFF and reads nothing there; the LE header
        // right after the MZ header must not be read in its place.
        {"new header at 0xFFFFFFFF, an LE header at 64", true,
         shape([](Shape& s) { s.newHeader = 0xFFFFFFFF; s.leAt = 64; }), nullptr},
        {"new header at 0x80000000", true, shape([](Shape& s) { s.newHeader = 0x80000000; s.leAt = 64; }), nullptr},
        {"DDB cut short", true, shape([](Shape& s) { s.size = 0x840 + 49; }), nullptr},
        {"device IDs differ", true, shape([](Shape& s) { s.ddbId = 0x2E42; }), nullptr},
        {"version 1.02", true, shape([](Shape& s) { s.minor = 2; }), "Update &Installed Version (1.02)"},
        {"version 1.10", true, shape([](Shape& s) { s.minor = 10; }), "Update &Installed Version (1.10)"},
        {"version 1.100", true, shape([](Shape& s) { s.minor = 100; }), "Update &Installed Version (1.100)"},
        {"version 0.00", true, shape([](Shape& s) { s.major = 0; s.minor = 0; }), "Update &Installed Version (0.00)"},
        {"version 255.255", true, shape([](Shape& s) { s.major = 255; s.minor = 255; }), "Update &Installed Version (255.255)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDlgItemText(dialog_, IDC_UPDATE_INSTALLED, kTemplateText);
        EnableWindow(GetDlgItem(dialog_, IDC_UPDATE_INSTALLED), FALSE);
        std::remove(Host("c/WINDOWS/SYSTEM/KESTRELV.386").c_str());
        if (c.install) Install(Driver(c.shape));
        seams::ClearFaults();
        ProbeInstalledVersion("C:\\WINDOWS\\SYSTEM", dialog_, IDC_UPDATE_INSTALLED);
        EXPECT_EQ(c.text ? c.text : kTemplateText, Text());
        EXPECT_EQ(c.text != nullptr, Enabled());
        EXPECT_EQ(c.install ? 1u : 0u, Closes()) << "the file is closed exactly once";
        EXPECT_EQ(0, host::OpenFileCount());
    }
}

TEST_F(Probe, ReadsTheDemoDrivers) {
    for (auto c : {std::make_pair("demo/KESTRELV.100", "(1.00)"), std::make_pair("demo/KESTRELV.101", "(1.01)"),
                   std::make_pair("demo/KESTRELV.103", "(1.03)")}) {
        SCOPED_TRACE(c.first);
        std::string bytes = testing_support::ReadFile(testing_support::BuildFile(c.first));
        ASSERT_FALSE(bytes.empty());
        Install(Bytes(bytes.begin(), bytes.end()));
        SetDlgItemText(dialog_, IDC_UPDATE_INSTALLED, kTemplateText);
        ProbeInstalledVersion("C:\\WINDOWS\\SYSTEM", dialog_, IDC_UPDATE_INSTALLED);
        EXPECT_EQ(std::string("Update &Installed Version ") + c.second, Text());
        EXPECT_TRUE(Enabled());
    }
}

TEST_F(Probe, ButtonTextsAndPaths) {
    Install(Driver(Shape()));
    struct Case {
        std::string before, after;
    } cases[] = {
        {"Version", "Version (1.03)"},             // no space: one is added
        {"Version ", "Version (1.03)"},
        {"A B C", "A B (1.03)"},                   // after the last space
        {"", " (1.03)"},
        {std::string(72, 'x') + " (0.00)", std::string(72, 'x') + " (1.03)"},  // 79 characters
        {std::string(74, 'x') + " (0.00)", std::string(74, 'x') + " (1.0"},   // cut at 79 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        SetDlgItemText(dialog_, IDC_UPDATE_INSTALLED, c.before.c_str());
        ProbeInstalledVersion("C:\\WINDOWS\\SYSTEM", dialog_, IDC_UPDATE_INSTALLED);
        EXPECT_EQ(c.after, Text());
    }

    // A directory whose path would not fit in 260 bytes: nothing happens.
    SetDlgItemText(dialog_, IDC_UPDATE_INSTALLED, kTemplateText);
    EnableWindow(GetDlgItem(dialog_, IDC_UPDATE_INSTALLED), FALSE);
    std::string longDir = "C:\\" + std::string(250, 'D');
    ProbeInstalledVersion(longDir.c_str(), dialog_, IDC_UPDATE_INSTALLED);
    EXPECT_EQ(kTemplateText, Text());
    EXPECT_FALSE(Enabled());
}

TEST_F(Probe, ReadFailuresCloseTheFileOnce) {
    Install(Driver(Shape()));
    for (const char* op : {"_llseek", "_lread"}) {
        for (unsigned n = 1; n <= 4; ++n) {
            SCOPED_TRACE(std::string(op) + " " + std::to_string(n));
            SetDlgItemText(dialog_, IDC_UPDATE_INSTALLED, kTemplateText);
            EnableWindow(GetDlgItem(dialog_, IDC_UPDATE_INSTALLED), FALSE);
            seams::ClearFaults();
            seams::InjectFault(op, n, seams::FaultMode::Once);
            ProbeInstalledVersion("C:\\WINDOWS\\SYSTEM", dialog_, IDC_UPDATE_INSTALLED);
            EXPECT_EQ(kTemplateText, Text());
            EXPECT_FALSE(Enabled());
            EXPECT_EQ(1u, Closes());
            EXPECT_EQ(0, host::OpenFileCount());
        }
    }
    seams::ClearFaults();
}

// _llseek gives -1 for a failure and for the position 0xFFFFFFFF alike: a
// failed seek there must not pass for a successful one and leave the read
// at the end of the MZ header, where this driver has an LE header.
TEST_F(Probe, AFailedSeekToTheLastPositionIsNoSuccess) {
    Shape s;
    s.newHeader = 0xFFFFFFFF;
    s.leAt = 64;
    Install(Driver(s));
    SetDlgItemText(dialog_, IDC_UPDATE_INSTALLED, kTemplateText);
    EnableWindow(GetDlgItem(dialog_, IDC_UPDATE_INSTALLED), FALSE);
    seams::ClearFaults();
    seams::InjectFault("_llseek", 2, seams::FaultMode::Once);
    ProbeInstalledVersion("C:\\WINDOWS\\SYSTEM", dialog_, IDC_UPDATE_INSTALLED);
    EXPECT_EQ(kTemplateText, Text());
    EXPECT_FALSE(Enabled());
    EXPECT_EQ(1u, Closes());
    seams::ClearFaults();
}

}  // namespace
