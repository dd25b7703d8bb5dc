// DOSBox configurations over arbitrary text: a configuration read names
// drives as "LETTER=PATH", each letter A to Z once, each path absolute
// (from the configuration's folder or home), and notes of one line.
#include <string>

#include "platform/host/machine/dosbox_conf.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::DosboxDrives drives;
    std::string error;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!host::ParseDosboxConf(text, "dosbox.conf", "/conf", "/home/me", &drives, &error)) {
        fuzz_support::Check(!error.empty() && error.find('\n') == std::string::npos, "a refusal of more or less than a line");
        return 0;
    }
    std::string letters;
    for (const host::NamedDrive& d : drives.drives) {
        fuzz_support::Check(d.letter >= 'A' && d.letter <= 'Z' && !d.path.empty(), "a drive not LETTER=PATH");
        fuzz_support::Check(d.path[0] == '/', "a path from neither the folder nor home");
        fuzz_support::Check(letters.find(d.letter) == std::string::npos, "a letter mounted twice");
        letters += d.letter;
    }
    for (const auto& note : drives.notes)
        fuzz_support::Check(note.second.find('\n') == std::string::npos, "a note of more than a line");
    return 0;
}
