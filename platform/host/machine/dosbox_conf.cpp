// platform/host/machine/: the simulated machine: its set-up (setup), its
// state and drive table (simulated.h, the ground kernel/ reads), its drives
// named (named_drive) and the DOSBox configurations that name them
// (dosbox_conf). It may include kernel/, drives/ and its folders, base/,
// platform/x86/, platform/win16.h and formats/; simulated.h only
// drives/drive.h and platform/win16.h.
//
// DOSBox configurations: sections in brackets, '#' comments, and in
// [autoexec] one batch command a line. MOUNT LETTER FOLDER [-t dir|floppy|
// cdrom|overlay] [options] and IMGMOUNT LETTER IMAGE... [-t floppy|hdd|iso|
// cdrom] [-fs fat|iso|none] [options], options anywhere after the command,
// paths in double quotes when they hold blanks; MOUNT -U LETTER unmounts.
// As in DOSBox, a letter already mounted stays as it is, MOUNT of a file and
// IMGMOUNT of a folder mount nothing. A line with a NUL byte, one longer
// than DOSBox's shell takes (4,096 bytes) and "~" without HOME stop the
// reading.
#include "platform/host/machine/dosbox_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/host/base/text.h"
#include "platform/host/drives/disk/dos_letters.h"
#include "platform/host/drives/disk/image.h"
#include "platform/host/drives/disk/partition_table.h"

namespace host {
namespace {

// The longest line DOSBox's shell runs.
const size_t kMaxLine = 4096;

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Blank-separated words; a double quote starts or ends a quoted run.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

// Options of MOUNT and IMGMOUNT (DOSBox's and DOSBox-X's) that take a value.
const std::set<std::string> kValued = {"-t", "-fs", "-size", "-label", "-freesize", "-usecd", "-ide", "-o",
                                       "-chs", "-lba", "-reservecyl", "-el", "-z", "-bootcd"};

struct Command {
    std::vector<std::string> args;         // the words that are no options
    std::map<std::string, std::string> options;  // lower case; flags map to ""
};

Command Split(const std::vector<std::string>& words) {
    Command c;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.size() > 1 && w[0] == '-') {
            std::string name = Lower(w);
            std::string value;
            if (kValued.count(name) && i + 1 < words.size()) value = name == "-label" ? words[++i] : Lower(words[++i]);
            c.options[name] = value;
        } else {
            c.args.push_back(w);
        }
    }
    return c;
}

// "c", "C" or "c:" -> 'C'; 0 when it is no drive letter.
char Letter(const std::string& s) {
    if (s.empty() || s.size() > 2 || (s.size() == 2 && s[1] != ':')) return 0;
    return std::isalpha(static_cast<unsigned char>(s[0])) ? char(std::toupper(static_cast<unsigned char>(s[0]))) : 0;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && Lower(s.substr(s.size() - tail.size())) == tail;
}

class Reader {
public:
    Reader(const std::string& name, const std::string& folder, const std::string& home, DosboxDrives* out)
        : name_(name), folder_(folder), home_(home), out_(out) {}

    bool Line(const std::string& raw, unsigned number, std::string* error) {
        where_ = Format("%s line %u", name_.c_str(), number);
        if (raw.find('\0') != std::string::npos) return Fail(error, "a NUL byte in the line");
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') return true;
        if (line[0] == '[') {
            size_t close = line.find(']');
            autoexec_ = close != std::string::npos && Lower(Trim(line.substr(1, close - 1))) == "autoexec";
            return true;
        }
        if (!autoexec_) return true;
        if (line[0] == '@') line = Trim(line.substr(1));
        std::vector<std::string> words = Words(line);
        if (words.empty()) return true;
        // "mount", "MOUNT.COM", "Z:\MOUNT"
        std::string command = Lower(words[0]);
        size_t slash = command.find_last_of("\\/");
        if (slash != std::string::npos) command = command.substr(slash + 1);
        if (EndsWith(command, ".com") || EndsWith(command, ".exe")) command.resize(command.size() - 4);
        if (command == "mount") return Mount(Split(words), error);
        if (command == "imgmount") return ImgMount(Split(words), error);
        return true;
    }

    // A line too long to take, by its length alone.
    bool Long(size_t length, unsigned number, std::string* error) {
        where_ = Format("%s line %u", name_.c_str(), number);
        return Fail(error, Format("a line of %zu bytes, over the %zu DOSBox takes", length, kMaxLine));
    }

private:
    bool Fail(std::string* error, const std::string& text) {
        *error = Format("%s: %s", where_.c_str(), text.c_str());
        return false;
    }
    void Note(char letter, const std::string& text) {
        out_->notes.push_back({letter, Format("%s (%s)", text.c_str(), where_.c_str())});
    }

    static bool FromHome(const std::string& p) { return p == "~" || p.compare(0, 2, "~/") == 0; }

    std::string HostPath(const std::string& p) const {
        if (FromHome(p)) return home_ + p.substr(1);
        if (!p.empty() && p[0] == '/') return p;
        return folder_ + "/" + p;
    }

    // Unmounts with -u; false when the letter is no drive letter.
    bool Unmount(const Command& c, std::string* error) {
        char letter = c.args.empty() ? 0 : Letter(c.args[0]);
        if (!letter) return Fail(error, "-u needs a drive letter");
        mounted_.erase(letter);
        for (size_t i = 0; i < out_->drives.size(); ++i)
            if (out_->drives[i].letter == letter) out_->drives.erase(out_->drives.begin() + long(i--));
        return true;
    }

    // The drive, unless its letter is mounted already or the path is of
    // the other kind (folder wants a folder); *added says whether it was.
    // False when the path cannot be had.
    bool Add(char letter, const std::string& path, bool folder, bool* added, std::string* error) {
        *added = false;
        if (FromHome(path) && home_.empty()) return Fail(error, Format("%s: HOME is not set", path.c_str()));
        if (mounted_.count(letter)) {
            Note(letter, "left out: the drive is mounted already");
            return true;
        }
        const std::string host = HostPath(path);
        struct stat st;
        std::string image;
        unsigned partition;
        bool exists = ::stat(host.c_str(), &st) == 0;
        bool isFolder = exists && S_ISDIR(st.st_mode);
        if (!exists && SplitPartitionNumber(host, &image, &partition) && ::stat(image.c_str(), &st) == 0) {
            exists = true;
            isFolder = false;  // a partition of an image file
        }
        if (exists && isFolder != folder) {
            Note(letter, folder ? "left out: MOUNT takes a folder, this is a file (as in DOSBox)"
                                : "left out: IMGMOUNT takes image files, this is a folder (as in DOSBox)");
            return true;
        }
        mounted_.insert(letter);
        out_->drives.push_back(NameDrive(letter, host));
        *added = true;
        return true;
    }

    bool Mount(const Command& c, std::string* error) {
        if (c.options.count("-u")) return Unmount(c, error);
        if (c.args.empty() && c.options.empty()) return true;  // lists the mounts
        if (c.options.count("-z")) return true;                 // moves DOSBox's own Z:
        char letter = c.args.empty() ? 0 : Letter(c.args[0]);
        if (!letter || c.args.size() < 2) return Fail(error, "mount needs a drive letter and a folder");
        auto t = c.options.find("-t");
        std::string type = t == c.options.end() ? "dir" : t->second;
        if (type == "cdrom" || type == "iso") {
            Note(letter, "left out: a CD-ROM drive");
            return true;
        }
        if (type == "overlay") {
            Note(letter, "left out: an overlay of another drive");
            return true;
        }
        if (type != "dir" && type != "floppy") return Fail(error, "mount of an unknown type " + type);
        if (c.options.count("-ro")) {
            Note(letter, "left out: mounted read-only");
            return true;
        }
        auto label = c.options.find("-label");
        bool added;
        if (!Add(letter, c.args[1], true, &added, error)) return false;
        if (added && label != c.options.end()) out_->drives.back().label = label->second;
        return true;
    }

    bool ImgMount(const Command& c, std::string* error) {
        if (c.options.count("-u")) return Unmount(c, error);
        if (c.args.empty()) return Fail(error, "imgmount needs a drive letter and an image");
        const std::string& first = c.args[0];
        char letter = Letter(first);
        const bool number = !letter && first.size() == 1 && std::isdigit(static_cast<unsigned char>(first[0]));
        if ((!letter && !number) || c.args.size() < 2) return Fail(error, "imgmount needs a drive letter and an image");
        const char noted = letter ? letter : first[0];
        auto t = c.options.find("-t"), fs = c.options.find("-fs");
        std::string type = t == c.options.end() ? "" : t->second;
        const bool none = fs != c.options.end() && fs->second == "none";
        const std::string& image = c.args[1];
        if (type == "iso" || type == "cdrom" || (type.empty() && (EndsWith(image, ".iso") || EndsWith(image, ".cue")))) {
            Note(noted, "left out: a CD-ROM image");
            return true;
        }
        if (!type.empty() && type != "floppy" && type != "hdd") return Fail(error, "imgmount of an unknown type " + type);
        if (number && (!none || first[0] > '3')) {
            Note(noted, none ? "left out: a disk by BIOS number past 3, which DOS does not letter"
                             : "left out: a disk by BIOS number without -fs none, which DOSBox does not mount");
            return true;
        }
        if (letter && none) {
            Note(letter, "left out: a disk without a file system (-fs none)");
            return true;
        }
        if (c.options.count("-ro")) {
            Note(noted, "left out: mounted read-only");
            return true;
        }
        if (c.args.size() > 2)
            Note(noted, Format("the first of %zu images; DOSBox swaps in the others", c.args.size() - 1));
        bool added;
        if (number && first[0] >= '2') {
            unsigned n = unsigned(first[0] - '0');
            for (const DosboxDrives::HardDisk& d : out_->hardDisks)
                if (d.number == n) {
                    Note(noted, "left out: the disk is mounted already");
                    return true;
                }
            if (FromHome(image) && home_.empty()) return Fail(error, Format("%s: HOME is not set", image.c_str()));
            out_->hardDisks.push_back({n, HostPath(image), where_});
            return true;
        }
        return Add(number ? char('A' + (first[0] - '0')) : letter, image, false, &added, error);
    }

    std::string name_, folder_, home_, where_;
    DosboxDrives* out_;
    bool autoexec_ = false;
    std::set<char> mounted_;
};

// Cuts text into lines for the reader, holding at most one line (and one
// byte past the longest taken) at a time.
class Lines {
public:
    explicit Lines(Reader* reader) : reader_(reader) {}
    bool Feed(const char* p, size_t n, std::string* error) {
        for (const char* end = p + n; p < end;) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* stop = nl ? nl : end;
            line_.append(p, std::min(size_t(stop - p), kMaxLine + 1 - std::min(line_.size(), kMaxLine + 1)));
            over_ += size_t(stop - p);
            p = stop;
            if (!nl) break;
            if (!Take(error)) return false;
            ++p;
        }
        return true;
    }
    bool Finish(std::string* error) { return Take(error); }

private:
    // The line, or for one too long its first bytes past the longest, and
    // its length.
    bool Take(std::string* error) {
        bool ok = over_ > kMaxLine ? reader_->Long(over_, ++number_, error) : reader_->Line(line_, ++number_, error);
        line_.clear();
        over_ = 0;
        return ok;
    }
    Reader* reader_;
    std::string line_;
    size_t over_ = 0;  // the line's whole length
    unsigned number_ = 0;
};

}  // namespace

bool ParseDosboxConf(const std::string& text, const std::string& name, const std::string& folder,
                     const std::string& home, DosboxDrives* out, std::string* error) {
    *out = DosboxDrives();
    Reader reader(name, folder, home, out);
    Lines lines(&reader);
    return lines.Feed(text.data(), text.size(), error) && lines.Finish(error);
}

bool ReadDosboxConf(const std::string& path, DosboxDrives* out, std::string* error) {
    // A regular file only: a FIFO would block, a folder reads as nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "" : path.substr(0, slash);
    const char* home = std::getenv("HOME");
    *out = DosboxDrives();
    Reader reader(path, folder, home ? home : "", out);
    Lines lines(&reader);
    bool parsed = true;
    char buf[4096];
    while (ok && parsed) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        parsed = lines.Feed(buf, size_t(n), error);
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
        *error = path + ": cannot read the DOSBox configuration";
        return false;
    }
    return parsed && lines.Finish(error);
}

bool LetterHardDisks(DosboxDrives* conf, std::vector<std::shared_ptr<disk::Image>>* held, std::string* error) {
    // In BIOS order: 2 (80h) before 3 (81h).
    std::vector<DosboxDrives::HardDisk> disks;
    for (unsigned n = 2; n <= 3; ++n)
        for (const DosboxDrives::HardDisk& d : conf->hardDisks)
            if (d.number == n) disks.push_back(d);
    std::vector<disk::HardDiskTable> tables(disks.size());
    std::vector<bool> inUse(disks.size(), false);
    for (size_t d = 0; d < disks.size(); ++d) {
        bool busy = false;
        std::shared_ptr<disk::Image> image = disk::Image::Open(disks[d].path, error, &busy);
        if (!image && !busy) return false;
        if (!image) {
            // Lettered as one primary partition, for the machine to say who holds it.
            error->clear();
            inUse[d] = true;
            tables[d].partitions.push_back(disk::Partition{1, 0x06, 0, 0, false});
            continue;
        }
        held->push_back(image);
        std::string why;
        if (disk::ReadPartitionTable(image->Disk(), &tables[d].partitions, &why) == disk::TableRead::Malformed) {
            *error = disks[d].path + ": a partition table DOS could not use: " + why;
            return false;
        }
        uint8_t mbr[512];
        if (image->Disk().Read(0, mbr, sizeof mbr) == 0)
            for (unsigned slot = 0; slot < 4; ++slot)
                if (mbr[0x1BE + 16 * slot] == 0x80) tables[d].active = slot + 1;
    }
    std::vector<bool> lettered(disks.size(), false);
    for (const disk::Lettered& l : disk::DosLetters(tables)) {
        const DosboxDrives::HardDisk& d = disks[l.disk];
        lettered[l.disk] = true;
        bool mounted = false;
        for (const NamedDrive& drive : conf->drives) mounted = mounted || drive.letter == l.letter;
        if (mounted) {
            conf->notes.push_back({l.letter, Format("left out: partition %u of hard disk %u, which DOS letters %c:, "
                                                    "mounted already (%s)",
                                                    l.partition, d.number, l.letter, d.where.c_str())});
            continue;
        }
        NamedDrive named;
        named.letter = l.letter;
        named.path = d.path;
        named.partition = inUse[l.disk] ? 0 : l.partition;
        conf->drives.push_back(named);
    }
    for (size_t d = 0; d < disks.size(); ++d)
        if (!lettered[d])
            conf->notes.push_back({char('0' + disks[d].number),
                                   Format("left out: hard disk %u has no FAT12 or FAT16 partition DOS letters (%s)",
                                          disks[d].number, disks[d].where.c_str())});
    return true;
}

void AddDosboxDrives(const DosboxDrives& conf, std::vector<NamedDrive>* drives) {
    std::vector<NamedDrive> taken;
    for (const NamedDrive& d : conf.drives) {
        bool given = false;
        for (const NamedDrive& o : *drives) given = given || o.letter == d.letter;
        if (!given) taken.push_back(d);
    }
    drives->insert(drives->begin(), taken.begin(), taken.end());
}

}  // namespace host
