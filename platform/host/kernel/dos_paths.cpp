// DOS paths (dos_paths.h).
#include "platform/host/kernel/dos_paths.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/host/drives/critical_error.h"
#include "platform/host/machine/simulated.h"

namespace host {
namespace {

using namespace win;

bool ValidChar(unsigned char c) {
    if (c < 0x21) return false;
    return std::strchr("\"*+,/:;<=>?[\\]|", c) == nullptr;
}

// One component in 8.3 form; false when DOS would refuse it.
bool NormalizeComponent(const std::string& in, std::string* out) {
    size_t dot = in.find('.');
    std::string base = in.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : in.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string::npos) return false;
    for (char c : base + ext)
        if (!ValidChar(static_cast<unsigned char>(c))) return false;
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    std::string r = base;
    if (!ext.empty()) r += "." + ext;
    for (char& c : r) c = char(std::toupper(static_cast<unsigned char>(c)));
    *out = r;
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
    std::string s = path ? path : "";
    WORD e = DriveLetterOf(path, &p->drive);
    if (e) return e;
    size_t i = s.size() >= 2 && s[1] == ':' ? 2 : 0;
    std::vector<std::string> parts;
    std::string cur;
    for (; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\\' || s[i] == '/') {
            if (cur.empty() || cur == ".") {
            } else if (cur == "..") {
                if (!parts.empty()) parts.pop_back();
            } else {
                parts.push_back(cur);
            }
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    if (parts.empty()) return DOSERR_FILE_NOT_FOUND;
    p->full = std::string(1, p->drive) + ":";
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string n;
        if (!NormalizeComponent(parts[k], &n))
            return k + 1 == parts.size() ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND;
        p->components.push_back(n);
        p->full += "\\" + n;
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
