#include "tests/seams/file_system_kinds.h"

#include <string>

#include "tests/seams/faults.h"

namespace seams {

AsFileSystem::AsFileSystem(const FileSystemKind& kind)
    : renameat2At_(SystemCallsOf("renameat2")), linkatAt_(SystemCallsOf("linkat")), renameatAt_(SystemCallsOf("renameat")) {
    SetStandingError("renameat2", kind.renameat2Error);
    SetStandingError("linkat", kind.linkError);
}

AsFileSystem::~AsFileSystem() {
    SetStandingError("renameat2", 0);
    SetStandingError("linkat", 0);
}

unsigned AsFileSystem::Calls(const char* operation) const {
    std::string op = operation;
    unsigned at = op == "renameat2" ? renameat2At_ : op == "linkat" ? linkatAt_ : op == "renameat" ? renameatAt_ : 0;
    return SystemCallsOf(op) - at;
}

}  // namespace seams
