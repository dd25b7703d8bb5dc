#include "tests/support/differencing_vhd.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/machine_dir.h"

namespace testing_support {
namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void PutBe64(uint8_t* p, uint64_t v) {
    PutBe32(p, uint32_t(v >> 32));
    PutBe32(p + 4, uint32_t(v));
}
// The ones' complement of the byte sum, the checksum field at `at` left out.
void Seal(uint8_t* p, size_t n, size_t at) {
    std::memset(p + at, 0, 4);
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    PutBe32(p + at, ~sum);
}

std::vector<uint8_t> Utf16(const std::string& s, bool bigEndian) {
    std::vector<uint8_t> out;
    for (char c : s) {
        uint8_t lo = uint8_t(c);
        out.push_back(bigEndian ? 0 : lo);
        out.push_back(bigEndian ? lo : 0);
    }
    return out;
}

}  // namespace

bool MakeDifferencingVhd(const std::string& parent, const std::string& child, const std::string& relative,
                         unsigned locators, std::string* why) {
    const std::string p = ReadFile(parent);
    if (p.size() < 512 + 1024 + 512) {
        *why = parent + ": too short for a dynamic VHD";
        return false;
    }
    const uint8_t* pf = reinterpret_cast<const uint8_t*>(p.data()) + p.size() - 512;
    if (std::memcmp(pf, "conectix", 8) != 0 || (Be32(pf + 60) != 3 && Be32(pf + 60) != 4)) {
        *why = parent + ": not a dynamic or differencing VHD";
        return false;
    }
    const uint8_t* ph = reinterpret_cast<const uint8_t*>(p.data()) + Be64(pf + 16);
    const uint32_t entries = Be32(ph + 28), blockBytes = Be32(ph + 32);

    uint8_t footer[512];
    std::memcpy(footer, pf, sizeof footer);
    PutBe32(footer + 60, 4);
    PutBe64(footer + 16, 512);
    std::mt19937 random(std::random_device{}());
    for (int i = 68; i < 84; ++i) footer[i] = uint8_t(random());
    Seal(footer, sizeof footer, 64);

    std::vector<std::pair<const char*, std::vector<uint8_t>>> data;
    std::string windows = relative;
    for (char& c : windows) c = c == '/' ? '\\' : c;
    if (windows.compare(0, 3, "..\\") != 0) windows = ".\\" + windows;
    if (locators & kRelativeLocator) data.push_back({"W2ru", Utf16(windows, false)});
    std::string absolute = parent;
    if (absolute[0] != '/') absolute = std::string(getenv("PWD") ? getenv("PWD") : ".") + "/" + absolute;
    if (locators & kAbsoluteLocator) data.push_back({"W2ku", Utf16(absolute, false)});

    uint8_t header[1024] = {};
    std::memcpy(header, "cxsparse", 8);
    std::memset(header + 8, 0xFF, 8);
    const uint64_t locatorsAt = 512 + 1024, batAt = locatorsAt + 1024ull * data.size();
    PutBe64(header + 16, batAt);
    PutBe32(header + 24, 0x00010000);
    PutBe32(header + 28, entries);
    PutBe32(header + 32, blockBytes);
    std::memcpy(header + 40, pf + 68, 16);  // the parent's unique id
    std::memcpy(header + 56, pf + 24, 4);   // and its time stamp
    std::string name = parent.substr(parent.rfind('/') + 1);
    std::vector<uint8_t> unicodeName = Utf16(name, true);
    std::memcpy(header + 64, unicodeName.data(), std::min<size_t>(unicodeName.size(), 512));
    for (size_t i = 0; i < data.size(); ++i) {
        uint8_t* entry = header + 576 + 24 * i;
        std::memcpy(entry, data[i].first, 4);
        PutBe32(entry + 4, 1024);
        PutBe32(entry + 8, uint32_t(data[i].second.size()));
        PutBe64(entry + 16, locatorsAt + 1024 * i);
    }
    Seal(header, sizeof header, 36);

    std::string out(reinterpret_cast<const char*>(footer), 512);
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    for (const auto& d : data) {
        std::string sector(reinterpret_cast<const char*>(d.second.data()), d.second.size());
        sector.resize(1024, '\0');
        out += sector;
    }
    std::string bat(size_t(entries) * 4, '\xFF');
    bat.resize((bat.size() + 511) / 512 * 512, '\0');
    out += bat;
    out.append(reinterpret_cast<const char*>(footer), 512);
    WriteFile(child, out);
    return true;
}

}  // namespace testing_support
