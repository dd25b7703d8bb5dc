// A hard-disk image's partition table over arbitrary bytes (the image, its
// length rounded to whole sectors): a table read has partitions inside the
// disk, logical ones inside their extended partition, none sharing a
// sector; and every drive the image makes, whole or by partition number,
// answers its calls without reading outside its window.
#include <memory>
#include <string>

#include "platform/host/drives/disk/image.h"
#include "platform/host/drives/disk/partition_table.h"
#include "platform/host/drives/fat/image_drive.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_support::SystemFolder() + "/../../../disk.img";
    fuzz_support::WriteHostFile(path, data, size);
    std::vector<host::disk::Partition> table;
    {
        std::string error, why;
        std::shared_ptr<host::disk::Image> image = host::disk::Image::Open(path, &error);
        if (!image) return 0;
        host::disk::BlockDevice& disk = image->Disk();
        if (host::disk::ReadPartitionTable(disk, &table, &why) != host::disk::TableRead::Read) table.clear();
        const uint64_t sectors = disk.Size() / 512;
        const host::disk::Partition* extended = nullptr;
        for (const auto& p : table) {
            fuzz_support::Check(p.sectors > 0 && p.start > 0 && p.start + p.sectors <= sectors, "a partition outside the disk");
            fuzz_support::Check(p.logical == (p.number >= 5), "a partition numbered out of its kind");
            if (host::disk::IsExtendedPartition(p.type) && !p.logical) extended = &p;
            if (p.logical)
                fuzz_support::Check(extended && p.start > extended->start &&
                                        p.start + p.sectors <= extended->start + extended->sectors,
                                    "a logical drive outside its extended partition");
            for (const auto& q : table)
                if (&q != &p && !(extended && (&q == extended || &p == extended)))
                    fuzz_support::Check(p.start + p.sectors <= q.start || q.start + q.sectors <= p.start,
                                        "two partitions share a sector");
        }
    }
    std::vector<unsigned> numbers = {0};
    for (const auto& p : table) numbers.push_back(p.number);
    for (unsigned n : numbers) {
        std::string error, unformatted;
        std::unique_ptr<host::Drive> drive = host::MakeImageDrive(path, n, 'C', &error, &unformatted);
        if (!drive) continue;
        std::string label;
        drive->Label(&label);
        win::DISKFREE f;
        drive->DiskFree(&f);
        std::unique_ptr<host::DriveFile> file;
        if (drive->Open({"KESTRELV.386"}, host::OpenMode::Read, &file) == 0) {
            char buffer[4096];
            file->Read(buffer, sizeof buffer);
            file->Close();
        }
    }
    return 0;
}
