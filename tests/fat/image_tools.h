// Disk images made, read and checked by the real tools (mtools, dosfstools),
// and an image drive opened on them.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/drives/drive.h"

namespace fattest {

// Runs a shell command; its exit status, and its standard output in out.
int Run(const std::string& command, std::string* out = nullptr);
std::string Quote(const std::string& s);

std::vector<uint8_t> ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Bytes that differ from one position to the next and from seed to seed.
std::vector<uint8_t> Pattern(size_t n, unsigned seed);
std::string Str(const std::vector<uint8_t>& v);
// The whole virtual disk of an image as our block devices read it, or what
// stopped them.
std::string OurDisk(const std::string& path);

// A fresh temporary folder per test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

struct ImageKind {
    const char* name;
    // mformat's -f size in KB; 0 for a FAT16 volume of fat16Mb megabytes made by mkfs.fat.
    int floppyKb;
    int fat16Mb;
};
inline void PrintTo(const ImageKind& kind, std::ostream* os) { *os << kind.name; }

// Makes the image with the label KESTREL_DSK; false when the tool failed.
bool MakeImage(const ImageKind& kind, const std::string& path);

// The tools' view of an image.
class Tools {
public:
    explicit Tools(std::string image) : image_(std::move(image)) {}
    bool CopyIn(const std::string& hostFile, const std::string& dosPath);
    bool CopyIn(const std::vector<uint8_t>& bytes, const std::string& dosPath);
    // The file's bytes as mcopy reads them; false when mcopy cannot.
    bool CopyOut(const std::string& dosPath, std::vector<uint8_t>* bytes);
    bool MakeDir(const std::string& dosPath);
    // mdir's line for one file ("NAME  EXT  SIZE YYYY-MM-DD  HH:MM"), empty
    // when mdir does not list it.
    std::string DirLine(const std::string& dosPath);
    // The free bytes mdir reports.
    long long FreeBytes();
    // fsck.fat -n: true when it finds nothing to mend; its report in report.
    bool Clean(std::string* report = nullptr);

    // A gtest expectation that Clean() holds, with fsck's report on failure.
    void ExpectClean();

private:
    std::string image_;
};

std::unique_ptr<host::Drive> OpenImage(const std::string& path);

// "A\B.TXT" -> {"A", "B.TXT"}.
host::DosPath P(const std::string& dosPath);

// Whole-file helpers over a drive; 0 or the first DOS error (or 0xFFFF for a
// failed read or write).
win::WORD WriteFile(host::Drive& drive, const std::string& path, const std::vector<uint8_t>& bytes,
                    size_t piece = 4096, bool stamp = false, win::WORD date = 0, win::WORD time = 0);
win::WORD ReadFile(host::Drive& drive, const std::string& path, std::vector<uint8_t>* bytes);

inline win::WORD DosDate(int y, int m, int d) { return win::WORD(((y - 1980) << 9) | (m << 5) | d); }
inline win::WORD DosTime(int h, int m, int s) { return win::WORD((h << 11) | (m << 5) | (s / 2)); }

}  // namespace fattest
