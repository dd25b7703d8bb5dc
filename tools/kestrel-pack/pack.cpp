// kestrel-pack's work: the updater's payload resources from the new driver
// and setup program, or from chunks an outside compressor made.
//
// SRCDIR holds KESTRELV.386 and SETUP.EXE (compressed here), or the chunks
// driver.000... and setup.000... with either the two files or a file
// `lengths`: each file's expanded length and the CRC-32 of its expanded
// bytes, driver first ("80351 1a2b3c4d" and "16656 0badf00d", one file a
// line). OUTDIR gets header.bin, chunkNNN.bin (NNN the resource number),
// digest.bin (lengths and CRC-32s, RCDATA 98) and payload.rc. A payload
// without a digest (`lengths` with the lengths alone) is packed only with
// --no-digest.
#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/payload_format.h"
#include "tools/codec/codec.h"
#include "tools/kestrel-pack/pack.h"

namespace {

namespace pf = payload_format;
typedef std::vector<uint8_t> Bytes;

// A refusal: one line, a file's name first; Pack gives it back as its error.
struct Refusal {
    std::string message;
};
// The exception is caught in Pack alone, so anything that may refuse has to run beneath it.
[[noreturn]] void Refuse(const std::string& message) { throw Refusal{message}; }

// True for a folder as well as a file, and false whenever stat fails, for whatever reason.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

Bytes ReadFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) Refuse(path + ": missing");
    if (!S_ISREG(st.st_mode)) Refuse(path + ": not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) Refuse(path + ": cannot open: " + std::strerror(errno));
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())) || !out.flush())
        Refuse(path + ": cannot write: " + (errno ? std::strerror(errno) : "unknown error"));
}

// Wants exactly n digits from position at, and a string that ends early fails. *v may hold part of
// the number after a failure. The callers ask for 4 digits at most, so it cannot overflow.
bool Digits(const std::string& s, size_t at, size_t n, unsigned* v) {
    *v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        *v = *v * 10 + unsigned(s[i] - '0');
    }
    return true;
}

struct File {
    std::string name;         // for messages
    std::vector<Bytes> chunks;
    // The size of the file once expanded, not the sum of its chunks.
    uint32_t length = 0;
    uint32_t crc = 0;  // of the expanded file
};

// The length comes in as 64 bits so that a ten-digit number from `lengths` is compared whole,
// before any caller narrows it to 32.
void CheckLength(const std::string& what, uint64_t length) {
    if (length == 0) Refuse(what + ": empty");
    if (length > 0x7FFFFFFF) Refuse(what + ": longer than 2^31 - 1 bytes");
}

// Cuts the file into blocks of kBlockBytes and compresses each by itself into one chunk. Length
// and CRC-32 are taken from the file's own bytes, without the padding of the last block.
void Compress(const std::string& path, File* file) {
    Bytes data = ReadFile(path);
    CheckLength(path, data.size());
    file->length = uint32_t(data.size());
    file->crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
    for (size_t at = 0; at < data.size(); at += pf::kBlockBytes) {
        // Cleared afresh for each block, so a short last one is padded with zeros and not with
        // bytes of the block before.
        uint8_t block[pf::kBlockBytes] = {};
        std::memcpy(block, &data[at], std::min<size_t>(pf::kBlockBytes, data.size() - at));
        file->chunks.push_back(codec::CompressBlock(block));
    }
}

// A chunk numbered past the first gap is a mistake, not something to skip.
void CheckNoneAfter(const std::string& dir, const std::string& stem, unsigned gap) {
    DIR* d = opendir(dir.c_str());
    if (!d) Refuse(dir + ": cannot list: " + std::strerror(errno));
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() == stem.size() + 4 && name.compare(0, stem.size() + 1, stem + ".") == 0 &&
            name.find_first_not_of("0123456789", stem.size() + 1) == std::string::npos &&
            std::stoul(name.substr(stem.size() + 1)) > gap) {
            closedir(d);
            char missing[32];
            std::snprintf(missing, sizeof missing, "%s.%03u", stem.c_str(), gap);
            Refuse(dir + "/" + name + ": chunk after the missing " + missing);
        }
    }
    closedir(d);
}

// Reads chunks from 000 upwards until a number is missing. The first must exist; at a later gap
// CheckNoneAfter makes sure that it is the end and not a hole.
void ReadChunks(const std::string& dir, const std::string& stem, File* file) {
    for (unsigned n = 0;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%s.%03u", stem.c_str(), n);
        std::string path = dir + "/" + name;
        if (!Exists(path)) {
            if (n == 0) Refuse(path + ": missing");
            CheckNoneAfter(dir, stem, n);
            return;
        }
        // Numbers start at 0, so a chunk with the number kMaxChunks is already one too many. This
        // limits each file alone; Write checks the two together.
        if (n >= pf::kMaxChunks) Refuse(path + ": more than " + std::to_string(pf::kMaxChunks) + " chunks");
        Bytes chunk = ReadFile(path);
        if (chunk.empty()) Refuse(path + ": empty chunk");
        if (chunk.size() > pf::kMaxChunkBytes)
            Refuse(path + ": chunk of " + std::to_string(chunk.size()) + " bytes, over " +
                std::to_string(pf::kMaxChunkBytes));
        file->chunks.push_back(chunk);
    }
}

// The file `lengths`: the driver's length and CRC-32, then the setup
// program's; or, the older form, the two lengths alone (haveCrc false).
void ReadLengths(const std::string& path, File* driver, File* setup, bool* haveCrc) {
    Bytes text = ReadFile(path);
    std::istringstream in(std::string(text.begin(), text.end()));
    std::vector<std::string> words;
    // Words are split at any white space, so line breaks carry no meaning: only the count and
    // order of the words matter.
    for (std::string w; in >> w;) words.push_back(w);
    auto bad = [&]() { Refuse(path + ": expected each file's length and CRC-32, driver then setup program"); };
    auto number = [&](const std::string& s) -> uint32_t {
        // Ten digits are enough for the largest length allowed and keep the value far within 64
        // bits, so strtoull cannot overflow. Signs are refused with the other non-digits.
        if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) bad();
        uint64_t v = std::strtoull(s.c_str(), nullptr, 10);
        CheckLength(path, v);
        return uint32_t(v);
    };
    auto crc = [&](const std::string& s) -> uint32_t {
        if (s.size() != 8 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) bad();
        return uint32_t(std::strtoul(s.c_str(), nullptr, 16));
    };
    *haveCrc = words.size() == 4;
    if (words.size() != 2 && !*haveCrc) bad();
    driver->length = number(words[0]);
    // "80351 1a2b3c4d 16656 0badf00d" has the setup length at index 2, "80351 16656" at index 1.
    // With two words the crc fields are left as they were.
    setup->length = number(words[*haveCrc ? 2 : 1]);
    if (*haveCrc) {
        driver->crc = crc(words[1]);
        setup->crc = crc(words[3]);
    }
}

// Measures the plain file as Compress does, but makes no chunks: those have come from outside.
void UseLengthOf(const std::string& path, File* file) {
    Bytes data = ReadFile(path);
    CheckLength(path, data.size());
    file->length = uint32_t(data.size());
    file->crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
}

// The length divided by the block size, rounded up, must equal the number of chunks: one byte more
// than two blocks needs three. This catches a lost chunk or a length that belongs to another file.
void CheckCount(const File& file) {
    size_t want = (size_t(file.length) + pf::kBlockBytes - 1) / pf::kBlockBytes;
    if (file.chunks.size() != want)
        Refuse(file.name + ": " + std::to_string(file.chunks.size()) + " chunks for a length of " +
            std::to_string(file.length) + " bytes, which needs " + std::to_string(want));
}

// Puts the payload's size in front of its bytes. The count has 16 bits, so the payload must not
// exceed 65535 bytes.
Bytes Counted(const Bytes& payload) {
    Bytes b(pf::kCountBytes + payload.size());
    bytes::Put16(b.data(), uint16_t(payload.size()));
    // For an empty payload the index would lie past the end of b.
    if (!payload.empty()) std::memcpy(&b[pf::kCountBytes], payload.data(), payload.size());
    return b;
}

std::string Absolute(const std::string& dir) {
    char buffer[PATH_MAX];
    if (!realpath(dir.c_str(), buffer)) Refuse(dir + ": cannot resolve: " + std::strerror(errno));
    return buffer;
}

}  // namespace

// Packs the year since 1980 into the top 7 bits, then 4 bits of month and 5 of day: 1996-01-03 is
// 16 << 9 | 1 << 5 | 3 = 0x2023. On failure *date is left alone and *error says why.
bool pack::DosDate(const std::string& s, uint16_t* date, std::string* error) {
    static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned y, m, d;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !Digits(s, 0, 4, &y) || !Digits(s, 5, 2, &m) ||
        !Digits(s, 8, 2, &d)) {
        *error = "bad date '" + s + "' (YYYY-MM-DD)";
        return false;
    }
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Seven bits hold 0 to 127, hence 1980 to 2107. Testing this first also keeps y - 1980 from
    // wrapping.
    if (y < 1980 || y > 2107) {
        *error = "year " + std::to_string(y) + " outside 1980 to 2107";
        return false;
    }
    // The month is tested before it indexes kDays. The table allows 29 days in February, and the
    // last test takes the 29th back outside leap years: 2000-02-29 passes, 2100-02-29 does not.
    if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap)) {
        *error = "no such day '" + s + "'";
        return false;
    }
    *date = uint16_t((y - 1980) << 9 | m << 5 | d);
    return true;
}

// Packs 5 bits of hour, 6 of minute and 5 of seconds halved: 23:59:58 is 23 << 11 | 59 << 5 | 29 =
// 0xBF7D.
bool pack::DosTime(const std::string& s, uint16_t* time, std::string* error) {
    unsigned h, m, sec;
    if (s.size() != 8 || s[2] != ':' || s[5] != ':' || !Digits(s, 0, 2, &h) || !Digits(s, 3, 2, &m) ||
        !Digits(s, 6, 2, &sec)) {
        *error = "bad time '" + s + "' (HH:MM:SS)";
        return false;
    }
    if (h > 23 || m > 59 || sec > 59) {
        *error = "no such time '" + s + "'";
        return false;
    }
    // Halving would drop the odd second silently, so it is refused instead of rounded.
    if (sec % 2) {
        *error = "odd seconds in '" + s + "' (DOS keeps even seconds)";
        return false;
    }
    *time = uint16_t(h << 11 | m << 5 | sec / 2);
    return true;
}

namespace {

// Gathers both files, checks them and only then writes, so input that is refused leaves OUTDIR
// untouched. A failed write further on leaves behind the files already written.
void Write(const pack::Options& options) {
    const std::string& srcDir = options.srcDir;
    const std::string& outDir = options.outDir;
    const bool noDigest = options.noDigest;
    struct stat st;
    if (stat(srcDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Refuse(srcDir + ": not a folder");

    File driver, setup;
    const std::string driverPath = srcDir + "/KESTRELV.386", setupPath = srcDir + "/SETUP.EXE";
    const std::string lengthsPath = srcDir + "/lengths";
    // Either first chunk selects the outside compressor's form, and ReadChunks then insists on
    // both sets: setup.000 alone is refused for want of driver.000.
    if (Exists(srcDir + "/driver.000") || Exists(srcDir + "/setup.000")) {
        ReadChunks(srcDir, "driver", &driver);
        ReadChunks(srcDir, "setup", &setup);
        driver.name = srcDir + "/driver.NNN";
        setup.name = srcDir + "/setup.NNN";
        bool plain = Exists(driverPath) || Exists(setupPath);
        bool haveCrc = false;
        // One plain file is enough to come here, but UseLengthOf refuses if the other is missing.
        // The plain files supply the lengths and CRC-32s; `lengths`, if present, only has to agree
        // with them.
        if (plain) {
            UseLengthOf(driverPath, &driver);
            UseLengthOf(setupPath, &setup);
            if (Exists(lengthsPath)) {
                // Read into files of their own, so that the measured values stay in driver and
                // setup for the comparison.
                File d, s;
                ReadLengths(lengthsPath, &d, &s, &haveCrc);
                if (d.length != driver.length || s.length != setup.length)
                    Refuse(lengthsPath + ": lengths differ from KESTRELV.386 and SETUP.EXE");
                if (haveCrc && (d.crc != driver.crc || s.crc != setup.crc))
                    Refuse(lengthsPath + ": CRC-32 values differ from KESTRELV.386 and SETUP.EXE");
            }
        } else {
            if (!Exists(lengthsPath)) Refuse(lengthsPath + ": missing (or give KESTRELV.386 and SETUP.EXE)");
            ReadLengths(lengthsPath, &driver, &setup, &haveCrc);
            if (!haveCrc && !noDigest)
                Refuse(lengthsPath + ": the lengths alone, no CRC-32 beside them (the updater could not tell a damaged "
                                  "chunk): give LENGTH CRC32 for each file, or --no-digest");
        }
    } else {
        Compress(driverPath, &driver);
        Compress(setupPath, &setup);
        driver.name = driverPath;
        setup.name = setupPath;
    }
    CheckCount(driver);
    CheckCount(setup);
    size_t total = driver.chunks.size() + setup.chunks.size();
    // Each file may keep to the limit and the two together still exceed it.
    if (total > pf::kMaxChunks)
        Refuse(srcDir + ": " + std::to_string(total) + " chunks in all, more than " + std::to_string(pf::kMaxChunks));

    // Creates the last folder of the path only; its parent must exist.
    if (!Exists(outDir) && mkdir(outDir.c_str(), 0777) != 0) Refuse(outDir + ": cannot create: " + std::strerror(errno));
    const std::string out = Absolute(outDir);

    // The record is filled first because DriverChunks and SetupChunks work from it below. The
    // bytes are then placed field by field at the format's offsets, so padding in the struct
    // cannot reach the file.
    PayloadHeaderRecord h = {};
    h.driverChunkCount = uint16_t(driver.chunks.size());
    h.driverLength = driver.length;
    h.setupChunkCount = uint16_t(setup.chunks.size());
    h.setupLength = setup.length;
    h.fileDate = options.fileDate;
    h.fileTime = options.fileTime;
    Bytes header(pf::kHeaderBytes);
    bytes::Put16(&header[pf::kOffDriverChunkCount], h.driverChunkCount);
    bytes::Put32(&header[pf::kOffDriverLength], h.driverLength);
    bytes::Put16(&header[pf::kOffSetupChunkCount], h.setupChunkCount);
    bytes::Put32(&header[pf::kOffSetupLength], h.setupLength);
    bytes::Put16(&header[pf::kOffFileDate], h.fileDate);
    bytes::Put16(&header[pf::kOffFileTime], h.fileTime);
    WriteFile(out + "/header.bin", Counted(header));
    std::string rc = std::to_string(RC_PAYLOAD_HEADER) + " RCDATA \"" + out + "/header.bin\"\n";

    // Each file's chunks under the numbers the updater reads them by.
    const struct {
        const File* file;
        ChunkRange numbers;
    } files[] = {{&driver, DriverChunks(h)}, {&setup, SetupChunks(h)}};
    // A chunk's number goes into both its file name and its payload.rc entry, counting up from the
    // start of its file's range, so the order of the chunks vector is the order of the resources.
    for (const auto& f : files) {
        unsigned number = f.numbers.first;
        for (const Bytes& chunk : f.file->chunks) {
            char name[32];
            std::snprintf(name, sizeof name, "chunk%03u.bin", number);
            WriteFile(out + "/" + name, Counted(chunk));
            rc += std::to_string(number) + " RCDATA \"" + out + "/" + name + "\"\n";
            ++number;
        }
    }
    // Removes the digest of an earlier run, which would not belong to this payload under
    // --no-digest. Usually there is none, so the result is ignored.
    std::remove((out + "/digest.bin").c_str());
    if (noDigest) {
        std::fprintf(stderr, "kestrel-pack: no digest (--no-digest): the updater will not check the files it expands\n");
    } else {
        // Without --no-digest both CRC-32s are known by now: measured from the plain files or read
        // from `lengths`, which is refused above if it lacks them.
        Bytes digest(pf::kDigestBytes);
        bytes::Put32(&digest[pf::DigestCrcOffset(pf::kDigestDriver)], driver.crc);
        bytes::Put32(&digest[pf::DigestLengthOffset(pf::kDigestDriver)], driver.length);
        bytes::Put32(&digest[pf::DigestCrcOffset(pf::kDigestSetup)], setup.crc);
        bytes::Put32(&digest[pf::DigestLengthOffset(pf::kDigestSetup)], setup.length);
        WriteFile(out + "/digest.bin", Counted(digest));
        rc += std::to_string(RC_PAYLOAD_DIGEST) + " RCDATA \"" + out + "/digest.bin\"\n";
    }
    // Written last, so a new payload.rc appears only once everything it names is in place.
    WriteFile(out + "/payload.rc", Bytes(rc.begin(), rc.end()));
}

}  // namespace

// Turns a Refusal from any depth of Write into false and a message. Other exceptions, such as a
// failed allocation, pass through to the caller; on success *error is not touched.
bool pack::Pack(const Options& options, std::string* error) {
    try {
        Write(options);
        return true;
    } catch (const Refusal& r) {
        *error = r.message;
        return false;
    }
}
