// Every platform call of an update fails in turn: once alone, and from then
// on. After each run: at most one failure box, no file left open, the
// window released, the old driver's bytes under its name or its backup's,
// and the files as the outcome tables allow. One row per target and drive
// A: (a folder, or a damaged diskette image, which is never written), and
// one per target cut between its two renames (the old driver as
// KESTRELV.001, the new one whole as KESTTEMP.001, no KESTRELV.386), which
// the start-up or the press completes. The folder rows run again on file
// systems without RENAME_NOREPLACE (the renames go by hard links) or without
// hard links too (they go over probe files).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <ostream>

#include "expand/window.h"
#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "platform/x86/machine.h"
#include "tests/seams/faults.h"
#include "tests/seams/file_system_kinds.h"
#include "tests/support/diskette.h"
#include "tests/update/update_fixture.h"
#include "update/procedures.h"

namespace {

using seams::FaultMode;
using testing_support::Diskette;

struct Row {
    const char* name;
    bool master;      // the diskette's update, else the installed copy's
    bool image;       // drive A: is a.img of kind
    Diskette kind;
    bool cut;         // the target starts cut between its two renames
    const seams::FileSystemKind* fs = nullptr;  // null: this host's
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FaultSweep : public UpdateFixture, public ::testing::WithParamInterface<Row> {
protected:
    // The files of the folder named BASE.NNN.
    std::vector<std::string> Numbered(const std::string& root, const std::string& base) {
        std::vector<std::string> names;
        for (const std::string& n : testing_support::ListDir(Host(root)))
            if (n.size() == base.size() + 4 && n.compare(0, base.size() + 1, base + ".") == 0 && n != base + ".386" &&
                n != base + ".EXE")
                names.push_back(root + n);
        return names;
    }

    // The files of one target after a run are the outcome the README states:
    // updated (the new driver in place, the old one its backup), or after any
    // failure the target as it was, the temporary file deleted. Only where the
    // later calls failed too may a file stay whose delete failed, or the state
    // of a second rename whose undo failed (no driver, the old one as the
    // backup, the new one whole beside it), which the next start completes.
    ::testing::AssertionResult Consistent(const std::string& root, const std::string& oldDriver, bool master,
                                          bool laterCallsFail) {
        std::vector<std::string> backups = Numbered(root, "KESTRELV"), temps = Numbered(root, "KESTTEMP");
        if (backups.size() > 1 || temps.size() > 1) return ::testing::AssertionFailure() << "several numbered files";
        std::string driver = Read(root + "KESTRELV.386");
        bool hasDriver = Exists(root + "KESTRELV.386"), hasBackup = !backups.empty(), hasTemp = !temps.empty();
        std::string backup = hasBackup ? Read(backups[0]) : "", temp = hasTemp ? Read(temps[0]) : "";
        if (SuccessShown()) {
            if (FailureBoxes()) return ::testing::AssertionFailure() << "success and failure";
            if (driver != newDriver_ || backup != oldDriver || hasTemp)
                return ::testing::AssertionFailure() << "success without the new driver in place";
        } else if (hasDriver) {
            if (driver != oldDriver) return ::testing::AssertionFailure() << "a failed update changed the driver";
            if (hasBackup) return ::testing::AssertionFailure() << "a backup beside the old driver";
            if (hasTemp && !laterCallsFail) return ::testing::AssertionFailure() << "a temporary file left behind";
        } else if (!laterCallsFail || backup != oldDriver || temp != newDriver_) {
            return ::testing::AssertionFailure() << "driver moved away without the new one beside";
        }
        if (master) return SetupConsistent(root, laterCallsFail);
        return ::testing::AssertionSuccess();
    }

    // SETUP.EXE after a press: untouched when the driver's update failed;
    // after a success the new one, or (its replacement cut short) the old one
    // or none with the new one whole as SETUP.NNN, which the next press takes.
    ::testing::AssertionResult SetupConsistent(const std::string& root, bool laterCallsFail) {
        std::vector<std::string> setupTemps = Numbered(root, "SETUP");
        if (setupTemps.size() > 1) return ::testing::AssertionFailure() << "several SETUP.NNN";
        bool hasSetup = Exists(root + "SETUP.EXE"), hasSetupTemp = !setupTemps.empty();
        std::string setup = Read(root + "SETUP.EXE"), setupTemp = hasSetupTemp ? Read(setupTemps[0]) : "";
        if (!SuccessShown()) {
            if (setup != oldSetup_ || hasSetupTemp)
                return ::testing::AssertionFailure() << "setup program touched by a failed update";
            return ::testing::AssertionSuccess();
        }
        if (hasSetup && setup != oldSetup_ && setup != newSetup_)
            return ::testing::AssertionFailure() << "a damaged SETUP.EXE";
        if (hasSetupTemp && (setupTemp != newSetup_ || setup == newSetup_) && !laterCallsFail)
            return ::testing::AssertionFailure() << "a SETUP.NNN left behind";
        if (!hasSetup && setupTemp != newSetup_) return ::testing::AssertionFailure() << "the setup program is gone";
        return ::testing::AssertionSuccess();
    }

    // A target that started cut between its renames: the old driver still
    // KESTRELV.001, the new one whole as KESTRELV.386 or a KESTTEMP.NNN; a
    // completion box only with the new driver in place and no KESTTEMP left.
    ::testing::AssertionResult ConsistentAfterCut(const std::string& root, const std::string& oldDriver, bool master,
                                                  bool laterCallsFail) {
        if (Read(root + "KESTRELV.001") != oldDriver) return ::testing::AssertionFailure() << "the old driver is lost";
        bool whole = Read(root + "KESTRELV.386") == newDriver_;
        std::vector<std::string> temps = Numbered(root, "KESTTEMP");
        for (const std::string& t : temps) {
            if (Read(t) == newDriver_)
                whole = true;
            else if (!laterCallsFail)
                return ::testing::AssertionFailure() << "a partial temporary file";
        }
        if (!whole) return ::testing::AssertionFailure() << "the new driver is lost";
        if (Exists(root + "KESTRELV.386") && Read(root + "KESTRELV.386") != newDriver_)
            return ::testing::AssertionFailure() << "a damaged KESTRELV.386";
        if (SuccessShown() && (Read(root + "KESTRELV.386") != newDriver_ || (!temps.empty() && !laterCallsFail)))
            return ::testing::AssertionFailure() << "a completion box without the driver in place";
        if (master) return SetupConsistent(root, laterCallsFail);
        return ::testing::AssertionSuccess();
    }

    void Prepare(const Row& row, const std::string& image) {
        FreshMachine(row.image ? image : "");
        if (!row.cut) return;
        std::string root = row.master ? "a/" : "c/WINDOWS/SYSTEM/";
        std::remove(Host(root + "KESTRELV.386").c_str());
        testing_support::WriteFile(Host(root + "KESTRELV.001"), row.master ? oldDiskette_ : oldInstalled_);
        testing_support::WriteFile(Host(root + "KESTTEMP.001"), newDriver_);
    }

    void Run(const Row& row) {
        if (row.master)
            UpdateMasterDiskette(dialog_);
        else if (row.cut)
            CompleteInstalledUpdate(dialog_);
        else
            UpdateInstalledCopy(dialog_);
    }
};

TEST_P(FaultSweep, EveryCallHolds) {
    const Row& row = GetParam();
    std::string image;
    if (row.image) {
        std::string why;
        ASSERT_TRUE(testing_support::MakeDiskette(row.kind, Host("fixture.img"), &why)) << why;
        image = Read("fixture.img");
    }
    std::unique_ptr<seams::AsFileSystem> as;
    if (row.fs) as.reset(new seams::AsFileSystem(*row.fs));
    unsigned tried = 0, held = 0;
    for (FaultMode mode : {FaultMode::Once, FaultMode::FromThenOn}) {
        for (unsigned n = 1;; ++n) {
            Prepare(row, image);
            seams::ClearFaults();
            seams::InjectFault("", n, mode);
            Run(row);
            bool reached = seams::PlatformCalls() >= n;
            std::string failed = reached ? seams::PlatformCallName(n - 1) : "";
            seams::ClearFaults();
            if (!reached) break;
            ++tried;
            std::string root = row.master ? "a/" : "c/WINDOWS/SYSTEM/";
            const std::string& old = row.master ? oldDiskette_ : oldInstalled_;
            bool later = mode == FaultMode::FromThenOn;
            ::testing::AssertionResult ok = ::testing::AssertionSuccess();
            if (row.image && row.master)
                ok = Read("a.img") == image ? ::testing::AssertionSuccess()
                                            : ::testing::AssertionFailure() << "the damaged image was written";
            else if (row.cut)
                ok = ConsistentAfterCut(root, old, row.master, later);
            else
                ok = Consistent(root, old, row.master, later);
            if (ok && row.image && Read("a.img") != image) ok = ::testing::AssertionFailure() << "the image was written";
            bool good = ok && FailureBoxes() <= 1 && host::OpenFileCount() == 0 && codeSelector == 0 &&
                        dataSelector == 0 && x86::SelectorsInUse() == 0;
            EXPECT_TRUE(good) << "call " << n << " (" << failed << ", " << (later ? "from then on" : "once")
                              << "): " << ok.message() << " boxes " << FailureBoxes() << " open "
                              << host::OpenFileCount();
            held += good;
        }
    }
    std::printf("fault injection, %s: %u points tried, %u held\n", row.name, tried, held);
    EXPECT_GT(tried, row.image && row.master ? 4u : 40u);
    EXPECT_EQ(tried, held);
}

const Row kRows[] = {
    {"installed copy", false, false, Diskette::Master, false},
    {"master diskette", true, false, Diskette::Master, false},
    {"installed copy, A: cross-linked", false, true, Diskette::CrossLinked, false},
    {"installed copy, A: cut short", false, true, Diskette::CutShort, false},
    {"master diskette cross-linked", true, true, Diskette::CrossLinked, false},
    {"master diskette cut short", true, true, Diskette::CutShort, false},
    {"installed copy cut between the renames, at start-up", false, false, Diskette::Master, true},
    {"master diskette cut between the renames", true, false, Diskette::Master, true},
    {"installed copy, no RENAME_NOREPLACE", false, false, Diskette::Master, false, &seams::kNoNoReplace},
    {"master diskette, no RENAME_NOREPLACE", true, false, Diskette::Master, false, &seams::kNoNoReplace},
    {"installed copy, no hard links", false, false, Diskette::Master, false, &seams::kNoHardLinks},
    {"master diskette, no hard links", true, false, Diskette::Master, false, &seams::kNoHardLinks},
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultSweep, ::testing::ValuesIn(kRows), RowName);

}  // namespace
