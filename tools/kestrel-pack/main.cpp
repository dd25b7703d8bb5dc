// kestrel-pack [--date YYYY-MM-DD] [--time HH:MM:SS] [--no-digest] -o OUTDIR SRCDIR (see pack.cpp)
#include <cstdio>

#include "tools/common/tool.h"
#include "tools/kestrel-pack/pack.h"

// The one operand is both the least and the most allowed, so Args has already ended the program
// for none or for two.
const tool::Usage kUsage = {
    "kestrel-pack", "[--date YYYY-MM-DD] [--time HH:MM:SS] [--no-digest] -o OUTDIR SRCDIR",
    "Writes the updater's payload resources (header, chunks, digest, payload.rc) to OUTDIR.\n"
    "SRCDIR holds KESTRELV.386 and SETUP.EXE, compressed here; or chunk files driver.000...\n"
    "and setup.000... from an outside compressor with either those two files or a file\n"
    "`lengths`: a line for each file, driver first, its expanded length and the CRC-32 of\n"
    "its expanded bytes in 8 hex digits (e.g. 80351 1a2b3c4d).",
    {
        {"--date", "YYYY-MM-DD", "the date the updater gives both files (1996-01-03)"},
        {"--time", "HH:MM:SS", "the time it gives them (07:00:00)"},
        {"--no-digest", nullptr, "pack without the digest (RCDATA 98), e.g. from a `lengths` of the lengths alone; "
                                 "the updater then cannot tell a damaged chunk"},
        {"-o", "OUTDIR", "the folder to write"},
    },
    "SRCDIR", 1, 1};

// Turns the command line into pack::Options and leaves the work to Pack. Options are checked
// before Pack touches a file, so a malformed one ends with exit code 2, while whatever Pack
// refuses ends with 1.
int main(int argc, char** argv) {
    tool::Args args(kUsage, argc, argv);
    pack::Options options;
    std::string error;
    // The default goes through the same parser as a given date, so fileDate is set on every path
    // that goes on.
    if (!pack::DosDate(args.Value("--date", "1996-01-03"), &options.fileDate, &error))
        tool::UsageError("--date: " + error);
    if (!pack::DosTime(args.Value("--time", "07:00:00"), &options.fileTime, &error))
        tool::UsageError("--time: " + error);
    options.noDigest = args.Has("--no-digest");
    options.outDir = args.Required("-o");
    // Args has made sure of exactly one operand, so index 0 exists.
    options.srcDir = args.Operands()[0];
    if (!pack::Pack(options, &error)) tool::Die(error);
    return 0;
}
