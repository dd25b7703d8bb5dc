#include "tests/support/machine_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tests/support/machine_dir.h"

namespace testing_support {
namespace {

std::string Q(const std::string& s) { return ShellQuote(s); }

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const char* DriveKindName(DriveKind kind) { return kind == DriveKind::Folder ? "Folder" : "Image"; }

MachineDisk::MachineDisk(DriveKind kind, const std::string& machine, char letter)
    : kind_(kind), machine_(machine), letter_(char(std::tolower(static_cast<unsigned char>(letter)))) {}

std::string MachineDisk::Image() const { return machine_ + "/" + letter_ + ".img"; }
std::string MachineDisk::Folder() const { return machine_ + "/" + letter_; }

void MachineDisk::Make(const char* label) {
    Remove();
    if (kind_ == DriveKind::Folder) {
        MakeDirs(Folder());
        if (label) WriteFile(Folder() + "/.windows-label", std::string(label) + "\n");
        return;
    }
    std::string out, image = Q(Image());
    bool diskette = letter_ == 'a' || letter_ == 'b';
    std::string make = diskette ? "mformat -C -f 1440 -v KESTREL_DSK -i " + image + " ::"
                                : "truncate -s 16M " + image + " && " KESTREL_MKFS_FAT " -F 16 -n KESTREL_DSK " + image;
    // A FAT volume keeps its label in upper case (mlabel would leave the boot
    // sector's copy as given, which fsck.fat takes for damage).
    std::string name = label ? " ::" + Q(Upper(label)) : " -c ::";
    ASSERT_EQ(Shell(make + " && mlabel -i " + image + name, &out), 0) << out;
}

void MachineDisk::Remove() { Shell("rm -rf " + Q(Folder()) + " " + Q(Image())); }

void MachineDisk::MakeDir(const std::string& path) {
    if (kind_ == DriveKind::Folder) return MakeDirs(Folder() + "/" + path);
    std::string out, at;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        at = path.substr(0, i);
        Shell("mmd -i " + Q(Image()) + " " + Q("::" + at), &out);
    }
}

void MachineDisk::Put(const std::string& path, const std::string& bytes) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) MakeDir(path.substr(0, slash));
    if (kind_ == DriveKind::Folder) return WriteFile(Folder() + "/" + path, bytes);
    std::string host = machine_ + "/.put", out;
    WriteFile(host, bytes);
    EXPECT_EQ(Shell("mcopy -o -i " + Q(Image()) + " " + Q(host) + " " + Q("::" + path), &out), 0) << out;
    std::remove(host.c_str());
}

std::string MachineDisk::Get(const std::string& path) {
    if (kind_ == DriveKind::Folder) return ReadFile(Folder() + "/" + path);
    std::string host = machine_ + "/.get";
    std::remove(host.c_str());
    if (Shell("mcopy -n -i " + Q(Image()) + " " + Q("::" + path) + " " + Q(host)) != 0) return "";
    std::string bytes = ReadFile(host);
    std::remove(host.c_str());
    return bytes;
}

std::vector<std::string> MachineDisk::Names(const std::string& folder) {
    std::vector<std::string> names;
    if (kind_ == DriveKind::Folder) {
        for (const std::string& n : ListDir(Folder() + (folder.empty() ? "" : "/" + folder)))
            if (n != ".windows-label") names.push_back(Upper(n));
    } else {
        std::string out, prefix = "::/" + (folder.empty() ? "" : folder + "/");
        Shell("mdir -b -i " + Q(Image()) + " " + Q("::" + folder), &out);
        size_t at = 0;
        while (at < out.size()) {
            size_t nl = out.find('\n', at);
            std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (line.compare(0, prefix.size(), prefix) == 0) {
                std::string name = line.substr(prefix.size());
                if (!name.empty() && name.back() == '/') name.pop_back();  // a folder
                names.push_back(Upper(name));
            }
            at = nl == std::string::npos ? out.size() : nl + 1;
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool MachineDisk::Stamped(const std::string& path, unsigned date, unsigned time) {
    unsigned year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
    unsigned hour = time >> 11, minute = (time >> 5) & 63;
    if (kind_ == DriveKind::Folder) {
        unsigned d, t;
        FileDosDateTime(Folder() + "/" + path, &d, &t);
        return d == date && t == time;
    }
    // mdir's line: "KESTRELV 386     80351 1996-01-03   7:00"
    std::string out;
    Shell("mdir -i " + Q(Image()) + " " + Q("::" + path), &out);
    char want[32];
    std::snprintf(want, sizeof want, "%04u-%02u-%02u %3u:%02u", year, month, day, hour, minute);
    return out.find(want) != std::string::npos;
}

bool MachineDisk::Clean(std::string* report) {
    if (kind_ == DriveKind::Folder) return true;
    std::string out;
    int status = Shell(KESTREL_FSCK_FAT " -n " + Q(Image()), &out);
    if (report) *report = out;
    return status == 0;
}

std::string MachineDisk::Snapshot() {
    if (kind_ == DriveKind::Image) return ReadFile(Image());
    std::string out;
    Shell("cd " + Q(Folder()) + " && find . -type f -printf '%p %s %T@\\n' | sort && find . -type f -exec md5sum {} + | sort", &out);
    return out;
}

}  // namespace testing_support
