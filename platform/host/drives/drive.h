// A drive of the simulated machine: a folder, or a FAT disk image.
//
// The DOS layer (dos_files.cpp) parses a DOS path, resolves "." and "..",
// checks 8.3 names and share modes, and hands each drive the components of
// the path below its root, upper-cased (e.g. {"WINDOWS", "SYSTEM",
// "KESTRELV.386"}). Every call gives 0 or a DOS error code (win16.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win16.h"

namespace host {

typedef std::vector<std::string> DosPath;

class DriveFile {
public:
    virtual ~DriveFile() = default;
    // Bytes read or written; -1 on an error. A short write is not an error.
    virtual long Read(void* buffer, unsigned long count) = 0;
    virtual long Write(const void* buffer, unsigned long count) = 0;
    // origin 0 start (offset is the unsigned DOS position, 0 to 0xFFFFFFFF),
    // 1 current, 2 end; the new position, or -1.
    virtual long Seek(long offset, int origin) = 0;
    virtual long Length() = 0;
    virtual win::WORD SetDateTime(win::WORD date, win::WORD time) = 0;
    // The last-write date and time in DOS's forms (set ones included).
    virtual win::WORD GetDateTime(win::WORD* date, win::WORD* time) = 0;
    // Commits a written file (its bytes and its directory entry).
    virtual win::WORD Close() = 0;
};

// Create makes a file or empties one; CreateNew makes one only where the
// name is free (the caller found it free, and one that appeared since is
// someone else's).
enum class OpenMode { Read, Create, CreateNew };

class Drive {
public:
    virtual ~Drive() = default;
    // Read opens an existing file; Create and CreateNew open one for writing.
    // Each change (Create, CreateNew, Delete, Rename) fails with
    // DOSERR_SHARING_VIOLATION while another program is updating the drive.
    virtual win::WORD Open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>* file) = 0;
    // 0 when Read would open path (OF_EXIST), else the error it would give.
    virtual win::WORD Exists(const DosPath& path) {
        std::unique_ptr<DriveFile> file;
        win::WORD e = Open(path, OpenMode::Read, &file);
        if (!e) file->Close();
        return e;
    }
    virtual win::WORD Delete(const DosPath& path) = 0;
    // Never replaces an existing file.
    virtual win::WORD Rename(const DosPath& from, const DosPath& to) = 0;
    virtual win::WORD DiskFree(win::DISKFREE* figures) = 0;
    // The volume label as stored (up to 11 characters); DOSERR_NO_MORE_FILES
    // when the disk has none.
    virtual win::WORD Label(std::string* label) = 0;
    // One line for each DOS name in the folder at path that more than one
    // host name gives (a folder drive's "KESTRELV.386" and "kestrelv.386"):
    // every call on such a name is refused with DOSERR_ACCESS_DENIED.
    virtual std::vector<std::string> AmbiguousNames(const DosPath& folder) {
        (void)folder;
        return {};
    }
    // Asked after a call on the drive or one of its files has failed: the
    // damage behind the failure when it was a FAT refusing to be written
    // (one line), for the caller to note as the cause; empty otherwise.
    virtual std::string TakeDamage() { return {}; }
};

}  // namespace host
