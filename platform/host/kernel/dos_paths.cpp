// DOS paths (dos_paths.h).
#include "platform/host/kernel/dos_paths.h"

#include <cctype>
#include <cstring>

#include "platform/host/drives/critical_error.h"
#include "platform/host/machine/simulated.h"

namespace host {
namespace {

using namespace win;

bool ValidChar(unsigned char c) {
    // Below 0x21 lies the space along with the control characters, so a name with a space is
    // refused; bytes from 0x80 up pass.
    switch (c) {
        case '"': case '*': case '+': case ',': case '/': case ':': case ';': case '<':
        case '=': case '>': case '?': case '[': case '\\': case ']': case '|': return false;
        default: return c >= 0x21;
    }
}

// A component in 8.3 form, in place: cut to 8.3 and upper-cased; false
// when DOS would refuse it.
bool NormalizeComponent(std::string* c) {
    size_t n = c->size(), dot = c->find('.');
    // base counts the characters before the dot, or all of them without one. A name starting with
    // a dot has base 0 and is refused, as is a second dot.
    size_t base = dot == std::string::npos ? n : dot;
    if (base == 0 || (dot != std::string::npos && c->find('.', dot + 1) != std::string::npos)) return false;
    for (size_t i = 0; i < n; ++i)
        if (i != base && !ValidChar(static_cast<unsigned char>((*c)[i]))) return false;
    size_t ext = base < n ? n - base - 1 : 0;
    std::string r(*c, 0, base < 8 ? base : 8);
    // The copy starts at the dot itself, hence one character more than the extension:
    // "LONGFILENAME.HTML" has base 12 and ext 4 and becomes "LONGFILE.HTM". "README." has ext 0
    // and loses its dot.
    if (ext) r.append(*c, base, ext < 3 ? ext + 1 : 4);
    for (char& ch : r) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    c->swap(r);
    return true;
}

}  // namespace

WORD DriveLetterOf(const char* path, char* letter) {
    *letter = 'C';
    if (!path || !path[0] || path[1] != ':') return 0;
    if (!std::isalpha(static_cast<unsigned char>(path[0]))) return DOSERR_PATH_NOT_FOUND;
    *letter = char(std::toupper(static_cast<unsigned char>(path[0])));
    return 0;
}

// 0, or the DOS error for a path that cannot name a file.
WORD ParsePath(const char* path, ParsedPath* p) {
    // The drive is set even when this fails, because OpenFile passes it on to Fail.
    WORD e = DriveLetterOf(path, &p->drive);
    if (e) return e;
    const char* at = path ? path : "";
    if (at[0] && at[1] == ':') at += 2;
    DosPath& parts = p->components;
    parts.clear();
    parts.reserve(4);
    while (*at) {
        size_t n = std::strcspn(at, "\\/");
        // Dots are resolved before NormalizeComponent runs, which would refuse "." and ".." for
        // their empty base.
        if (n == 2 && at[0] == '.' && at[1] == '.') {
            if (!parts.empty()) parts.pop_back();
        } else if (n != 0 && !(n == 1 && at[0] == '.')) {
            parts.emplace_back(at, n);
        }
        at += n;
        // Steps over one separator; a doubled one gives an empty part next time round, which is
        // skipped.
        if (*at) ++at;
    }
    if (parts.empty()) return DOSERR_FILE_NOT_FOUND;
    // full has one spelling per file: "c:/dir/a.txt" and "\DIR\A.TXT" both give "C:\DIR\A.TXT".
    // The share check and foundFree compare it as plain text.
    p->full.assign(1, p->drive);
    p->full += ':';
    for (size_t k = 0; k < parts.size(); ++k) {
        // A bad last part is a missing file, a bad earlier one a missing directory: "C:\A+B\X.TXT"
        // gives DOSERR_PATH_NOT_FOUND.
        if (!NormalizeComponent(&parts[k])) return k + 1 == parts.size() ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND;
        p->full += '\\';
        p->full += parts[k];
    }
    return 0;
}

Drive* DriveOf(char letter, WORD* error) {
    Drive* d = DriveFor(letter);
    if (!d) {
        if (letter == 'A' || letter == 'B') {
            CriticalError(letter);
            *error = DOSERR_NOT_READY;
        } else {
            *error = DOSERR_PATH_NOT_FOUND;
        }
    }
    return d;
}

}  // namespace host
