// Hard-disk images as the tools users have make, read and check them:
// sfdisk writes the partition table, mkfs.fat --offset the volumes, mtools
// (-i IMAGE@@OFFSET) their files, qemu-img turns the raw disk into an image
// of another format (a VHD, qcow2, VDI, VMDK, VHDX, QED) and the image back
// into the raw disk it reads, and fsck.fat checks a partition's bytes copied
// out (sparse). A differencing VHD, which no tool here makes, is written from
// the format's layout over a dynamic VHD that qemu-img makes, and read back
// through libvhdi's vhdimount. Nothing of ours takes part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

enum class DiskForm {
    Raw, FixedVhd, DynamicVhd,
    Qcow2,              // qcow2 v3, 64 KB clusters
    Qcow2V2,            // compat=0.10
    Qcow2SmallClusters, // 4 KB clusters
    Qcow2V2SmallClusters,  // compat=0.10, 4 KB clusters
    Qcow2Compressed,    // every cluster compressed (convert -c)
    Qcow2OverABase,     // an empty overlay over a qcow2 base that holds the disk
    VdiDynamic, VdiFixed,
    VmdkSparse,         // monolithicSparse
    VmdkFlat,           // monolithicFlat: a descriptor and its -flat extent
    Vhdx, Qed,
    DifferencingVhd,    // an empty child over a dynamic VHD that holds the disk
};
const char* DiskFormName(DiskForm form);  // "Raw", "FixedVhd", "Qcow2V2", ...
// QEMU's name of the form's format ("raw", "vpc", "qcow2", ...).
const char* QemuFormat(DiskForm form);

struct PartitionSpec {
    unsigned number;  // as the table numbers it: 1 to 4 primary, 5 on logical
    uint64_t start, sectors;
    int fatBits;      // what mkfs.fat makes: 12 or 16
};

struct DiskLayout {
    const char* name;
    uint64_t bytes;       // the disk's size
    const char* sfdisk;   // sfdisk's script
    std::vector<PartitionSpec> partitions;
};

// 24 MB: partition 1 a FAT16 of 16 MB from sector 2048, partition 2 a FAT16
// of 7 MB from sector 34816.
extern const DiskLayout kTwoPrimaries;
// 24 MB: partition 1 as above, partition 2 extended from sector 34816, its
// logical drive 5 a FAT16 of 6 MB from sector 36864.
extern const DiskLayout kPrimaryAndLogical;

// The names mdir -b lists in folder ("" the root), sorted: listing is its
// output ("::/WINDOWS/SYSTEM/KESTRELV.386", a folder with "/" after it).
std::vector<std::string> MdirNames(const std::string& listing, const std::string& folder);

// Whether a qemu-nbd still serves the image after some seconds (once its
// client has gone, it closes the image and ends).
bool ServedStill(const std::string& image);

class HardDisk {
public:
    HardDisk(std::string path, DiskForm form, const DiskLayout& layout);

    // Makes the disk afresh, each partition's volume labelled by labels (one
    // a partition in the layout's order; null: no label); false with the
    // tools' output in why.
    bool Make(const std::vector<const char*>& labels, std::string* why = nullptr);
    // Makes the disk of this form from a raw disk of the same layout, as
    // qemu-img converts it.
    bool MakeFrom(const std::string& raw, std::string* why = nullptr);
    const std::string& Path() const { return path_; }
    const PartitionSpec& Partition(unsigned number) const;

    // Files of partition n's volume, paths with "/" from its root; folders
    // are made on the way. The file's date and time is now, or stamp
    // ("1995-06-01 10:20", local time, as touch -d reads it).
    bool Put(unsigned n, const std::string& path, const std::string& bytes, const char* stamp = nullptr);
    bool MakeDir(unsigned n, const std::string& path);
    // The file's bytes as mcopy reads them; false when it cannot.
    bool Get(unsigned n, const std::string& path, std::string* bytes);
    // What mdir prints for a path (a folder, or one file).
    std::string Dir(unsigned n, const std::string& path);
    // The names in a folder, sorted, as mdir -b lists them.
    std::vector<std::string> Names(unsigned n, const std::string& folder);
    // fsck.fat -n finds nothing to mend on the partition; its report in report.
    bool Clean(unsigned n, std::string* report = nullptr);
    // The raw disk (a VHD converted by qemu-img, which must manage it).
    std::string Raw();
    // The image file's own bytes.
    std::string Bytes() const;
    // The files the image is made of (an extent, a base, a parent after it).
    std::vector<std::string> Files() const;
    // qemu-img check finds no errors (where it checks the format); its report.
    bool Checked(std::string* report);

private:
    // The raw disk to read: the image itself, or a VHD converted afresh.
    bool RawCopy(std::string* raw, std::string* out = nullptr);
    // After a change to the raw copy, the VHD made anew from it.
    bool Seal(std::string* out = nullptr);
    std::string At(unsigned n, const std::string& raw) const;  // "RAW@@OFFSET", quoted
    int Mtools(unsigned n, const std::string& command, const std::string& path, bool change, std::string* out);

    std::string path_;
    DiskForm form_;
    const DiskLayout& layout_;
};

}  // namespace testing_support
