// Image drives over arbitrary FAT12 and FAT16 volumes. The input's first
// byte picks C:'s form, the rest is a volume (cut after its last data: what
// its boot sector claims beyond the bytes reads as zeros). A: is the volume
// as a diskette image; C: the same volume alone, in the first partition of
// a raw hard disk, or in that disk as a dynamic VHD. Both updates run on
// them: no file is left open, a volume the check refuses is never written,
// and an update that says it succeeded reads back as the new driver.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/globals.h"
#include "payload/payload.h"
#include "platform/host/drives/disk/file_device.h"
#include "platform/host/drives/disk/image.h"
#include "platform/host/drives/fat/boot_sector.h"
#include "platform/host/drives/fat/check.h"
#include "platform/host/drives/fat/image_drive.h"
#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "platform/host/user/input.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/support/globals.h"
#include "tests/support/machine_dir.h"
#include "tests/support/recording_ui.h"
#include "tests/support/res_builder.h"
#include "update/procedures.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint64_t kMaxVolume = 8 << 20;
const uint32_t kPartitionStart = 63;      // sectors
const uint32_t kVhdBlock = 64 << 10;

// A folder in memory where there is one (fsync costs nothing there), removed at exit.
struct Scratch {
    Scratch() {
        struct stat st;
        std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/kestrel-image-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        fuzz_support::Check(::mkdtemp(buf.data()) != nullptr, "make a scratch folder");
        dir = buf.data();
    }
    ~Scratch() {
        ::unlink(A().c_str());
        ::unlink(C().c_str());
        ::rmdir(dir.c_str());
    }
    std::string A() const { return dir + "/a.img"; }
    std::string C() const { return dir + "/c.img"; }
    std::string dir;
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

// A host file made afresh, length bytes long, holding pieces (offset, bytes).
void WriteFile(const std::string& path, uint64_t length, const std::vector<std::pair<uint64_t, const Bytes*>>& pieces) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    fuzz_support::Check(fd >= 0, "create an image");
    bool ok = ::ftruncate(fd, off_t(length)) == 0;
    for (const auto& p : pieces)
        ok = ok && ::pwrite(fd, p.second->data(), p.second->size(), off_t(p.first)) == ssize_t(p.second->size());
    ::close(fd);
    fuzz_support::Check(ok, "write an image");
}

// A host file whole, read in large pieces.
Bytes ReadAll(const std::string& path) {
    Bytes bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    uint8_t buf[1 << 16];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    ::close(fd);
    return bytes;
}

// The MBR of a disk whose first partition holds sectors of a volume.
Bytes Mbr(uint32_t sectors) {
    Bytes mbr(512, 0);
    uint8_t* e = &mbr[0x1BE];
    e[4] = 0x06;
    for (int i = 0; i < 4; ++i) e[8 + i] = uint8_t(kPartitionStart >> (8 * i)), e[12 + i] = uint8_t(sectors >> (8 * i));
    mbr[510] = 0x55, mbr[511] = 0xAA;
    return mbr;
}

// A dynamic VHD of disk bytes (a raw disk of diskBytes, the rest zeros):
// footer, header and an empty table, then the disk written through our own
// VHD, which allocates the blocks of every piece that is not all zeros.
void WriteVhd(const std::string& path, const Bytes& mbr, const Bytes& volume, uint64_t diskBytes) {
    const uint32_t entries = uint32_t((diskBytes + kVhdBlock - 1) / kVhdBlock);
    const uint64_t batBytes = (4ull * entries + 511) / 512 * 512;
    Bytes file(1536 + batBytes + 512, 0xFF);
    uint8_t footer[512] = {};
    std::memcpy(footer, "conectix", 8);
    PutBe(footer + 8, 2, 4);
    PutBe(footer + 12, 0x00010000, 4);
    PutBe(footer + 16, 512, 8);
    std::memcpy(footer + 28, "qem2", 4);
    PutBe(footer + 40, diskBytes, 8);
    PutBe(footer + 48, diskBytes, 8);
    PutBe(footer + 56, 0xFFFF10FFu, 4);  // the largest geometry: the size is the footer's
    PutBe(footer + 60, 3, 4);
    SetChecksum(footer, 512, 64);
    uint8_t header[1024] = {};
    std::memcpy(header, "cxsparse", 8);
    PutBe(header + 8, ~0ull, 8);
    PutBe(header + 16, 1536, 8);
    PutBe(header + 24, 0x00010000, 4);
    PutBe(header + 28, entries, 4);
    PutBe(header + 32, kVhdBlock, 4);
    SetChecksum(header, 1024, 36);
    std::memcpy(&file[0], footer, 512);
    std::memcpy(&file[512], header, 1024);
    std::memcpy(&file[file.size() - 512], footer, 512);
    WriteFile(path, file.size(), {{0, &file}});
    std::string error;
    std::shared_ptr<host::disk::Image> image = host::disk::Image::Open(path, &error);
    fuzz_support::Check(image && image->IsVhd(), "open the VHD made");
    static const Bytes zeros(kVhdBlock, 0);
    auto put = [&](uint64_t at, const uint8_t* p, size_t n) {
        for (size_t k = 0; k < n; k += kVhdBlock) {
            size_t m = std::min<size_t>(kVhdBlock, n - k);
            if (std::memcmp(p + k, zeros.data(), m) != 0)
                fuzz_support::Check(image->Disk().Write(at + k, p + k, m) == 0, "write the VHD made");
        }
    };
    put(0, mbr.data(), mbr.size());
    put(uint64_t(kPartitionStart) * 512, volume.data(), volume.size());
}

// Whether the check refuses the volume of a diskette image (or it holds none).
bool Refused(const std::string& path) {
    auto file = std::make_shared<host::disk::FileDevice>();
    std::string error;
    if (!file->Open(path, &error)) return true;
    bool noVolume;
    std::shared_ptr<host::fat::Volume> volume = host::fat::Volume::Open(file, path, false, &error, &noVolume);
    if (!volume) return true;
    host::fat::FatCheck found;
    return host::fat::CheckVolume(*volume, &found) != 0 || !found.damage.empty() || !found.layout.empty();
}

// The file's bytes as a drive made afresh on the image reads them.
Bytes ReadBack(const std::string& image, unsigned partition, const host::DosPath& path) {
    std::string error;
    std::unique_ptr<host::Drive> drive = host::MakeImageDrive(image, partition, 'Z', &error);
    std::unique_ptr<host::DriveFile> file;
    Bytes bytes;
    if (!drive || drive->Open(path, host::OpenMode::Read, &file) != 0) return bytes;
    uint8_t buf[16384];
    for (long n; (n = file->Read(buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    file->Close();
    return bytes;
}

bool Succeeded(const std::vector<testing_support::BoxSeen>& boxes, size_t from) {
    return boxes.size() > from && boxes.back().caption == "Update Successful";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    static const Bytes newDriver = fuzz_support::ReadHostFile(testing_support::BuildFile("demo/KESTRELV.103"));
    static const bool resources = [] {
        std::string error;
        fuzz_support::Check(!newDriver.empty(), "read the new driver");
        return testing_support::UseResourceFile(KESTREL_RES_FILE, &error);
    }();
    fuzz_support::Check(resources, "load the program's resources");
    if (size < 2 || size - 1 > kMaxVolume) return 0;
    const unsigned form = data[0] % 3;  // C: 0 the volume alone, 1 in a raw disk's partition, 2 in a VHD's
    const Bytes volume(data + 1, data + size);
    uint64_t volumeBytes = volume.size();
    host::fat::Geometry g;
    std::string why;
    if (volume.size() >= 512 && host::fat::ReadBootSector(volume.data(), &g, &why))
        volumeBytes = std::max(volumeBytes, std::min(g.ImageBytes(), kMaxVolume));
    volumeBytes = (volumeBytes + 511) / 512 * 512;
    const uint64_t diskBytes = uint64_t(kPartitionStart) * 512 + volumeBytes;
    WriteFile(scratch.A(), volumeBytes, {{0, &volume}});
    const Bytes mbr = Mbr(uint32_t(volumeBytes / 512));
    if (form == 0) WriteFile(scratch.C(), volumeBytes, {{0, &volume}});
    if (form == 1) WriteFile(scratch.C(), diskBytes, {{0, &mbr}, {uint64_t(kPartitionStart) * 512, &volume}});
    if (form == 2) WriteVhd(scratch.C(), mbr, volume, diskBytes);
    const bool refused = Refused(scratch.A());
    const Bytes before = refused ? ReadAll(scratch.A()) : Bytes();

    std::vector<testing_support::BoxSeen> boxes;
    host::MachineOptions options;
    options.drives = testing_support::Drives({"A=" + scratch.A(), "C=" + scratch.C()});
    std::string error;
    if (!host::OpenMachine(options, &error)) return 0;
    testing_support::ResetUpdaterGlobals();
    host::SetUi(std::unique_ptr<host::Ui>(new testing_support::RecordingUi(&boxes)));
    fuzz_support::Check(LoadPayload(appInstance) == 1, "load the payload");
    UpdateInstalledCopy(nullptr);
    fuzz_support::Check(host::OpenFileCount() == 0, "the installed copy's update left a file open");
    const bool installed = Succeeded(boxes, 0);
    const size_t masterFrom = boxes.size();
    UpdateMasterDiskette(nullptr);
    fuzz_support::Check(host::OpenFileCount() == 0, "the master diskette's update left a file open");
    const bool master = Succeeded(boxes, masterFrom);
    host::SetUi(nullptr);
    host::CloseMachine();

    if (refused) fuzz_support::Check(ReadAll(scratch.A()) == before, "a refused volume was written");
    if (master)
        fuzz_support::Check(ReadBack(scratch.A(), 0, {"KESTRELV.386"}) == newDriver,
                            "the master diskette's update succeeded without the new driver");
    if (installed)
        fuzz_support::Check(ReadBack(scratch.C(), 0, {"WINDOWS", "SYSTEM", "KESTRELV.386"}) == newDriver,
                            "the installed copy's update succeeded without the new driver");
    return 0;
}
