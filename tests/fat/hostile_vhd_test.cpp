// VHDs made by hand the way a hostile file would be: every block size the
// format allows, block tables of up to 2^32-1 entries in sparse files, disks
// up to and past QEMU's 2,040 GiB, geometries that disagree with the
// footer's size. Each is refused in one line before a byte is written, or
// opened as the disk QEMU (qemu-img, qemu-io) sees; opening any of them
// costs under 64 MB (measured in a child process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/host/drives/disk/image.h"
#include "tests/fat/image_tools.h"

using namespace fattest;

namespace {

const uint64_t kGiB = 1ull << 30;

struct Vhd {
    uint64_t size;             // the footer's current size
    uint32_t blockBytes;       // 0: a fixed VHD
    uint64_t entries;          // the block table's; 0: as many as the size needs
    const char* creator;
    uint16_t cylinders = 65535;  // the geometry; the largest by default
    uint8_t heads = 16, sectors = 255;
};

void PutBe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}
void SetChecksum(uint8_t* p, size_t n, size_t at) {
    std::memset(p + at, 0, 4);
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    PutBe(p + at, ~sum, 4);
}

// The file: for a dynamic VHD the footer's copy, the header, a table of
// free entries (sparse past its first 64 MB: those read as block 0), the
// footer; for a fixed one the disk's bytes (sparse), the footer.
void Make(const std::string& path, const Vhd& v) {
    const uint64_t entries = v.entries ? v.entries : (v.size + v.blockBytes - 1) / (v.blockBytes ? v.blockBytes : 1);
    const uint64_t table = (4 * entries + 511) / 512 * 512;
    const uint64_t footerAt = v.blockBytes ? 1536 + table : v.size;
    uint8_t footer[512] = {};
    std::memcpy(footer, "conectix", 8);
    PutBe(footer + 8, 2, 4);
    PutBe(footer + 12, 0x00010000, 4);
    PutBe(footer + 16, v.blockBytes ? 512 : ~0ull, 8);
    std::memcpy(footer + 28, v.creator, 4);
    PutBe(footer + 40, v.size, 8);
    PutBe(footer + 48, v.size, 8);
    PutBe(footer + 56, v.cylinders, 2);
    footer[58] = v.heads;
    footer[59] = v.sectors;
    PutBe(footer + 60, v.blockBytes ? 3 : 2, 4);
    SetChecksum(footer, 512, 64);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(footerAt + 512)), 0);
    ASSERT_EQ(::pwrite(fd, footer, 512, off_t(footerAt)), 512);
    if (v.blockBytes) {
        uint8_t header[1024] = {};
        std::memcpy(header, "cxsparse", 8);
        PutBe(header + 8, ~0ull, 8);
        PutBe(header + 16, 1536, 8);
        PutBe(header + 24, 0x00010000, 4);
        PutBe(header + 28, entries, 4);
        PutBe(header + 32, v.blockBytes, 4);
        SetChecksum(header, 1024, 36);
        ASSERT_EQ(::pwrite(fd, footer, 512, 0), 512);
        ASSERT_EQ(::pwrite(fd, header, 1024, 512), 1024);
        std::vector<uint8_t> free(1 << 20, 0xFF);
        for (uint64_t at = 0; at < std::min<uint64_t>(table, 64 << 20); at += free.size())
            ASSERT_EQ(::pwrite(fd, free.data(), size_t(std::min<uint64_t>(free.size(), table - at)), off_t(1536 + at)),
                      ssize_t(std::min<uint64_t>(free.size(), table - at)));
    }
    ::close(fd);
}

// The virtual size qemu-img gives, or -1 when it cannot open the file.
long long QemuSize(const std::string& path) {
    std::string out;
    if (Run("qemu-img info -f vpc --output=json " + Quote(path) + " 2>&1", &out) != 0) return -1;
    size_t at = out.find("\"virtual-size\":");
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + 15));
}

// In a child: opens the image, reads its first and last sectors and writes
// one at the offset given (0 written when it cannot), giving the growth of
// its peak resident memory in KB, and the error or "" on the pipe.
struct Opened {
    std::string error;
    long growthKb = 0;
    bool wrote = false;
    uint64_t size = 0;
};
Opened OpenInAChild(const std::string& path, uint64_t writeFromEnd) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        struct rusage before, after;
        ::getrusage(RUSAGE_SELF, &before);
        std::string error;
        uint64_t size = 0;
        bool wrote = false;
        {
            std::shared_ptr<host::disk::Image> image = host::disk::Image::Open(path, &error);
            if (image) {
                size = image->Disk().Size();
                uint8_t sector[512];
                image->Disk().Read(0, sector, sizeof sector);
                image->Disk().Read(size - 512, sector, sizeof sector);
                std::memset(sector, 0x5A, sizeof sector);
                wrote = writeFromEnd && image->Disk().Write(size - writeFromEnd, sector, sizeof sector) == 0;
            }
        }
        ::getrusage(RUSAGE_SELF, &after);
        std::string line = std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + std::to_string(size) + " " +
                           (wrote ? "1" : "0") + " " + error;
        ssize_t n = ::write(fds[1], line.data(), line.size());
        ::_exit(n == ssize_t(line.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string line;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) line.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child died: " << status;
    Opened o;
    size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
    if (c == std::string::npos) return o;
    o.growthKb = std::stol(line.substr(0, a));
    o.size = std::stoull(line.substr(a + 1, b - a - 1));
    o.wrote = line[b + 1] == '1';
    o.error = line.substr(c + 1);
    return o;
}

struct Stamp {
    off_t size;
    struct timespec mtime;
    bool operator==(const Stamp& o) const {
        return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};
Stamp StampOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {st.st_size, st.st_mtim};
}

TEST(HostileVhds, RefusedInOneLineOrOpenedAsQemuOpensThem) {
    TempDir tmp;
    const std::string path = tmp.Path("disk.vhd");
    const uint64_t mb24 = 24 << 20;
    const struct {
        const char* name;
        Vhd vhd;
        const char* error;  // after "PATH: "; null: opened
        int qemuOpens;  // -1: not asked (it would read a table of 256 MB or more whole)
        uint64_t size;      // the disk, when opened
    } cases[] = {
        // Block sizes: under 4 KB QEMU reads the data where the format
        // puts the bitmap (its bitmap of a sector's bits rounds to none).
        {"blocks of 512 bytes", {mb24, 512, 0, "qem2"},
         "a VHD block size of 512 bytes, under 4096 (QEMU reads such blocks elsewhere than the format puts them)", true, 0},
        {"blocks of 1 KB", {mb24, 1024, 0, "qem2"},
         "a VHD block size of 1024 bytes, under 4096 (QEMU reads such blocks elsewhere than the format puts them)", true, 0},
        {"blocks of 2 KB", {mb24, 2048, 0, "qem2"},
         "a VHD block size of 2048 bytes, under 4096 (QEMU reads such blocks elsewhere than the format puts them)", true, 0},
        {"blocks of 4 KB", {mb24, 4096, 0, "qem2"}, nullptr, true, mb24},
        {"blocks of 2 MB", {mb24, 2 << 20, 0, "qem2"}, nullptr, true, mb24},
        {"blocks of 256 MB", {mb24, 256 << 20, 0, "qem2"}, nullptr, true, mb24},
        {"blocks of 512 MB", {mb24, 512u << 20, 0, "qem2"}, "a VHD block size of 536870912 bytes", true, 0},
        {"blocks of 3 KB", {mb24, 3072, 0, "qem2"}, "a VHD block size of 3072 bytes", false, 0},
        // Block tables longer than the disk needs, in files of 8 KB on disk.
        {"2^26 entries for a disk of 24 MB", {mb24, 2 << 20, 1ull << 26, "qem2"},
         "the VHD's block table has 67108864 entries, its disk needs 12", -1, 0},
        {"2^28 entries for a disk of 24 MB", {mb24, 2 << 20, 1ull << 28, "qem2"},
         "the VHD's block table has 268435456 entries, its disk needs 12", -1, 0},
        {"2^32-1 entries for a disk of 24 MB", {mb24, 2 << 20, 0xFFFFFFFFull, "qem2"},
         "the VHD's block table has 4294967295 entries, its disk needs 12", false, 0},
        // A table as long as a 64 GiB disk of 4 KB blocks needs: 2^24 entries, read in pieces.
        {"2^24 entries a disk of 64 GiB needs", {64 * kGiB, 4096, 0, "qem2"}, nullptr, true, 64 * kGiB},
        // QEMU's largest disk, and one past it.
        {"a disk of 2040 GiB", {2040 * kGiB, 2 << 20, 0, "qem2"}, nullptr, true, 2040 * kGiB},
        {"a disk of 2041 GiB", {2041 * kGiB, 2 << 20, 0, "qem2"},
         "a VHD disk of 2191507062784 bytes, over the 2040 GiB QEMU opens", false, 0},
        {"a fixed disk of 2041 GiB", {2041 * kGiB, 0, 0, "qem2"},
         "a VHD disk of 2191507062784 bytes, over the 2040 GiB QEMU opens", false, 0},
        // The size by creator: Virtual PC and older QEMU by the geometry,
        // the others (and the largest geometry) by the footer.
        {"Virtual PC's, sized by its geometry", {mb24, 2 << 20, 0, "vpc ", 100, 4, 17}, nullptr, true, 3481600},
        {"old QEMU's, sized by its geometry", {mb24, 2 << 20, 0, "qemu", 100, 4, 17}, nullptr, true, 3481600},
        {"a fixed one of Virtual PC's", {mb24, 0, 0, "vpc ", 100, 4, 17}, nullptr, true, 3481600},
        {"Hyper-V's, sized by its footer", {mb24, 2 << 20, 0, "win ", 100, 4, 17}, nullptr, true, mb24},
        {"Virtual PC's of the largest geometry", {mb24, 2 << 20, 0, "vpc "}, nullptr, true, mb24},
        {"Virtual PC's, its geometry past its table", {mb24, 2 << 20, 0, "vpc ", 65535, 16, 254},
         "the VHD's block table (12 blocks of 2097152 bytes) does not cover its disk of 136363130880 bytes", false, 0},
    };
    long peakKb = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Make(path, k.vhd);
        const Stamp before = StampOf(path);
        // A sector 3 MB from the end: a block allocated in the table's last entries.
        Opened o = OpenInAChild(path, 3 << 20);
        peakKb = std::max(peakKb, o.growthKb);
        EXPECT_LT(o.growthKb, 64 * 1024);
        if (k.qemuOpens >= 0) {
            EXPECT_EQ(QemuSize(path) >= 0, k.qemuOpens == 1);
        }
        if (k.error) {
            EXPECT_EQ(o.error, path + ": " + k.error);
            EXPECT_TRUE(StampOf(path) == before) << "written";
            continue;
        }
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.size, k.size);
        EXPECT_EQ(QemuSize(path), (long long)k.size);
        if (k.size < (3u << 20)) continue;
        EXPECT_TRUE(o.wrote);
        std::string out;
        fattest::Run("qemu-io -r -f vpc -c " + Quote("read -P 0x5a " + std::to_string(k.size - (3 << 20)) + " 512") + " " +
                Quote(path) + " 2>&1",
            &out);
        EXPECT_NE(out.find("read 512/512 bytes"), std::string::npos) << out;
        EXPECT_EQ(out.find("fail"), std::string::npos) << out;
    }
    std::printf("hostile VHDs: %zu cases, opening one costs at most %ld KB\n", sizeof cases / sizeof cases[0], peakKb);
}

}  // namespace
