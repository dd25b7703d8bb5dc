// The simulated machine: its folder, its drives, its settings.
#include "platform/host/machine/setup.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/host/base/results.h"
#include "platform/host/base/seam.h"
#include "platform/host/base/text.h"
#include "platform/host/drives/critical_error.h"
#include "platform/host/drives/fat/image_drive.h"
#include "platform/host/drives/folder/folder_drive.h"
#include "platform/host/kernel/calls.h"
#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/simulated.h"
#include "platform/x86/machine.h"

namespace host {
namespace {

std::string Canonical(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return "";
    return buf;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The drive named, from a folder or an image file (or a partition
// of one); null with a reason. An image that another program holds, or
// that holds no readable volume, is still a drive whose every call fails,
// and the machine's notices say why; what the check of its volume found
// goes to the disk events (and the notices).
std::unique_ptr<Drive> OpenDrive(const NamedDrive& named, std::string* error) {
    std::string canonical = Canonical(named.path);
    if (canonical.empty() || (named.partition && IsDirectory(canonical))) {
        *error = "no such drive folder or image: " + named.path;
        return nullptr;
    }
    if (IsDirectory(canonical)) return MakeFolderDrive(canonical, named.letter, named.label);
    char letter = named.letter;
    unsigned partition = named.partition;
    std::string failing;
    std::vector<DiskNote> notes;
    std::unique_ptr<Drive> drive = MakeImageDrive(canonical, partition, letter, error, &failing, &notes);
    if (drive && !failing.empty()) Simulated().notices.push_back(Format("drive %c: %s", letter, failing.c_str()));
    for (const DiskNote& n : notes) {
        Simulated().diskEvents.push_back({letter, n.text});
        if (n.stderrToo)
            Simulated().notices.push_back(partition ? Format("drive %c: %s:%u: %s", letter, canonical.c_str(), partition,
                                                             n.text.c_str())
                                                    : Format("drive %c: %s: %s", letter, canonical.c_str(), n.text.c_str()));
    }
    return drive;
}

// Windows' longest path (MAX_PATH), its NUL included.
const size_t kMaxPath = 260;

bool ValidSystemDir(const std::string& s) {
    return s.size() >= 3 && s.size() < kMaxPath && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
           s[2] == '\\';
}

}  // namespace

bool OpenMachine(const MachineOptions& options, std::string* error) {
    CloseMachine();
    SimulatedMachine& m = Simulated();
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
    x86::SetFaultHook(CallRefused);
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
    for (const NamedDrive& named : options.drives) m.drives[named.letter] = nullptr;
    // A file "a.img" (any case) makes drive A: that disk image, before a folder "a/".
    for (const std::string& n : names) {
        if (n.size() != 5 || !std::isalpha(static_cast<unsigned char>(n[0])) || strcasecmp(n.c_str() + 1, ".img") != 0)
            continue;
        std::string path = folder + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        char letter = char(std::toupper(static_cast<unsigned char>(n[0])));
        if (m.drives.count(letter)) continue;
        std::unique_ptr<Drive> drive = OpenDrive(NameDrive(letter, path), error);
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
    for (const NamedDrive& named : options.drives) {
        std::unique_ptr<Drive> drive = OpenDrive(named, error);
        if (!drive) {
            CloseMachine();
            return false;
        }
        m.drives[named.letter] = std::move(drive);
    }
    m.open = true;
    return true;
}

void CloseMachine() {
    CloseAllFiles();
    SimulatedMachine& m = Simulated();
    m.drives.clear();
    m.notices.clear();
    m.diskEvents.clear();
    m.diskFree.clear();
    m.diskUsed.clear();
    SwapErrorMode(0);
    m.open = false;
    ResetResults();
    SeamMachineClosed();
}

std::vector<std::string> AmbiguousNameWarnings() {
    SimulatedMachine& m = Simulated();
    std::vector<std::string> lines;
    // "C:\WINDOWS\SYSTEM": C:'s root, then WINDOWS, then SYSTEM.
    DosPath system;
    std::string part;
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
        size_t depth = d.first == systemDrive ? system.size() : 0;
        for (size_t k = 0; k <= depth; ++k) {
            DosPath folder(system.begin(), system.begin() + long(k));
            for (const std::string& line : d.second->AmbiguousNames(folder)) lines.push_back(line);
        }
    }
    return lines;
}

const std::vector<std::pair<char, std::string>>& MachineDiskEvents() { return Simulated().diskEvents; }

const std::vector<std::string>& MachineNotices() { return Simulated().notices; }

void SetDiskFree(char letter, const win::DISKFREE* figures) {
    SimulatedMachine& m = Simulated();
    char l = char(std::toupper(static_cast<unsigned char>(letter)));
    m.diskUsed.erase(l);
    if (figures)
        m.diskFree[l] = *figures;
    else
        m.diskFree.erase(l);
}

}  // namespace host
