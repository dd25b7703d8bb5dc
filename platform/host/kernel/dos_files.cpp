// KERNEL's file calls and the DOS file services over the machine's drives,
// by DOS paths (dos_paths.h).
#include "platform/host/kernel/dos_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/host/base/results.h"
#include "platform/host/drives/folder/folder_file.h"
#include "platform/host/kernel/calls.h"
#include "platform/host/kernel/dos_paths.h"
#include "platform/host/kernel/unfinished.h"
#include "platform/host/machine/simulated.h"

namespace host {
namespace {

using namespace win;

struct OpenEntry {
    std::unique_ptr<DriveFile> file;
    std::string key;  // drive and path, for the share modes
    bool exclusive = false;
    char drive = 0;
};

// Bytes still free on a drive whose figures are set, or -1 when not set.
long long QuotaLeft(char drive) {
    SimulatedMachine& m = Simulated();
    auto f = m.diskFree.find(drive);
    if (f == m.diskFree.end()) return -1;
    long long total = (long long)f->second.availClusters * f->second.sectorsPerCluster * f->second.bytesPerSector;
    long long left = total - m.diskUsed[drive];
    return left < 0 ? 0 : left;
}

void CountUsed(char drive, long long bytes) {
    SimulatedMachine& m = Simulated();
    if (m.diskFree.count(drive)) m.diskUsed[drive] += bytes;
}

// The length of an existing file, 0 when it cannot be had.
long long ExistingLength(Drive* d, const DosPath& path) {
    std::unique_ptr<DriveFile> f;
    if (d->Open(path, OpenMode::Read, &f) != 0) return 0;
    long long n = f->Length();
    f->Close();
    return n < 0 ? 0 : n;
}

// The names an OF_EXIST found free and no OF_CREATE has made since. The
// create of such a name takes only a free name (OpenMode::CreateNew): a
// file that took it meanwhile is another's, and is not emptied.
// By length, then from the last character back: the names of a numbered
// search part at their first comparison.
struct FromTheEnd {
    bool operator()(const std::string& a, const std::string& b) const {
        if (a.size() != b.size()) return a.size() < b.size();
        for (size_t i = a.size(); i-- > 0;)
            if (a[i] != b[i]) return (unsigned char)a[i] < (unsigned char)b[i];
        return false;
    }
};
std::set<std::string, FromTheEnd> foundFree;

// Whether full was found free; it is forgotten.
bool TakeFree(const std::string& full) { return foundFree.erase(full) != 0; }

const int kFirstHandle = 5;  // 0-4 are the standard devices
const int kMaxHandles = 20;  // FILES=20
OpenEntry* handles[kMaxHandles] = {};

int FreeSlot() {
    for (int i = 0; i < kMaxHandles; ++i)
        if (!handles[i]) return i;
    return -1;
}

OpenEntry* Entry(HFILE h) {
    int i = h - kFirstHandle;
    if (i < 0 || i >= kMaxHandles) return nullptr;
    return handles[i];
}

bool ShareConflict(const std::string& key, bool exclusive) {
    for (OpenEntry* e : handles)
        if (e && e->key == key && (e->exclusive || exclusive)) return true;
    return false;
}

void FillOfstruct(OFSTRUCT* of, const std::string& name, char drive, WORD error) {
    if (!of) return;
    of->cBytes = BYTE(sizeof(OFSTRUCT));
    of->fFixedDisk = drive >= 'C';
    of->nErrCode = error;
    std::strncpy(of->szPathName, name.c_str(), OFS_MAXPATHNAME - 1);
    of->szPathName[OFS_MAXPATHNAME - 1] = 0;
}

HFILE Fail(OFSTRUCT* of, const std::string& name, char drive, WORD error) {
    FillOfstruct(of, name, drive, error);
    NoteFailedCall(name.c_str(), error);
    return HFILE_ERROR;
}

// After a failed call on a drive: the damage behind it, when the drive
// tells of one, is the cause (results.h).
void NoteDamage(char drive) {
    Drive* d = DriveFor(drive);
    std::string damage = d ? d->TakeDamage() : std::string();
    if (!damage.empty()) NoteDamagedFat(drive, damage.c_str());
}

// A call's result; a failure is noted (results.h).
WORD Noted(const std::string& where, WORD error) {
    if (error) NoteFailedCall(where.c_str(), error);
    return error;
}

// The module file lives outside the machine: only its exact path opens it.
std::unique_ptr<DriveFile> OpenModuleFile() { return OpenHostFile(Simulated().modulePath); }

}  // namespace

void CloseAllFiles() {
    for (OpenEntry*& e : handles) {
        if (e) {
            e->file->Close();
            delete e;
            e = nullptr;
        }
    }
    ForgetCreatedFiles();
    foundFree.clear();
}

int OpenFileCount() {
    int n = 0;
    for (OpenEntry* e : handles) n += e != nullptr;
    return n;
}

}  // namespace host

namespace win {

using host::handles;
using host::kFirstHandle;

HFILE OpenFile(LPCSTR path, OFSTRUCT* of, UINT style) {
    std::string name = path ? path : "";
    bool create = (style & OF_CREATE) != 0;
    if (!host::BeginCall("OpenFile"))
        return host::Fail(of, name, 'C', create ? DOSERR_ACCESS_DENIED : DOSERR_TOO_MANY_OPEN);
    host::SimulatedMachine& m = host::Simulated();
    int slot = host::FreeSlot();

    if (!name.empty() && name == m.modulePath && !create && !(style & OF_WRITE)) {
        if (slot < 0) return host::Fail(of, name, 'C', DOSERR_TOO_MANY_OPEN);
        std::unique_ptr<host::DriveFile> f = host::OpenModuleFile();
        if (!f) return host::Fail(of, name, 'C', DOSERR_FILE_NOT_FOUND);
        host::FillOfstruct(of, name, 'C', 0);
        if (style & OF_EXIST) {
            f->Close();
            return HFILE(kFirstHandle + slot);
        }
        handles[slot] = new host::OpenEntry{std::move(f), "module", false};
        return HFILE(kFirstHandle + slot);
    }

    host::ParsedPath p;
    WORD e = host::ParsePath(path, &p);
    if (e) return host::Fail(of, name, p.drive, e);
    host::Drive* d = host::DriveOf(p.drive, &e);
    if (!d) return host::Fail(of, p.full, p.drive, e);
    if (slot < 0) return host::Fail(of, p.full, p.drive, DOSERR_TOO_MANY_OPEN);
    bool exclusive = (style & OF_SHARE_EXCLUSIVE) != 0;
    if (host::ShareConflict(p.full, exclusive)) return host::Fail(of, p.full, p.drive, DOSERR_SHARING_VIOLATION);

    std::unique_ptr<host::DriveFile> f;
    if (style & OF_EXIST) {
        e = d->Exists(p.components);
        if (e == DOSERR_FILE_NOT_FOUND) {
            host::foundFree.insert(p.full);
        } else {
            host::TakeFree(p.full);
        }
        if (e) return host::Fail(of, p.full, p.drive, e);
        host::FillOfstruct(of, p.full, p.drive, 0);
        return HFILE(kFirstHandle + slot);
    }
    long long truncated = create ? host::ExistingLength(d, p.components) : 0;
    host::OpenMode mode = !create                  ? host::OpenMode::Read
                          : host::TakeFree(p.full) ? host::OpenMode::CreateNew
                                                   : host::OpenMode::Create;
    e = d->Open(p.components, mode, &f);
    if (e && create) host::NoteDamage(p.drive);
    if (e) return host::Fail(of, p.full, p.drive, e);
    host::CountUsed(p.drive, -truncated);
    if (create) host::NoteCreated(p.full);
    host::FillOfstruct(of, p.full, p.drive, 0);
    handles[slot] = new host::OpenEntry{std::move(f), p.full, exclusive, p.drive};
    return HFILE(kFirstHandle + slot);
}

UINT _lread(HFILE file, void* buffer, UINT count) {
    host::OpenEntry* e = host::Entry(file);
    if (!host::BeginCall("_lread") || !e) return UINT(HFILE_ERROR);
    long n = e->file->Read(buffer, count);
    if (n < 0) host::NoteFailedCall(e->key.c_str(), 0x1E);
    return n < 0 ? UINT(HFILE_ERROR) : UINT(n);
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) {
    host::OpenEntry* e = host::Entry(file);
    if (!e) return UINT(HFILE_ERROR);
    if (!host::BeginCall("_lwrite")) return 0;  // as a full disk gives it
    // On a drive with set figures, a write past the free space is short.
    long long left = host::QuotaLeft(e->drive);
    UINT n = count;
    if (left >= 0 && (long long)n > left) n = UINT(left);
    long written = e->file->Write(buffer, n);
    if (written < 0 || written < long(count)) host::NoteFailedCall(e->key.c_str(), written < 0 ? 0x1D : 0x27);
    if (written < 0) return UINT(HFILE_ERROR);
    host::CountUsed(e->drive, written);
    return UINT(written);
}

// As INT 21h function 42h: from the start, the offset is the unsigned
// position (0x80000000 and 0xFFFFFFFF are positions, and a read there gives
// 0 bytes); the new position comes back as its 32 bits, so 0xFFFFFFFF reads
// as -1.
LONG _llseek(HFILE file, LONG offset, INT origin) {
    host::OpenEntry* e = host::Entry(file);
    if (!host::BeginCall("_llseek") || !e || origin < 0 || origin > 2) return -1;
    long by = origin == 0 ? long(DWORD(offset)) : long(offset);
    return LONG(DWORD(e->file->Seek(by, origin)));
}

HFILE _lclose(HFILE file) {
    host::OpenEntry* e = host::Entry(file);
    if (!e) return HFILE_ERROR;
    bool fail = !host::BeginCall("_lclose");
    WORD r = host::Noted(e->key, e->file->Close());
    if (!fail && !r) host::NoteClosed(e->key);
    handles[file - kFirstHandle] = nullptr;
    delete e;
    return (fail || r) ? HFILE_ERROR : 0;
}

LONG DosGetFileLength(HFILE file) {
    host::OpenEntry* e = host::Entry(file);
    if (!host::BeginCall("DosGetFileLength") || !e) return -1;
    return LONG(e->file->Length());
}

WORD DosSetFileDateTime(HFILE file, WORD date, WORD time) {
    host::OpenEntry* e = host::Entry(file);
    if (!e) return DOSERR_INVALID_HANDLE;
    if (!host::BeginCall("DosSetFileDateTime")) return DOSERR_ACCESS_DENIED;
    WORD r = e->file->SetDateTime(date, time);
    if (r) host::NoteDamage(e->drive);
    return host::Noted(e->key, r);
}

WORD DosGetFileDateTime(HFILE file, WORD* date, WORD* time) {
    host::OpenEntry* e = host::Entry(file);
    if (!e) return DOSERR_INVALID_HANDLE;
    if (!host::BeginCall("DosGetFileDateTime")) return DOSERR_ACCESS_DENIED;
    return e->file->GetDateTime(date, time);
}

WORD DosDeleteFile(LPCSTR path) {
    if (!host::BeginCall("DosDeleteFile")) return DOSERR_ACCESS_DENIED;
    host::ParsedPath p;
    WORD e = host::ParsePath(path, &p);
    if (e) return e;
    host::Drive* d = host::DriveOf(p.drive, &e);
    if (!d) return e;
    if (host::ShareConflict(p.full, true)) return host::Noted(p.full, DOSERR_SHARING_VIOLATION);
    long long length = host::ExistingLength(d, p.components);
    e = d->Delete(p.components);
    if (e) host::NoteDamage(p.drive);
    e = host::Noted(p.full, e);
    if (e == 0) {
        host::CountUsed(p.drive, -length);
        host::NoteChanged(p.full);
    }
    return e;
}

WORD DosRenameFile(LPCSTR oldPath, LPCSTR newPath) {
    if (!host::BeginCall("DosRenameFile")) return DOSERR_ACCESS_DENIED;
    host::ParsedPath from, to;
    WORD e = host::ParsePath(oldPath, &from);
    if (e) return e;
    e = host::ParsePath(newPath, &to);
    if (e) return e == DOSERR_FILE_NOT_FOUND ? DOSERR_PATH_NOT_FOUND : e;
    if (from.drive != to.drive) return DOSERR_NOT_SAME_DEVICE;
    host::Drive* d = host::DriveOf(from.drive, &e);
    if (!d) return e;
    if (host::ShareConflict(from.full, true)) return host::Noted(from.full, DOSERR_SHARING_VIOLATION);
    e = d->Rename(from.components, to.components);
    if (e) host::NoteDamage(from.drive);
    e = host::Noted(from.full, e);
    if (e == 0) host::NoteChanged(from.full);
    return e;
}

WORD DosGetDiskFree(BYTE drive, DISKFREE* figures) {
    if (!host::BeginCall("DosGetDiskFree")) return 0xFFFF;
    if (drive < 1 || drive > 26) return 0xFFFF;
    char letter = char('A' + drive - 1);
    host::SimulatedMachine& m = host::Simulated();
    WORD e;
    host::Drive* d = host::DriveOf(letter, &e);
    if (!d) return 0xFFFF;
    auto set = m.diskFree.find(letter);
    if (set != m.diskFree.end()) {
        *figures = set->second;
        long long cluster = (long long)figures->sectorsPerCluster * figures->bytesPerSector;
        if (cluster > 0) figures->availClusters = WORD(host::QuotaLeft(letter) / cluster);
        return 0;
    }
    WORD error = d->DiskFree(figures);
    const char where[] = {letter, ':', 0};
    if (error) host::NoteFailedCall(where, error);
    return error;
}

WORD DosFindFirst(LPCSTR pattern, BYTE attributes, FINDDATA* found) {
    if (!host::BeginCall("DosFindFirst")) return DOSERR_NOT_READY;
    char letter;
    WORD e = host::DriveLetterOf(pattern, &letter);
    if (e) return e;
    // Only the volume-label search is served: the updater asks for no other.
    if (attributes != FA_LABEL) return DOSERR_NO_MORE_FILES;
    host::Drive* d = host::DriveOf(letter, &e);
    if (!d) return e;
    std::string label;
    e = d->Label(&label);
    if (e) return e;
    // As DOS gives it: an 8.3 name, the first eight characters, a dot, the
    // rest; a label written that way already (KESTREL_.DSK) is taken as it is.
    size_t dot = label.find('.');
    bool dotted = dot >= 1 && dot <= 8 && label.size() - dot >= 2 && label.size() - dot <= 4 &&
                  label.find('.', dot + 1) == std::string::npos;
    std::string name;
    for (size_t i = 0; i < label.size() && (dotted || i < 11); ++i) {
        if (i == 8 && !dotted) name += '.';
        name += char(std::toupper(static_cast<unsigned char>(label[i])));
    }
    std::memset(found, 0, sizeof *found);
    found->attribute = FA_LABEL;
    std::strncpy(found->name, name.c_str(), sizeof found->name - 1);
    return 0;
}

}  // namespace win
