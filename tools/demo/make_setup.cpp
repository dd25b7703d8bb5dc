// kestrel-setup: writes a stand-in for the master diskette's SETUP.EXE, a DOS
// MZ executable of a given version and size with plausible contents.
//
//   kestrel-setup --file-version MAJOR.MINOR --size BYTES -o FILE
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "tools/common/tool.h"
#include "tools/demo/filler.h"

namespace {

const tool::Usage kUsage = {
    "kestrel-setup", "--file-version MAJOR.MINOR --size BYTES -o FILE",
    "Writes a stand-in for the master diskette's SETUP.EXE: a DOS program of that version and size.",
    {
        {"--file-version", "MAJOR.MINOR", "the version its banner names"},
        {"--size", "BYTES", "the file's size"},
        {"-o", "FILE", "the file to write"},
    },
};

// Takes decimal digits alone. The test of the first character turns away the blanks and signs
// strtoul would accept, *end catches anything after the digits, and a number too large for strtoul
// comes back as its maximum, which is over max.
unsigned long Whole(const std::string& option, const std::string& text, unsigned long max) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end || v > max)
        tool::UsageError(option + ": bad value '" + text + "'");
    return v;
}

void Put16(uint8_t* p, unsigned v) { bytes::Put16(p, uint16_t(v)); }

}  // namespace

int main(int argc, char** argv) {
    tool::Args args(kUsage, argc, argv);
    std::string v = args.Required("--file-version");
    size_t dot = v.find('.');
    if (dot == std::string::npos) tool::UsageError("--file-version: bad value '" + v + "' (MAJOR.MINOR)");
    unsigned major = unsigned(Whole("--file-version", v.substr(0, dot), 255));
    unsigned minor = unsigned(Whole("--file-version", v.substr(dot + 1), 255));
    unsigned long size = Whole("--size", args.Required("--size"), 0xFFFFF);
    std::string out = args.Required("-o");
    const unsigned header = 0x20;
    char banner[96];
    std::snprintf(banner, sizeof banner, "Kestrel Setup version %u.%02u\r\nCopyright (C) 1995 Orvane Software\r\n$", major, minor);
    const size_t bannerBytes = std::strlen(banner);
    if (size < header + 512 + bannerBytes)
        tool::UsageError("--size: at least " + std::to_string(header + 512 + bannerBytes) + " bytes");

    std::vector<uint8_t> f(size, 0);
    filler::Rng rng(major * 1000 + minor + 101);
    // Code first, then the data with the banner, then more code.
    size_t image = size - header;
    size_t data = image / 3;
    filler::Fill(&f[header], image, filler::Code::Bits16, rng);
    std::memcpy(&f[header + data], banner, bannerBytes);

    f[0] = 'M';
    f[1] = 'Z';
    Put16(&f[0x02], unsigned(size % 512));
    Put16(&f[0x04], unsigned((size + 511) / 512));
    Put16(&f[0x06], 1);                               // one relocation
    Put16(&f[0x08], header / 16);
    Put16(&f[0x0A], 0x0100);                          // minimum allocation
    Put16(&f[0x0C], 0xFFFF);
    Put16(&f[0x0E], unsigned((image + 15) / 16));     // SS after the image
    Put16(&f[0x10], 0x0800);
    Put16(&f[0x14], 0);                               // IP
    Put16(&f[0x16], 0);                               // CS
    Put16(&f[0x18], 0x1C);                            // relocation table
    Put16(&f[0x1C], 1);                               // the entry's MOV AX,seg
    Put16(&f[0x1E], 0);
    static const uint8_t kEntry[] = {0xB8, 0x00, 0x00, 0x8E, 0xD8, 0xBA};
    std::memcpy(&f[header], kEntry, sizeof kEntry);
    Put16(&f[header + sizeof kEntry], unsigned(data));
    static const uint8_t kPrint[] = {0xB4, 0x09, 0xCD, 0x21};
    std::memcpy(&f[header + sizeof kEntry + 2], kPrint, sizeof kPrint);

    errno = 0;
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size())) || !file.flush())
        tool::Die(out + ": cannot write: " + tool::Reason());
    return 0;
}
