/*
 * Gives the FAT tests two ways into one disk image: mtools and fsck.fat run as shell commands, and
 * the host library's own drive and disk code called directly, so what one side writes the other
 * can read back. The command wrappers build a quoted command line and turn its exit status or
 * printed output into a bool, a string or a number. Byte vectors pass to and from mcopy through a
 * scratch file named after the image. The drive helpers return the drive's error codes, with
 * 0xFFFF added for a short read or write.
 */
#include "tests/fat/image_tools.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/host/drives/disk/image.h"
#include "platform/host/drives/fat/image_drive.h"
#include "tests/support/machine_dir.h"

namespace fattest {

int Run(const std::string& command, std::string* out) { return testing_support::Shell(command, out); }

std::string Quote(const std::string& s) { return testing_support::ShellQuote(s); }

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Failures come back as text in place of the disk's bytes, so a comparison with the expected
// contents fails and shows the reason.
std::string OurDisk(const std::string& path) {
    std::string error;
    std::shared_ptr<host::disk::Image> image = host::disk::Image::Open(path, &error);
    if (!image) return "cannot open: " + error;
    std::string bytes(size_t(image->Disk().Size()), '\0');
    if (image->Disk().Read(0, &bytes[0], bytes.size()) != 0) return "cannot read";
    return bytes;
}

std::vector<uint8_t> ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A xorshift generator, so the same seed repeats the same bytes and a shorter pattern is the
// beginning of a longer one. A state of zero would stay zero; the added 1 makes seed 0 start at 1,
// whose first step gives 270369 and so the byte 0x21.
std::vector<uint8_t> Pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = uint8_t(x);
    }
    return v;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/fat-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // mtools complains of geometries that no drive has unless told not to.
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
}

// Write permission comes back first, because rm cannot empty a directory that a test made
// read-only.
TempDir::~TempDir() { Run("chmod -R u+w " + Quote(dir_) + " && rm -rf " + Quote(dir_)); }

bool MakeImage(const ImageKind& kind, const std::string& path) {
    if (kind.floppyKb)
        return Run("mformat -C -f " + std::to_string(kind.floppyKb) + " -v KESTREL_DSK -i " + Quote(path) + " ::") == 0;
    // mkfs.fat takes the volume's size from the file's length, so truncate must set that first.
    return Run("truncate -s " + std::to_string(kind.fat16Mb) + "M " + Quote(path) + " && " KESTREL_MKFS_FAT " -F 16 -n KESTREL_DSK " + Quote(path)) == 0;
}

bool Tools::CopyIn(const std::string& hostFile, const std::string& dosPath) {
    return Run("mcopy -o -i " + Quote(image_) + " " + Quote(hostFile) + " " + Quote("::" + dosPath)) == 0;
}

bool Tools::CopyIn(const std::vector<uint8_t>& bytes, const std::string& dosPath) {
    std::string host = image_ + ".in";
    WriteHostFile(host, bytes);
    bool ok = CopyIn(host, dosPath);
    ::unlink(host.c_str());
    return ok;
}

// The bytes are replaced only when mcopy succeeds; after a failure the caller's vector is as it
// was.
bool Tools::CopyOut(const std::string& dosPath, std::vector<uint8_t>* bytes) {
    std::string host = image_ + ".out";
    ::unlink(host.c_str());
    if (Run("mcopy -n -i " + Quote(image_) + " " + Quote("::" + dosPath) + " " + Quote(host)) != 0) return false;
    *bytes = ReadHostFile(host);
    ::unlink(host.c_str());
    return true;
}

bool Tools::MakeDir(const std::string& dosPath) {
    return Run("mmd -i " + Quote(image_) + " " + Quote("::" + dosPath)) == 0;
}

std::string Tools::DirLine(const std::string& dosPath) {
    std::string out;
    if (Run("mdir -i " + Quote(image_) + " " + Quote("::" + dosPath), &out) != 0) return "";
    // For "WINDOWS\SYSTEM\KESTRELV.386" this leaves "KESTRELV": mdir prints name and extension in
    // separate columns, so only the name can be matched.
    std::string base = dosPath.substr(dosPath.find_last_of("\\/") + 1);
    base = base.substr(0, base.find('.'));
    size_t at = 0;
    while ((at = out.find('\n', at)) != std::string::npos) {
        ++at;
        // The space after the name keeps "SETUP" from matching a line for "SETUP2".
        if (out.compare(at, base.size(), base) == 0 && out[at + base.size()] == ' ') {
            std::string line = out.substr(at, out.find('\n', at) - at);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            return line;
        }
    }
    return "";
}

long long Tools::FreeBytes() {
    std::string out;
    if (Run("mdir -i " + Quote(image_) + " ::", &out) != 0) return -1;
    size_t end = out.find(" bytes free");
    if (end == std::string::npos) return -1;
    size_t start = out.rfind('\n', end);
    // mdir groups the digits with spaces, so "1 457 664 bytes free" is gathered into 1457664.
    std::string digits;
    for (size_t i = start + 1; i < end; ++i)
        if (out[i] >= '0' && out[i] <= '9') digits += out[i];
    return std::stoll(digits);
}

bool Tools::Clean(std::string* report) {
    std::string out;
    int rc = Run(KESTREL_FSCK_FAT " -n " + Quote(image_), &out);
    if (report) *report = out;
    return rc == 0;
}

std::unique_ptr<host::Drive> OpenImage(const std::string& path) {
    std::string error;
    std::unique_ptr<host::Drive> d = host::MakeImageDrive(path, 0, 'A', &error);
    if (!d) std::fprintf(stderr, "%s\n", error.c_str());
    return d;
}

// Splits at backslashes only: "WINDOWS\SYSTEM" gives two parts, and an empty string gives one
// empty part.
host::DosPath P(const std::string& dosPath) {
    host::DosPath p;
    size_t start = 0;
    while (true) {
        size_t bs = dosPath.find('\\', start);
        p.push_back(dosPath.substr(start, bs - start));
        if (bs == std::string::npos) break;
        start = bs + 1;
    }
    return p;
}

// Writes in calls of at most piece bytes: 1000 bytes with a piece of 512 go as 512 and 488. The
// piece must be above zero, or the loop would not advance.
win::WORD WriteFile(host::Drive& drive, const std::string& path, const std::vector<uint8_t>& bytes, size_t piece,
                    bool stamp, win::WORD date, win::WORD time) {
    std::unique_ptr<host::DriveFile> f;
    win::WORD e = drive.Open(P(path), host::OpenMode::Create, &f);
    if (e) return e;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        if (f->Write(bytes.data() + at, n) != long(n)) {
            f->Close();
            return 0xFFFF;
        }
    }
    if (stamp && (e = f->SetDateTime(date, time)) != 0) {
        f->Close();
        return e;
    }
    // An error that shows only on closing is still returned.
    return f->Close();
}

win::WORD ReadFile(host::Drive& drive, const std::string& path, std::vector<uint8_t>* bytes) {
    std::unique_ptr<host::DriveFile> f;
    win::WORD e = drive.Open(P(path), host::OpenMode::Read, &f);
    if (e) return e;
    long length = f->Length();
    bytes->assign(size_t(length < 0 ? 0 : length), 0);
    long n = length > 0 ? f->Read(bytes->data(), (unsigned long)length) : 0;
    e = f->Close();
    // A negative length also ends here, since nothing was read and n is 0.
    if (n != length) return 0xFFFF;
    return e;
}

void Tools::ExpectClean() {
    std::string report;
    EXPECT_TRUE(Clean(&report)) << report;
}

}  // namespace fattest
