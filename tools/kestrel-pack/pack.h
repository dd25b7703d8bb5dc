// kestrel-pack's work, callable in process: the payload resources written
// from a source folder (see pack.cpp), or one line that says why not.
#pragma once

#include <cstdint>
#include <string>

namespace pack {

struct Options {
    uint16_t fileDate = 0;  // the date and time the updater gives both files, in DOS's forms
    uint16_t fileTime = 0;
    bool noDigest = false;  // pack without RCDATA 98
    std::string outDir;
    std::string srcDir;
};

// "YYYY-MM-DD" and "HH:MM:SS" in DOS's forms; false with the reason.
bool DosDate(const std::string& text, uint16_t* date, std::string* error);
bool DosTime(const std::string& text, uint16_t* time, std::string* error);

// Writes header.bin, the chunks, digest.bin and payload.rc to outDir; false
// with a one-line reason that starts with the file's name.
bool Pack(const Options& options, std::string* error);

}  // namespace pack
