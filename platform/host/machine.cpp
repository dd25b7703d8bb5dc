// The simulated machine: its folder, its drives, its settings.
#include "platform/host/machine.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/host/calls.h"
#include "platform/host/disk/image.h"
#include "platform/host/fat/image_drive.h"
#include "platform/host/folder_drive.h"
#include "platform/host/results.h"
#include "platform/host/seam.h"
#include "platform/host/state.h"
#include "platform/host/text.h"
#include "platform/host/transcript.h"
#include "platform/x86/machine.h"

namespace host {
namespace {

// Resolves links and dot parts. An empty result means the path could not be resolved, and an empty
// path always ends that way.
std::string Canonical(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return "";
    return buf;
}

// Follows a symbolic link to its target, unlike the lstat checks in OpenMachine's scans.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The drive of an image file. One that another program holds, or that
// holds no readable volume, is still a drive whose every call fails, and the
// machine's notices say why; what the check of its volume found goes to the
// disk events (and the notices).
std::unique_ptr<Drive> MakeDiskDrive(const std::string& path, unsigned partition, char letter, std::string* error) {
    std::string failing;
    std::vector<DiskNote> notes;
    std::unique_ptr<Drive> drive = MakeImageDrive(path, partition, letter, error, &failing, &notes);
    if (drive && !failing.empty()) Machine().notices.push_back(Format("drive %c: %s", letter, failing.c_str()));
    for (const DiskNote& n : notes) {
        Machine().diskEvents.push_back({letter, n.text});
        if (n.stderrToo)
            Machine().notices.push_back(partition ? Format("drive %c: %s:%u: %s", letter, path.c_str(), partition, n.text.c_str())
                                                  : Format("drive %c: %s: %s", letter, path.c_str(), n.text.c_str()));
    }
    return drive;
}

// A drive from a folder, an image file, or a partition of one ("disk.img:2");
// null with a reason. A folder's label, when given, stands over its
// .windows-label.
std::unique_ptr<Drive> MakeDrive(const std::string& path, char letter, const std::string& label, std::string* error) {
    std::string canonical = Canonical(path), image;
    unsigned partition = 0;
    if (canonical.empty() && disk::SplitPartitionNumber(path, &image, &partition)) {
        canonical = Canonical(image);
        if (!canonical.empty() && IsDirectory(canonical)) canonical.clear();
    }
    if (canonical.empty()) {
        *error = "no such drive folder or image: " + path;
        return nullptr;
    }
    if (IsDirectory(canonical)) return MakeFolderDrive(canonical, letter, label);
    return MakeDiskDrive(canonical, partition, letter, error);
}

// Windows' longest path (MAX_PATH), its NUL included.
const size_t kMaxPath = 260;

// Checks the form only, not that the directory exists. "C:\" is the shortest that passes, and 259
// characters the longest, which leaves room for the NUL.
bool ValidSystemDir(const std::string& s) {
    return s.size() >= 3 && s.size() < kMaxPath && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
           s[2] == '\\';
}

}  // namespace

MachineState& Machine() {
    // Built on the first call and shared by everything that follows, so a process has one machine
    // at a time.
    static MachineState state;
    return state;
}

bool OpenMachine(const MachineOptions& options, std::string* error) {
    CloseMachine();
    MachineState& m = Machine();
    // Without a folder, the drives given are the machine (a DOSBox configuration's).
    std::string folder = Canonical(options.folder);
    if ((options.folder.empty() && options.drives.empty()) || (!options.folder.empty() && folder.empty())) {
        *error = "no such machine folder: " + options.folder;
        return false;
    }
    if (!options.folder.empty() && !IsDirectory(folder)) {
        *error = "the machine is not a folder: " + options.folder;
        return false;
    }
    if (!ValidSystemDir(options.systemDir)) {
        *error = "not a DOS path of a directory: " + options.systemDir;
        return false;
    }
    // The selector calls begin as every other platform call does.
    x86::SetFaultHook(ShouldFail);
    m.folder = folder;
    m.systemDir = options.systemDir;
    m.major = options.major;
    m.minor = options.minor;
    m.modulePath = options.modulePath;
    if (m.modulePath.empty()) {
        char buf[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) m.modulePath.assign(buf, size_t(n));
    }

    // Each one-letter folder is the root of that drive, unless a drive given
    // takes its letter.
    std::vector<std::string> names;
    if (!folder.empty()) {
        DIR* d = ::opendir(folder.c_str());
        if (!d) {
            *error = "cannot read the machine folder: " + options.folder;
            return false;
        }
        while (struct dirent* e = ::readdir(d)) names.push_back(e->d_name);
        ::closedir(d);
    }
    for (const std::string& entry : options.drives)
        if (!entry.empty()) m.drives[char(std::toupper(static_cast<unsigned char>(entry[0])))] = nullptr;
    // A file "a.img" (any case) makes drive A: that disk image, before a folder "a/".
    for (const std::string& n : names) {
        if (n.size() != 5 || !std::isalpha(static_cast<unsigned char>(n[0])) || strcasecmp(n.c_str() + 1, ".img") != 0)
            continue;
        std::string path = folder + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        char letter = char(std::toupper(static_cast<unsigned char>(n[0])));
        if (m.drives.count(letter)) continue;
        std::unique_ptr<Drive> drive = MakeDiskDrive(path, 0, letter, error);
        if (!drive) {
            CloseMachine();
            return false;
        }
        m.drives[letter] = std::move(drive);
    }
    for (const std::string& n : names) {
        if (n.size() != 1 || !std::isalpha(static_cast<unsigned char>(n[0]))) continue;
        std::string path = folder + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        char letter = char(std::toupper(static_cast<unsigned char>(n[0])));
        if (!m.drives.count(letter)) m.drives[letter] = MakeFolderDrive(path, letter);
    }
    for (const std::string& entry : options.drives) {
        if (entry.size() < 3 || !std::isalpha(static_cast<unsigned char>(entry[0])) || entry[1] != '=') {
            *error = "bad drive, want LETTER=PATH: " + entry;
            CloseMachine();
            return false;
        }
        char letter = char(std::toupper(static_cast<unsigned char>(entry[0])));
        auto label = options.labels.find(letter);
        std::unique_ptr<Drive> drive =
            MakeDrive(entry.substr(2), letter, label == options.labels.end() ? "" : label->second, error);
        if (!drive) {
            CloseMachine();
            return false;
        }
        m.drives[letter] = std::move(drive);
    }
    m.open = true;
    return true;
}

void CloseMachine() {
    CloseAllFiles();
    MachineState& m = Machine();
    m.drives.clear();
    m.notices.clear();
    m.diskEvents.clear();
    m.diskFree.clear();
    m.diskUsed.clear();
    m.errorMode = 0;
    m.open = false;
    ResetResults();
    SeamMachineClosed();
}

// Expects an opened machine, since it calls each drive in the map without a null check.
std::vector<std::string> AmbiguousNameWarnings() {
    MachineState& m = Machine();
    std::vector<std::string> lines;
    // "C:\WINDOWS\SYSTEM": C:'s root, then WINDOWS, then SYSTEM.
    DosPath system;
    std::string part;
    // Starts behind "C:\" and runs one step past the end, so the last part is stored without a
    // closing backslash. Doubled or trailing backslashes give empty parts, which are dropped.
    for (size_t i = 3; i <= m.systemDir.size(); ++i) {
        if (i == m.systemDir.size() || m.systemDir[i] == '\\') {
            if (!part.empty()) system.push_back(part);
            part.clear();
        } else {
            part += char(std::toupper(static_cast<unsigned char>(m.systemDir[i])));
        }
    }
    char systemDrive = char(std::toupper(static_cast<unsigned char>(m.systemDir.empty() ? 'C' : m.systemDir[0])));
    for (auto& d : m.drives) {
        // For C:\WINDOWS\SYSTEM the depth is 2, so C: is asked about its root, WINDOWS and
        // WINDOWS\SYSTEM. Every other drive is asked about its root only.
        size_t depth = d.first == systemDrive ? system.size() : 0;
        for (size_t k = 0; k <= depth; ++k) {
            DosPath folder(system.begin(), system.begin() + long(k));
            for (const std::string& line : d.second->AmbiguousNames(folder)) lines.push_back(line);
        }
    }
    return lines;
}

const std::vector<std::pair<char, std::string>>& MachineDiskEvents() { return Machine().diskEvents; }

// Refers to the live list, which CloseMachine empties.
const std::vector<std::string>& MachineNotices() { return Machine().notices; }

void DriveNotice(char letter, const std::string& text) {
    TranscriptDisk(letter, text);
    std::fprintf(stderr, "kestrel-updater: drive %c: %s\n", letter, text.c_str());
}

// Takes either case. The machine keeps ownership, so the pointer must not be used after
// CloseMachine.
Drive* DriveFor(char letter) {
    MachineState& m = Machine();
    auto it = m.drives.find(char(std::toupper(static_cast<unsigned char>(letter))));
    return it == m.drives.end() ? nullptr : it->second.get();
}

void SetDiskFree(char letter, const win::DISKFREE* figures) {
    MachineState& m = Machine();
    char l = char(std::toupper(static_cast<unsigned char>(letter)));
    // The diskUsed entry goes in both cases, so new figures do not inherit one recorded under the
    // former ones.
    m.diskUsed.erase(l);
    if (figures)
        m.diskFree[l] = *figures;
    else
        m.diskFree.erase(l);
}

}  // namespace host
