#include "tests/support/hard_disk.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "tests/support/differencing_vhd.h"
#include "tests/support/machine_dir.h"

namespace testing_support {
namespace {

std::string Q(const std::string& s) { return ShellQuote(s); }

}  // namespace

const DiskLayout kTwoPrimaries = {
    "TwoPrimaries", 24u << 20,
    "label: dos\nstart=2048, size=32768, type=6\nstart=34816, size=14336, type=1\n",
    {{1, 2048, 32768, 16}, {2, 34816, 14336, 12}}};

const DiskLayout kPrimaryAndLogical = {
    "PrimaryAndLogical", 24u << 20,
    "label: dos\nstart=2048, size=32768, type=6\nstart=34816, size=14336, type=5\nstart=36864, size=12288, type=1\n",
    {{1, 2048, 32768, 16}, {5, 36864, 12288, 12}}};

namespace {

struct Form {
    DiskForm form;
    const char* name;
    const char* qemu;     // QEMU's format
    const char* convert;  // qemu-img convert's options for it
};
const Form kForms[] = {
    {DiskForm::Raw, "Raw", "raw", ""},
    {DiskForm::FixedVhd, "FixedVhd", "vpc", "-o subformat=fixed"},
    {DiskForm::DynamicVhd, "DynamicVhd", "vpc", "-o subformat=dynamic"},
    {DiskForm::Qcow2, "Qcow2", "qcow2", "-o compat=1.1"},
    {DiskForm::Qcow2V2, "Qcow2V2", "qcow2", "-o compat=0.10"},
    {DiskForm::Qcow2SmallClusters, "Qcow2SmallClusters", "qcow2", "-o cluster_size=4096"},
    {DiskForm::Qcow2V2SmallClusters, "Qcow2V2SmallClusters", "qcow2", "-o compat=0.10,cluster_size=4096"},
    {DiskForm::Qcow2Compressed, "Qcow2Compressed", "qcow2", "-c"},
    {DiskForm::Qcow2OverABase, "Qcow2OverABase", "qcow2", ""},
    {DiskForm::VdiDynamic, "VdiDynamic", "vdi", ""},
    {DiskForm::VdiFixed, "VdiFixed", "vdi", "-o static=on"},
    {DiskForm::VmdkSparse, "VmdkSparse", "vmdk", "-o subformat=monolithicSparse"},
    {DiskForm::VmdkFlat, "VmdkFlat", "vmdk", "-o subformat=monolithicFlat"},
    {DiskForm::Vhdx, "Vhdx", "vhdx", ""},
    {DiskForm::Qed, "Qed", "qed", ""},
    {DiskForm::DifferencingVhd, "DifferencingVhd", "vpc", ""},
};

const Form& FormOf(DiskForm form) {
    for (const Form& f : kForms)
        if (f.form == form) return f;
    throw std::out_of_range("no such disk form");
}

// "dir/disk.vmdk" -> "dir/disk-flat.vmdk", as qemu-img names the extent.
std::string FlatExtent(const std::string& path) {
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "-flat";
    return path.substr(0, dot) + "-flat" + path.substr(dot);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

const char* DiskFormName(DiskForm form) { return FormOf(form).name; }
const char* QemuFormat(DiskForm form) { return FormOf(form).qemu; }

bool ServedStill(const std::string& image) {
    for (int tries = 0; tries < 100; ++tries) {
        bool served = false;
        DIR* procs = ::opendir("/proc");
        while (struct dirent* p = procs ? ::readdir(procs) : nullptr) {
            std::string dir = std::string("/proc/") + p->d_name;
            if (p->d_name[0] < '1' || p->d_name[0] > '9' || ReadFile(dir + "/comm") != "qemu-nbd\n") continue;
            served = served || ReadFile(dir + "/cmdline").find(image) != std::string::npos;
        }
        if (procs) ::closedir(procs);
        if (!served) return false;
        ::usleep(50000);
    }
    return true;
}

HardDisk::HardDisk(std::string path, DiskForm form, const DiskLayout& layout)
    : path_(std::move(path)), form_(form), layout_(layout) {}

const PartitionSpec& HardDisk::Partition(unsigned number) const {
    for (const PartitionSpec& p : layout_.partitions)
        if (p.number == number) return p;
    throw std::out_of_range("no partition " + std::to_string(number) + " in " + layout_.name);
}

bool HardDisk::Make(const std::vector<const char*>& labels, std::string* why) {
    std::string out, raw = form_ == DiskForm::Raw ? path_ : path_ + ".raw";
    std::string make = "rm -f " + Q(path_) + " " + Q(raw) + " && truncate -s " + std::to_string(layout_.bytes) + " " +
                       Q(raw) + " && printf %s " + Q(layout_.sfdisk) + " | sfdisk -q " + Q(raw);
    for (size_t i = 0; i < layout_.partitions.size(); ++i) {
        const PartitionSpec& p = layout_.partitions[i];
        const char* label = i < labels.size() ? labels[i] : nullptr;
        make += " && " KESTREL_MKFS_FAT " -F " + std::to_string(p.fatBits) + " --offset " + std::to_string(p.start) +
                (label ? " -n " + Q(label) : "") + " " + Q(raw) + " " + std::to_string(p.sectors / 2) + " >/dev/null";
    }
    if (Shell(make, &out) != 0 || !Seal(&out)) {
        if (why) *why = out;
        return false;
    }
    return true;
}

bool HardDisk::MakeFrom(const std::string& raw, std::string* why) {
    std::string out;
    if (Shell("cp --sparse=always " + Q(raw) + " " + Q(form_ == DiskForm::Raw ? path_ : path_ + ".raw"), &out) != 0 ||
        !Seal(&out)) {
        if (why) *why = out;
        return false;
    }
    return true;
}

// The image's companion files: the base under an overlay, the parent of a
// differencing VHD.
static std::string Companion(const std::string& path) { return path + ".base"; }

bool HardDisk::Seal(std::string* out) {
    if (form_ == DiskForm::Raw) return true;
    const Form& f = FormOf(form_);
    std::string raw = path_ + ".raw", base = Companion(path_);
    bool ok;
    if (form_ == DiskForm::Qcow2OverABase) {
        ok = Shell("rm -f " + Q(path_) + " " + Q(base) + " && qemu-img convert -f raw -O qcow2 " + Q(raw) + " " + Q(base) +
                       " && cd " + Q(path_.substr(0, path_.rfind('/') + 1)) + " && qemu-img create -q -f qcow2 -b " +
                       Q(BaseName(base)) + " -F qcow2 " + Q(BaseName(path_)),
                   out) == 0;
    } else if (form_ == DiskForm::DifferencingVhd) {
        ok = Shell("rm -f " + Q(path_) + " " + Q(base) + " && qemu-img convert -f raw -O vpc -o subformat=dynamic " +
                       Q(raw) + " " + Q(base),
                   out) == 0 &&
             MakeDifferencingVhd(base, path_, BaseName(base), kRelativeLocator | kAbsoluteLocator, out);
    } else {
        ok = Shell("rm -f " + Q(path_) + " && qemu-img convert -f raw -O " + std::string(f.qemu) + " " + f.convert + " " +
                       Q(raw) + " " + Q(path_),
                   out) == 0;
    }
    std::remove(raw.c_str());
    return ok;
}

bool HardDisk::RawCopy(std::string* raw, std::string* out) {
    if (form_ == DiskForm::Raw) {
        *raw = path_;
        return true;
    }
    *raw = path_ + ".raw";
    if (form_ == DiskForm::DifferencingVhd) {
        // libvhdi reads the child through its parent: its files are the
        // chain's disks, the parent's first, the child's last.
        std::string mount = path_ + ".mnt";
        std::string mounted = "mkdir -p " + Q(mount) + " && vhdimount " + Q(path_) + " " + Q(mount) + " >/dev/null";
        bool ok = Shell(mounted + " && cp --sparse=always \"$(ls -d " + Q(mount) + "/vhdi* | sort -V | tail -1)\" " +
                            Q(*raw),
                        out) == 0;
        Shell("fusermount -u " + Q(mount) + " 2>/dev/null || umount " + Q(mount) + "; rmdir " + Q(mount));
        return ok;
    }
    return Shell("rm -f " + Q(*raw) + " && qemu-img convert -f " + std::string(FormOf(form_).qemu) + " -O raw " + Q(path_) +
                     " " + Q(*raw),
                 out) == 0;
}

std::vector<std::string> HardDisk::Files() const {
    std::vector<std::string> files = {path_};
    if (form_ == DiskForm::VmdkFlat) files.push_back(FlatExtent(path_));
    if (form_ == DiskForm::Qcow2OverABase || form_ == DiskForm::DifferencingVhd) files.push_back(Companion(path_));
    return files;
}

bool HardDisk::Checked(std::string* report) {
    std::string out;
    if (form_ == DiskForm::Raw || FormOf(form_).qemu == std::string("vpc")) return true;
    bool ok = Shell("qemu-img check -f " + std::string(FormOf(form_).qemu) + " " + Q(path_), &out) == 0;
    if (report) *report = out;
    return ok;
}

std::string HardDisk::At(unsigned n, const std::string& raw) const {
    return Q(raw + "@@" + std::to_string(Partition(n).start * 512));
}

// Runs "COMMAND -i RAW@@OFFSET PATH" on partition n's volume.
int HardDisk::Mtools(unsigned n, const std::string& command, const std::string& path, bool change, std::string* out) {
    std::string raw;
    if (!RawCopy(&raw, out)) return -1;
    int status = Shell(command + " -i " + At(n, raw) + " " + path, out);
    if (form_ != DiskForm::Raw) {
        if (change && !Seal(out)) return -1;
        std::remove(raw.c_str());
    }
    return status;
}

bool HardDisk::MakeDir(unsigned n, const std::string& path) {
    std::string raw, out;
    if (!RawCopy(&raw, &out)) return false;
    // mmd fails on a folder already there: each one not yet there, in turn.
    bool ok = true;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string at = Q("::" + path.substr(0, i)), listed;
        if (Shell("mdir -i " + At(n, raw) + " " + at, &listed) != 0)
            ok = Shell("mmd -i " + At(n, raw) + " " + at, &out) == 0 && ok;
    }
    if (form_ != DiskForm::Raw) ok = Seal(&out) && ok;
    return ok;
}

bool HardDisk::Put(unsigned n, const std::string& path, const std::string& bytes, const char* stamp) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && !MakeDir(n, path.substr(0, slash))) return false;
    std::string host = path_ + ".put", out;
    WriteFile(host, bytes);
    // mcopy -m gives the file the host file's time.
    if (stamp && Shell("touch -d " + Q(stamp) + " " + Q(host), &out) != 0) return false;
    bool ok = Mtools(n, stamp ? "mcopy -m -o" : "mcopy -o", Q(host) + " " + Q("::" + path), true, &out) == 0;
    std::remove(host.c_str());
    return ok;
}

bool HardDisk::Get(unsigned n, const std::string& path, std::string* bytes) {
    std::string host = path_ + ".get", out;
    std::remove(host.c_str());
    bool ok = Mtools(n, "mcopy -n", Q("::" + path) + " " + Q(host), false, &out) == 0;
    *bytes = ok ? ReadFile(host) : "";
    std::remove(host.c_str());
    return ok;
}

std::string HardDisk::Dir(unsigned n, const std::string& path) {
    std::string out;
    Mtools(n, "mdir", Q("::" + path), false, &out);
    return out;
}

std::vector<std::string> MdirNames(const std::string& listing, const std::string& folder) {
    const std::string prefix = "::/" + (folder.empty() ? "" : folder + "/");
    std::vector<std::string> names;
    size_t at = 0;
    while (at < listing.size()) {
        size_t nl = listing.find('\n', at);
        std::string line = listing.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (line.compare(0, prefix.size(), prefix) == 0) {
            std::string name = line.substr(prefix.size());
            if (!name.empty() && name.back() == '/') name.pop_back();
            names.push_back(name);
        }
        at = nl == std::string::npos ? listing.size() : nl + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> HardDisk::Names(unsigned n, const std::string& folder) {
    std::string out;
    Mtools(n, "mdir -b", Q("::" + folder), false, &out);
    return MdirNames(out, folder);
}

bool HardDisk::Clean(unsigned n, std::string* report) {
    std::string raw, out, part = path_ + ".part";
    const PartitionSpec& p = Partition(n);
    bool ok = RawCopy(&raw, &out) &&
              Shell("rm -f " + Q(part) + " && dd if=" + Q(raw) + " of=" + Q(part) + " bs=512 skip=" +
                        std::to_string(p.start) + " count=" + std::to_string(p.sectors) + " conv=sparse status=none",
                    &out) == 0 &&
              Shell(KESTREL_FSCK_FAT " -n " + Q(part), &out) == 0;
    if (form_ != DiskForm::Raw) std::remove(raw.c_str());
    std::remove(part.c_str());
    if (report) *report = out;
    return ok;
}

std::string HardDisk::Raw() {
    std::string raw;
    if (!RawCopy(&raw)) return "";
    std::string bytes = ReadFile(raw);
    if (form_ != DiskForm::Raw) std::remove(raw.c_str());
    return bytes;
}

std::string HardDisk::Bytes() const { return ReadFile(path_); }

}  // namespace testing_support
