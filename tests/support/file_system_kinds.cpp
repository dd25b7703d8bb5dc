#include "tests/support/file_system_kinds.h"

#include <cerrno>

#include "platform/host/folder_calls.h"

namespace testing_support {
namespace {

FileSystemKind current;

int RenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    ++AsFileSystem::renameat2Calls;
    if (current.renameat2Error) {
        errno = current.renameat2Error;
        return -1;
    }
    return host::RealFolderCalls().renameat2(fromDir, from, toDir, to, flags);
}

int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags) {
    ++AsFileSystem::linkCalls;
    if (current.linkError) {
        errno = current.linkError;
        return -1;
    }
    return host::RealFolderCalls().linkat(fromDir, from, toDir, to, flags);
}

int RenameAt(int fromDir, const char* from, int toDir, const char* to) {
    ++AsFileSystem::renameatCalls;
    return host::RealFolderCalls().renameat(fromDir, from, toDir, to);
}

}  // namespace

unsigned AsFileSystem::renameat2Calls = 0, AsFileSystem::linkCalls = 0, AsFileSystem::renameatCalls = 0;

AsFileSystem::AsFileSystem(const FileSystemKind& kind) {
    current = kind;
    renameat2Calls = linkCalls = renameatCalls = 0;
    host::FolderCalls& calls = host::FolderSystemCalls();
    calls.renameat2 = RenameAt2;
    calls.linkat = LinkAt;
    calls.renameat = RenameAt;
}

AsFileSystem::~AsFileSystem() { host::FolderSystemCalls() = host::RealFolderCalls(); }

}  // namespace testing_support
