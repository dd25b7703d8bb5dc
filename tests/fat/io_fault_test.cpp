// Host I/O failures: every read, write and sync of the image made to fail in
// turn (once, and from then on) during each operation that changes the disk.
// The failure comes back as a DOS error; after a single failure the image is
// as before or as after, and fsck.fat finds nothing to mend.
#include <gtest/gtest.h>

#include <functional>

#include "platform/host/drives/fat/volume.h"
#include "tests/fat/image_tools.h"
#include "tests/seams/faults.h"

using namespace fattest;
using seams::FaultMode;

namespace {

// One disk operation with the test of its outcome. run gives 0 or the first error; beforeOrAfter
// looks through mtools once the drive is closed.
struct Scenario {
    const char* name;
    std::function<win::WORD(host::Drive&)> run;
    // Whether the image is as before or as after the operation.
    std::function<bool(Tools&)> beforeOrAfter;
};

// WriteFile sends fresh in 4096-byte pieces: 20000 bytes are four full ones and a last of 3616, so
// a fault can fall between two pieces.
const std::vector<uint8_t> a = Pattern(5000, 1), b = Pattern(700, 2), fresh = Pattern(20000, 3);

// False when mcopy cannot read the file as well as when its bytes differ.
bool Holds(Tools& t, const std::string& path, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> got;
    return t.CopyOut(path, &got) && got == bytes;
}
bool Absent(Tools& t, const std::string& path) {
    std::vector<uint8_t> got;
    return !t.CopyOut(path, &got);
}

// Each entry relies on the files SetUp puts in the template, and none touches B.TXT, which the
// test uses as a bystander. Rename and move compare with != so that exactly one of the two names
// must hold the bytes: both or neither is a failure.
std::vector<Scenario> Scenarios() {
    return {
        {"create", [](host::Drive& d) { return WriteFile(d, "NEW.BIN", fresh, 4096, true, DosDate(1994, 7, 15), 0); },
         // A file that failed after its creation may stay behind, shorter.
         [](Tools& t) {
             std::vector<uint8_t> got;
             // Compares over the length of got: an empty file passes, and one of 8192 bytes must
             // match the first 8192 of fresh.
             return !t.CopyOut("NEW.BIN", &got) || std::equal(got.begin(), got.end(), fresh.begin());
         }},
        {"truncate", [](host::Drive& d) { return WriteFile(d, "A.TXT", b); },
         [](Tools& t) { return Holds(t, "A.TXT", a) || Holds(t, "A.TXT", {}) || Holds(t, "A.TXT", b); }},
        {"delete", [](host::Drive& d) { return d.Delete(P("A.TXT")); },
         [](Tools& t) { return Holds(t, "A.TXT", a) || Absent(t, "A.TXT"); }},
        {"delete long name", [](host::Drive& d) { return d.Delete(P("LONGNA~1.TXT")); },
         [](Tools& t) { return Holds(t, "LONGNA~1.TXT", b) || Absent(t, "LONGNA~1.TXT"); }},
        {"rename", [](host::Drive& d) { return d.Rename(P("A.TXT"), P("D.TXT")); },
         [](Tools& t) { return Holds(t, "A.TXT", a) != Holds(t, "D.TXT", a); }},
        {"move", [](host::Drive& d) { return d.Rename(P("A.TXT"), P("SUB\\A.TXT")); },
         [](Tools& t) { return Holds(t, "A.TXT", a) != Holds(t, "SUB/A.TXT", a); }},
        {"grow directory", [](host::Drive& d) { return WriteFile(d, "SUB\\X.BIN", b); },
         [](Tools& t) { return Absent(t, "SUB/X.BIN") || Holds(t, "SUB/X.BIN", {}) || Holds(t, "SUB/X.BIN", b); }},
        {"stamp", [](host::Drive& d) {
             std::unique_ptr<host::DriveFile> f;
             win::WORD e = d.Open(P("A.TXT"), host::OpenMode::Read, &f);
             if (!e) e = f->SetDateTime(DosDate(1990, 1, 1), 0);
             // f is null when Open failed. Otherwise Close runs even after a failed SetDateTime,
             // and the earlier error wins.
             win::WORD c = f ? f->Close() : 0;
             return e ? e : c;
         },
         [](Tools& t) { return Holds(t, "A.TXT", a); }},
        {"read", [](host::Drive& d) {
             std::vector<uint8_t> got;
             win::WORD e = ReadFile(d, "A.TXT", &got);
             // Wrong bytes without an error become 0xFFFF, so the round in which no fault fires
             // cannot pass with them.
             return e ? e : got == a ? 0 : 0xFFFF;
         },
         [](Tools& t) { return Holds(t, "A.TXT", a); }},
    };
}

class ImageIoFaults : public ::testing::TestWithParam<ImageKind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(MakeImage(GetParam(), templ));
        win::DISKFREE f;
        {
            // The inner scope closes the drive before mtools changes the image.
            std::unique_ptr<host::Drive> d = OpenImage(templ);
            ASSERT_TRUE(d);
            ASSERT_EQ(d->DiskFree(&f), 0);
        }
        Tools t(templ);
        ASSERT_TRUE(t.CopyIn(a, "A.TXT"));
        ASSERT_TRUE(t.CopyIn(b, "B.TXT"));
        // Copied to the root under its host name, which gives it long-name entries and the alias
        // LONGNA~1.TXT.
        std::string host = tmp.Path("Long name of a file.txt");
        WriteHostFile(host, b);
        ASSERT_TRUE(t.CopyIn(host, ""));
        ASSERT_TRUE(t.MakeDir("SUB"));
        // "." and ".." and these files fill the directory's first cluster.
        int files = f.sectorsPerCluster * f.bytesPerSector / 32 - 2;
        // With 512-byte clusters that is 512 / 32 - 2 = 14 files, F0 to F13, so SUB\X.BIN needs a
        // second directory cluster. The short upper-case names take one entry each.
        std::string list;
        for (int i = 0; i < files; ++i) {
            std::string host = tmp.Path("F" + std::to_string(i));
            WriteHostFile(host, {'x'});
            list += " " + Quote(host);
        }
        ASSERT_EQ(fattest::Run("mcopy -i " + Quote(templ) + list + " ::SUB"), 0);
        // Taken last, since each round starts from these bytes.
        bytes = ReadHostFile(templ);
    }
    void TearDown() override { seams::ClearFaults(); }

    TempDir tmp;
    // Both initialisers call tmp, so it must be declared first.
    std::string templ = tmp.Path("template.img"), image = tmp.Path("disk.img");
    std::vector<uint8_t> bytes;
};

// n walks through the calls without knowing their number: if an operation makes five writes,
// rounds 1 to 5 each hit one, and round 6 fires nothing, must succeed and ends the loop.
TEST_P(ImageIoFaults, EveryFailureIsReportedAndASingleOneLeavesTheImageClean) {
    struct Kind {
        const char* op;
        FaultMode mode;
        const char* name;
        bool clean;  // a write that keeps failing cannot put back what it wrote
    } kinds[] = {
        {"image read", FaultMode::Once, "read once", true},   {"image read", FaultMode::FromThenOn, "reads", true},
        {"image write", FaultMode::Once, "write once", true}, {"image write", FaultMode::FromThenOn, "writes", false},
        {"image sync", FaultMode::Once, "sync once", true},   {"image sync", FaultMode::FromThenOn, "syncs", true},
    };
    Tools tools(image);
    for (const Scenario& s : Scenarios()) {
        for (const Kind& k : kinds) {
            for (unsigned n = 1;; ++n) {
                SCOPED_TRACE(std::string(s.name) + ", " + k.name + " from call " + std::to_string(n));
                WriteHostFile(image, bytes);
                // Opened before the fault is set, so only the operation itself meets it.
                std::unique_ptr<host::Drive> drive = OpenImage(image);
                ASSERT_TRUE(drive);
                seams::InjectFault(k.op, n, k.mode);
                win::WORD e = s.run(*drive);
                bool fired = seams::FaultFired();
                seams::ClearFaults();
                // Closes with faults cleared, and before the tools read the image.
                drive.reset();
                if (!fired) {
                    EXPECT_EQ(e, 0);
                    break;
                }
                // An error of 0 fails here: a fault that fired must be reported.
                EXPECT_TRUE(e == host::fat::DOSERR_READ_FAULT || e == host::fat::DOSERR_WRITE_FAULT || e == 0xFFFF)
                    << "error " << e;
                // Holds even for writes that keep failing.
                EXPECT_TRUE(Holds(tools, "B.TXT", b));
                if (!k.clean) continue;
                std::string report;
                EXPECT_TRUE(tools.Clean(&report)) << report;
                EXPECT_TRUE(s.beforeOrAfter(tools));
                // Stops a loop whose faults never cease to fire.
                ASSERT_LT(n, 200u);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ImageIoFaults,
                         ::testing::Values(ImageKind{"Fat12_1440K", 1440, 0}, ImageKind{"Fat16_16M", 0, 16}),
                         [](const ::testing::TestParamInfo<ImageKind>& info) { return info.param.name; });

}  // namespace
