// Drives named (named_drive.h).
#include "platform/host/machine/named_drive.h"

#include <sys/stat.h>

#include <cctype>

namespace host {

// Turns the text that names a drive into a NamedDrive, asking the file system whether a trailing
// ":N" belongs to the file name. ParseNamedDrive checks the "LETTER=" part and hands the rest to
// NameDrive, which splits it with SplitPartitionNumber. A path that does not exist is kept as
// written, for OpenDrive to refuse.
NamedDrive NameDrive(char letter, const std::string& path) {
    NamedDrive named;
    named.letter = letter;
    named.path = path;
    struct stat st;
    std::string image;
    unsigned partition;
    if (::stat(path.c_str(), &st) != 0 && SplitPartitionNumber(path, &image, &partition) &&
        ::stat(image.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        named.path = image;
        named.partition = partition;
    }
    return named;
}

bool ParseNamedDrive(const std::string& text, NamedDrive* named, std::string* error) {
    if (text.size() < 3 || !std::isalpha(static_cast<unsigned char>(text[0])) || text[1] != '=') {
        *error = "bad value '" + text + "' (LETTER=PATH or LETTER=IMAGE:N)";
        return false;
    }
    *named = NameDrive(char(std::toupper(static_cast<unsigned char>(text[0]))), text.substr(2));
    return true;
}

bool SplitPartitionNumber(const std::string& name, std::string* path, unsigned* number) {
    size_t colon = name.rfind(':');
    // At most three digits may follow the colon, so the number stays below 1000: "c.img:12" has 8
    // - 5 = 3 and passes.
    if (colon == std::string::npos || colon == 0 || colon + 1 == name.size() || name.size() - colon > 4) return false;
    std::string digits = name.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') return false;
    *path = name.substr(0, colon);
    *number = 0;
    for (char c : digits) *number = *number * 10 + unsigned(c - '0');
    return true;
}

}  // namespace host
