// Folder drives against what a host folder may hold and what its file
// system may lack: names that two host names give, entries that are no
// regular files, file systems without RENAME_NOREPLACE or hard links, the
// read-ahead under seeks, and another program changing the folders between
// two calls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "tests/seams/faults.h"
#include "tests/seams/file_system_kinds.h"
#include "tests/support/in_process.h"

namespace {

using namespace win;
using seams::AsFileSystem;
using seams::FileSystemKind;
using testing_support::ListDir;
using testing_support::MakeDirs;
using testing_support::ReadFile;
using testing_support::WriteFile;

class FolderDriveTest : public testing_support::InProcessMachine {
protected:
    // C: holds only WINDOWS\SYSTEM again.
    void Clear() {
        for (const std::string& n : ListDir(Host("c")))
            if (n != "WINDOWS") {
                ASSERT_EQ(system(("rm -rf '" + Host("c/" + n) + "'").c_str()), 0);
            }
    }
    WORD OpenError(const char* path, UINT style) {
        OFSTRUCT of;
        std::memset(&of, 0, sizeof of);
        HFILE h = OpenFile(path, &of, style);
        if (h == HFILE_ERROR) return of.nErrCode;
        if (!(style & OF_EXIST)) _lclose(h);
        return 0;
    }
    ino_t Inode(const std::string& relative) {
        struct stat st;
        return ::lstat(Host(relative).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    testing_support::TempDir outside_;
};

TEST_F(FolderDriveTest, AmbiguousNamesAndEntriesThatAreNoFilesAreRefused) {
    const std::string secret = outside_.path() + "/SECRET.BIN";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* dosPath;
        WORD read, exist, create, remove, renameFrom, renameTo;
    } cases[] = {
        {"two host names of one DOS name",
         [&] {
             WriteFile(Host("c/KESTRELV.386"), "upper");
             WriteFile(Host("c/kestrelv.386"), "lower");
         },
         "C:\\KESTRELV.386", 5, 5, 5, 5, 5, 5},
        {"two host names of one folder on the way",
         [&] {
             MakeDirs(Host("c/Sub"));
             MakeDirs(Host("c/SUB"));
             WriteFile(Host("c/Sub/F.TXT"), "mixed");
             WriteFile(Host("c/SUB/F.TXT"), "upper");
         },
         "C:\\SUB\\F.TXT", 5, 5, 5, 5, 5, 5},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(Host("c/PIPE.BIN").c_str(), 0644), 0); }, "C:\\PIPE.BIN", 5, 5, 5, 5, 5, 5},
        {"a folder", [&] { MakeDirs(Host("c/DIR.BIN")); }, "C:\\DIR.BIN", 5, 5, 5, 5, 5, 5},
        {"a link to a file of the drive",
         [&] {
             WriteFile(Host("c/REAL.BIN"), "real");
             ASSERT_EQ(symlink("REAL.BIN", Host("c/LINK.BIN").c_str()), 0);
         },
         "C:\\LINK.BIN", 5, 5, 5, 5, 5, 5},
        {"a link to /dev/null", [&] { ASSERT_EQ(symlink("/dev/null", Host("c/NULL.BIN").c_str()), 0); }, "C:\\NULL.BIN",
         5, 5, 5, 5, 5, 5},
        {"a link to a folder outside",
         [&] { ASSERT_EQ(symlink(outside_.path().c_str(), Host("c/OUT").c_str()), 0); }, "C:\\OUT\\SECRET.BIN", 3, 3,
         3, 3, 3, 3},
        // Read, deleted and renamed as any file; never emptied or written.
        {"a file with a second name outside the drive",
         [&] { ASSERT_EQ(link(secret.c_str(), Host("c/TWICE.BIN").c_str()), 0); }, "C:\\TWICE.BIN", 0, 0, 5, 0, 0,
         5},
    };
    for (const Case& c : cases) {
        for (int op = 0; op < 6; ++op) {
            SCOPED_TRACE(std::string(c.what) + ", operation " + std::to_string(op));
            Clear();
            WriteFile(secret, "outside the machine");
            WriteFile(Host("c/FREE.TXT"), "free");
            c.make();
            std::string before = ReadFile(Host("c/KESTRELV.386")) + ReadFile(Host("c/kestrelv.386"));
            WORD got = 0, want = 0;
            switch (op) {
                case 0: got = OpenError(c.dosPath, OF_READ), want = c.read; break;
                case 1: got = OpenError(c.dosPath, OF_EXIST), want = c.exist; break;
                case 2: got = OpenError(c.dosPath, OF_CREATE | OF_WRITE), want = c.create; break;
                case 3: got = DosDeleteFile(c.dosPath), want = c.remove; break;
                case 4: got = DosRenameFile(c.dosPath, "C:\\MOVED.BIN"), want = c.renameFrom; break;
                case 5: got = DosRenameFile("C:\\FREE.TXT", c.dosPath), want = c.renameTo; break;
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(ReadFile(secret), "outside the machine");
            EXPECT_EQ(ReadFile(Host("c/KESTRELV.386")) + ReadFile(Host("c/kestrelv.386")), before);
            if (want) {
                EXPECT_EQ(ReadFile(Host("c/FREE.TXT")), "free");
            }
            EXPECT_EQ(host::OpenFileCount(), 0);
        }
    }
    EXPECT_EQ(ListDir(outside_.path()), std::vector<std::string>{"SECRET.BIN"});
}

TEST_F(FolderDriveTest, ALabelThatIsNoRegularFileIsNoLabel) {
    const struct {
        const char* what;
        const char* shell;  // makes a/.windows-label
        WORD error;
        const char* name;
    } cases[] = {
        {"a file", "printf 'KESTREL_DSK\\n' > .windows-label", 0, "KESTREL_.DSK"},
        {"a FIFO", "mkfifo .windows-label", DOSERR_NO_MORE_FILES, ""},
        {"a folder", "mkdir .windows-label", DOSERR_NO_MORE_FILES, ""},
        {"a link to a labelled file", "printf 'KESTREL_DSK\\n' > LABEL && ln -s LABEL .windows-label",
         DOSERR_NO_MORE_FILES, ""},
        {"a link to /dev/zero", "ln -s /dev/zero .windows-label", DOSERR_NO_MORE_FILES, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(("rm -rf '" + Host("a") + "' && mkdir '" + Host("a") + "' && cd '" + Host("a") + "' && " +
                          c.shell)
                             .c_str()),
                  0);
        Reopen();
        FINDDATA found;
        std::memset(&found, 0, sizeof found);
        EXPECT_EQ(DosFindFirst("A:\\*.*", FA_LABEL, &found), c.error);
        EXPECT_STREQ(found.name, c.name);
    }
}

TEST_F(FolderDriveTest, RenamesOnEveryKindOfFileSystem) {
    const struct {
        const FileSystemKind& kind;
        unsigned renameat2, link, renameat;  // the calls one rename makes
    } cases[] = {
        {seams::kRenameAndLinks, 1, 0, 0},   {seams::kNoNoReplace, 1, 1, 0},
        {seams::kNoRenameat2, 1, 1, 0},      {seams::kNoHardLinks, 1, 1, 1},
        {seams::kLinksUnsupported, 1, 1, 1}, {seams::kTooManyLinks, 1, 1, 1},
        {seams::kProtectedLinks, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.name);
        Clear();
        WriteFile(Host("c/OLD.TXT"), "old");
        WriteFile(Host("c/NEW.TXT"), "new");
        ino_t inode = Inode("c/OLD.TXT");
        AsFileSystem as(c.kind);
        EXPECT_EQ(DosRenameFile("C:\\OLD.TXT", "C:\\NEW.TXT"), DOSERR_ACCESS_DENIED);
        EXPECT_EQ(DosRenameFile("C:\\OLD.TXT", "C:\\kept.001"), 0);
        EXPECT_EQ(ListDir(Host("c")), (std::vector<std::string>{"KEPT.001", "NEW.TXT", "WINDOWS"}));
        EXPECT_EQ(ReadFile(Host("c/KEPT.001")), "old");
        EXPECT_EQ(ReadFile(Host("c/NEW.TXT")), "new");
        EXPECT_EQ(Inode("c/KEPT.001"), inode);
        EXPECT_EQ(as.Calls("renameat2"), c.renameat2);
        EXPECT_EQ(as.Calls("linkat"), c.link);
        EXPECT_EQ(as.Calls("renameat"), c.renameat);
        EXPECT_EQ(DosRenameFile("C:\\KEPT.001", "C:\\WINDOWS\\SYSTEM\\KEPT.002"), 0);  // into another folder
        EXPECT_EQ(ReadFile(Host("c/WINDOWS/SYSTEM/KEPT.002")), "old");
        std::remove(Host("c/WINDOWS/SYSTEM/KEPT.002").c_str());
    }
}

// Without RENAME_NOREPLACE and hard links, the rename goes over a probe file
// that holds the name: when the name holds another file by then, or the
// rename fails, nothing is replaced and no probe is left.
// The name of the probe, taken over by another file (renamed over it) the
// moment the probe is made, before the rename looks at the name again.
std::string takenOver;
void TakeOverTheProbe(unsigned, const char* operation) {
    struct stat st;
    if (takenOver.empty() || std::strcmp(operation, "fstatat") != 0 || ::stat(takenOver.c_str(), &st) != 0) return;
    WriteFile(takenOver + ".NEW", "another");
    if (::rename((takenOver + ".NEW").c_str(), takenOver.c_str()) != 0) std::abort();
    takenOver.clear();
}

TEST_F(FolderDriveTest, ARenameOverAProbeReplacesOnlyItsOwnProbe) {
    AsFileSystem as(seams::kNoHardLinks);
    WriteFile(Host("c/OLD.TXT"), "old");
    takenOver = Host("c/KEPT.001");
    seams::SetCallHook(host::SeamCall::System, TakeOverTheProbe);
    EXPECT_EQ(DosRenameFile("C:\\OLD.TXT", "C:\\KEPT.001"), DOSERR_ACCESS_DENIED);
    seams::SetCallHook(host::SeamCall::System, nullptr);
    EXPECT_TRUE(takenOver.empty()) << "the probe was never made";
    EXPECT_EQ(ListDir(Host("c")), (std::vector<std::string>{"KEPT.001", "OLD.TXT", "WINDOWS"}));
    EXPECT_EQ(ReadFile(Host("c/KEPT.001")), "another");
    EXPECT_EQ(ReadFile(Host("c/OLD.TXT")), "old");

    seams::InjectFault("renameat", 1, seams::FaultMode::Once, EIO);
    EXPECT_EQ(DosRenameFile("C:\\OLD.TXT", "C:\\KEPT.002"), DOSERR_ACCESS_DENIED);
    EXPECT_TRUE(seams::FaultFired());
    EXPECT_EQ(ListDir(Host("c")), (std::vector<std::string>{"KEPT.001", "OLD.TXT", "WINDOWS"}));
    EXPECT_EQ(ReadFile(Host("c/OLD.TXT")), "old");
}

// OF_CREATE of an existing name never writes the file that had the name: a
// new file takes it. However a hard link from outside comes or goes around
// the call, the file outside keeps its bytes and its time: the name going
// before the look at it, the file getting a name outside after the look
// (before each later call), the name taken by the file outside just before
// the new file takes it.
struct Twist {
    const char* before;  // the system call before whose nth call it comes
    int nth;
    std::string name, outside;
    int kind;  // 0 the name goes, 1 the file gets the name outside, 2 the file outside takes the name
    bool done;
} twist;
void TwistTheName(unsigned, const char* operation) {
    if (twist.done || std::strcmp(operation, twist.before) != 0 || --twist.nth > 0) return;
    twist.done = true;
    bool ok = true;
    if (twist.kind == 0) ok = ::unlink(twist.name.c_str()) == 0;
    if (twist.kind == 1) ok = ::link(twist.name.c_str(), twist.outside.c_str()) == 0;
    if (twist.kind == 2) ok = ::unlink(twist.name.c_str()) == 0 && ::link(twist.outside.c_str(), twist.name.c_str()) == 0;
    if (!ok) std::abort();
}

TEST_F(FolderDriveTest, OfCreateNeverWritesTheFileThatHadTheName) {
    const std::string outside = outside_.path() + "/OUTSIDE.BIN";
    // The calls of the create: openat (the length of what it empties),
    // fstatat (the look), unlinkat, openat (the new file), renameat.
    const struct {
        int kind;
        const char* before;
        int nth;
        WORD result;
    } rows[] = {
        {0, "fstatat", 1, DOSERR_ACCESS_DENIED}, {1, "unlinkat", 1, 0}, {1, "openat", 2, 0},
        {1, "renameat", 1, 0},                    {2, "renameat", 1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.before) + " " + std::to_string(r.nth) + ", twist " + std::to_string(r.kind));
        Clear();
        ::unlink(outside.c_str());
        WriteFile(outside, "outside the machine");
        // The file outside has the name in the machine too, or (for a link
        // that comes later) is the machine's alone at first.
        if (r.kind == 0) ASSERT_EQ(::link(outside.c_str(), Host("c/TWICE.BIN").c_str()), 0);
        if (r.kind == 1) ASSERT_EQ(::rename(outside.c_str(), Host("c/TWICE.BIN").c_str()), 0);
        if (r.kind == 2) WriteFile(Host("c/TWICE.BIN"), "the machine's");
        // The file with the bytes from outside, before and after.
        struct stat was, now, ours;
        ASSERT_EQ(::stat((r.kind == 1 ? Host("c/TWICE.BIN") : outside).c_str(), &was), 0);
        twist = Twist{r.before, r.nth, Host("c/TWICE.BIN"), outside, r.kind, false};
        seams::SetCallHook(host::SeamCall::System, TwistTheName);
        EXPECT_EQ(OpenError("C:\\TWICE.BIN", OF_CREATE | OF_WRITE), r.result);
        seams::SetCallHook(host::SeamCall::System, nullptr);
        EXPECT_TRUE(twist.done);
        ASSERT_EQ(::stat(outside.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        EXPECT_EQ(ReadFile(outside), "outside the machine");
        if (r.result == 0) {
            EXPECT_EQ(ReadFile(Host("c/TWICE.BIN")), "");
            ASSERT_EQ(::stat(Host("c/TWICE.BIN").c_str(), &ours), 0);
            EXPECT_NE(ours.st_ino, was.st_ino);
        }
        const std::vector<std::string> left = {"TWICE.BIN", "WINDOWS"};
        EXPECT_EQ(ListDir(Host("c")), r.result ? std::vector<std::string>(left.begin() + 1, left.end()) : left);
        EXPECT_EQ(host::OpenFileCount(), 0);
    }
}

// The same at random moments: while another thread links the file outside
// under the name and unlinks it again, over and over, OF_CREATE of that
// name and a write never reach the file outside.
TEST_F(FolderDriveTest, OfCreateWhileAHardLinkComesAndGoesNeverWritesOutside) {
    const std::string outside = outside_.path() + "/OUTSIDE.BIN", name = Host("c/RACE.BIN");
    WriteFile(outside, "outside the machine");
    std::atomic<bool> stop{false};
    std::thread attacker([&] {
        while (!stop)
            if (::link(outside.c_str(), name.c_str()) == 0) ::unlink(name.c_str());
    });
    unsigned created = 0, escapes = 0;
    const unsigned tries = 3000;
    for (unsigned i = 0; i < tries; ++i) {
        OFSTRUCT of;
        HFILE h = OpenFile("C:\\RACE.BIN", &of, OF_CREATE | OF_WRITE);
        if (h != HFILE_ERROR) {
            ++created;
            _lwrite(h, "ours", 4);
            _lclose(h);
            struct stat st, o;
            if (::lstat(name.c_str(), &st) == 0 && ::stat(outside.c_str(), &o) == 0 && st.st_ino != o.st_ino)
                ::unlink(name.c_str());  // ours: the name is free for the link again
        }
        if (ReadFile(outside) != "outside the machine") {
            ++escapes;
            WriteFile(outside, "outside the machine");
        }
    }
    stop = true;
    attacker.join();
    std::printf("OF_CREATE while a hard link comes and goes: %u tries, %u created, %u escapes\n", tries, created,
                escapes);
    EXPECT_EQ(escapes, 0u);
    EXPECT_GT(created, 0u);
    EXPECT_EQ(host::OpenFileCount(), 0);
}

// Reads come from a read-ahead of 128 KB; whatever the seeks, each read
// gives the file's own bytes at the position DOS would be at.
TEST_F(FolderDriveTest, ReadAheadGivesTheFileBytesWhateverTheSeeks) {
    std::string bytes(300000, 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + i / 256);
    WriteFile(Host("c/BIG.BIN"), bytes);
    const struct {
        INT origin;
        LONG offset;
        LONG position;  // what _llseek gives
        UINT count, got;
    } steps[] = {
        {0, 0, 0, 1024, 1024},
        {1, 0, 1024, 1024, 1024},            // the next block
        {0, 131070, 131070, 4, 4},           // across the end of the first read-ahead
        {0, 100, 100, 16, 16},               // back before it
        {0, 4096 * 40 + 7, 163847, 65535, 65535},  // more than is left in the read-ahead
        {1, -20, 229362, 5, 5},
        {2, -10, 299990, 1024, 10},          // the last bytes
        {1, 0, 300000, 1024, 0},             // the end
        {2, 5, 300005, 16, 0},               // past the end
        {0, 262144, 262144, 1, 1},           // a page boundary
        {0, 0, 0, 16, 16},
    };
    OFSTRUCT of;
    HFILE h = OpenFile("C:\\BIG.BIN", &of, OF_READ);
    ASSERT_NE(h, HFILE_ERROR);
    std::string buffer(65535, 0);
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.origin) + " " + std::to_string(s.offset));
        ASSERT_EQ(_llseek(h, s.offset, s.origin), s.position);
        ASSERT_EQ(_lread(h, &buffer[0], s.count), s.got);
        EXPECT_TRUE(s.got == 0 || buffer.compare(0, s.got, bytes, size_t(s.position), s.got) == 0);
    }
    EXPECT_EQ(_lclose(h), 0);
    // A file made for writing is not read, as DOS refuses it.
    h = OpenFile("C:\\NEW.BIN", &of, OF_CREATE | OF_WRITE);
    EXPECT_EQ(_lwrite(h, "abc", 3), 3u);
    EXPECT_EQ(_llseek(h, 0, 0), 0);
    EXPECT_EQ(_lread(h, &buffer[0], 3), UINT(HFILE_ERROR));
    EXPECT_EQ(_lclose(h), 0);
}

// Another program changes C:'s folders between two calls, with the folders
// watched and without watches: the next call acts on the folders as they
// are now, never on a name gone, a folder swapped or one moved away.
TEST_F(FolderDriveTest, ChangesBetweenCallsAreSeenByTheNextCall) {
    const std::string away = outside_.path() + "/AWAY";
    const std::string sys = "c/WINDOWS/SYSTEM/";
    const char* const paths[] = {"C:\\WINDOWS\\SYSTEM\\A.DLL", "C:\\WINDOWS\\SYSTEM\\B.DLL", "C:\\WINDOWS\\SYSTEM\\N.DLL"};
    struct Case {
        const char* what;
        std::function<void()> change;
        WORD a, b, n;  // OF_EXIST of A.DLL, B.DLL and N.DLL after the change
    } cases[] = {
        {"nothing", [] {}, 0, 0, 2},
        {"a file made", [&] { WriteFile(Host(sys + "N.DLL"), "n"); }, 0, 0, 0},
        {"a file deleted", [&] { ASSERT_EQ(::unlink(Host(sys + "A.DLL").c_str()), 0); }, 2, 0, 2},
        {"a file renamed", [&] { ASSERT_EQ(::rename(Host(sys + "A.DLL").c_str(), Host(sys + "N.DLL").c_str()), 0); }, 2, 0, 0},
        {"a second host name of one DOS name", [&] { WriteFile(Host(sys + "b.dll"), "b"); }, 0, 5, 2},
        {"a file renamed over another",
         [&] { ASSERT_EQ(::rename(Host(sys + "A.DLL").c_str(), Host(sys + "B.DLL").c_str()), 0); }, 2, 0, 2},
        {"the name given another case", [&] { ASSERT_EQ(::rename(Host(sys + "A.DLL").c_str(), Host(sys + "a.dll").c_str()), 0); },
         0, 0, 2},
        {"a folder in the file's place",
         [&] {
             ASSERT_EQ(::unlink(Host(sys + "A.DLL").c_str()), 0);
             MakeDirs(Host(sys + "A.DLL"));
         },
         5, 0, 2},
        {"a FIFO renamed over the file",
         [&] {
             ASSERT_EQ(mkfifo(Host(sys + "FIFO").c_str(), 0644), 0);
             ASSERT_EQ(::rename(Host(sys + "FIFO").c_str(), Host(sys + "A.DLL").c_str()), 0);
         },
         5, 0, 2},
        {"a link renamed over the file",
         [&] {
             ASSERT_EQ(::symlink("B.DLL", Host(sys + "LINK").c_str()), 0);
             ASSERT_EQ(::rename(Host(sys + "LINK").c_str(), Host(sys + "A.DLL").c_str()), 0);
         },
         5, 0, 2},
        {"the file made unreadable", [&] { ASSERT_EQ(::chmod(Host(sys + "A.DLL").c_str(), 0), 0); }, geteuid() ? 5 : 0, 0, 2},
        {"the system folder swapped for another",
         [&] {
             ASSERT_EQ(::rename(Host("c/WINDOWS/SYSTEM").c_str(), Host("c/WINDOWS/OLD").c_str()), 0);
             MakeDirs(Host("c/WINDOWS/SYSTEM"));
             WriteFile(Host(sys + "N.DLL"), "n");
         },
         2, 2, 0},
        {"the system folder moved away, a link in its place",
         [&] {
             ASSERT_EQ(::rename(Host("c/WINDOWS/SYSTEM").c_str(), away.c_str()), 0);
             ASSERT_EQ(::symlink(away.c_str(), Host("c/WINDOWS/SYSTEM").c_str()), 0);
         },
         3, 3, 3},
        {"WINDOWS moved away, a folder of another case in its place",
         [&] {
             ASSERT_EQ(::rename(Host("c/WINDOWS").c_str(), away.c_str()), 0);
             MakeDirs(Host("c/windows/system"));
             WriteFile(Host("c/windows/system/N.DLL"), "n");
         },
         2, 2, 0},
        {"a second WINDOWS of another case", [&] { MakeDirs(Host("c/windows")); }, 5, 5, 5},
    };
    for (bool watched : {true, false}) {
        if (!watched) seams::SetStandingError("inotify_add_watch", ENOSPC);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (watched ? ", watched" : ", unwatched"));
            ASSERT_EQ(system(("rm -rf '" + Host("c") + "' '" + away + "'").c_str()), 0);
            MakeDirs(Host("c/WINDOWS/SYSTEM"));
            WriteFile(Host(sys + "A.DLL"), "a");
            WriteFile(Host(sys + "B.DLL"), "b");
            Reopen();
            // The folders walked and their names known before the change.
            for (const char* p : paths) OpenError(p, OF_EXIST);
            c.change();
            EXPECT_EQ(OpenError(paths[0], OF_EXIST), c.a);
            EXPECT_EQ(OpenError(paths[1], OF_EXIST), c.b);
            EXPECT_EQ(OpenError(paths[2], OF_EXIST), c.n);
            // A new file goes where the path leads now, or nowhere.
            WORD made = OpenError("C:\\WINDOWS\\SYSTEM\\MADE.DLL", OF_CREATE | OF_WRITE);
            EXPECT_EQ(made == 0, c.n != 3 && c.n != 5);
            EXPECT_NE(::access((away + "/MADE.DLL").c_str(), F_OK), 0);
            EXPECT_NE(::access((away + "/SYSTEM/MADE.DLL").c_str(), F_OK), 0);
            EXPECT_NE(::access(Host("c/WINDOWS/OLD/MADE.DLL").c_str(), F_OK), 0);
        }
    }
    seams::SetStandingError("inotify_add_watch", 0);
    ASSERT_EQ(system(("rm -rf '" + away + "'").c_str()), 0);
}

}  // namespace
