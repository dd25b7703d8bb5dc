#include "tests/support/res_builder.h"

#include "formats/res_format.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"
#include "tests/support/machine_dir.h"

namespace testing_support {
namespace {

void Put16(std::vector<uint8_t>* v, uint16_t x) {
    v->push_back(uint8_t(x));
    v->push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>* v, uint32_t x) {
    Put16(v, uint16_t(x));
    Put16(v, uint16_t(x >> 16));
}
void Align4(std::vector<uint8_t>* v) {
    while (v->size() % 4) v->push_back(0);
}

}  // namespace

ResBuilder::ResBuilder() {
    // The empty first entry.
    Put32(&out_, 0);
    Put32(&out_, 32);
    Put16(&out_, 0xFFFF);
    Put16(&out_, 0);
    Put16(&out_, 0xFFFF);
    Put16(&out_, 0);
    while (out_.size() < 32) out_.push_back(0);
}

ResBuilder& ResBuilder::Add(uint16_t type, uint16_t name, const std::vector<uint8_t>& data) {
    Put32(&out_, uint32_t(data.size()));
    Put32(&out_, 32);
    Put16(&out_, 0xFFFF);
    Put16(&out_, type);
    Put16(&out_, 0xFFFF);
    Put16(&out_, name);
    Put32(&out_, 0);       // data version
    Put16(&out_, 0x1030);  // memory flags
    Put16(&out_, 0x0409);  // language
    Put32(&out_, 0);       // version
    Put32(&out_, 0);       // characteristics
    out_.insert(out_.end(), data.begin(), data.end());
    Align4(&out_);
    return *this;
}

ResBuilder& ResBuilder::CountedBlock(uint16_t name, const std::vector<uint8_t>& bytes, int count, size_t padTo) {
    std::vector<uint8_t> data;
    Put16(&data, uint16_t(count < 0 ? bytes.size() : size_t(count)));
    data.insert(data.end(), bytes.begin(), bytes.end());
    while (data.size() < padTo) data.push_back(0);
    return Add(10, name, data);
}

ResBuilder& ResBuilder::AddNonRcdataFrom(const std::string& resFile) {
    std::string raw = ReadFile(resFile);
    std::vector<uint8_t> image(raw.begin(), raw.end());
    std::vector<res::Entry> entries;
    std::string error;
    if (!res::Parse(image.data(), image.size(), &entries, &error)) return *this;
    for (const res::Entry& e : entries) {
        if (!e.typeIsId || e.typeId == 10) continue;
        if (e.nameIsId) {
            Add(e.typeId, e.nameId, std::vector<uint8_t>(e.data, e.data + e.size));
            continue;
        }
        // A named resource (the dialog "UPDATE").
        std::vector<uint8_t> data(e.data, e.data + e.size);
        uint32_t header = 8 + 4 + 2 * uint32_t(e.name.size() + 1) + 16;
        header = (header + 3) & ~3u;
        Put32(&out_, uint32_t(data.size()));
        Put32(&out_, header);
        Put16(&out_, 0xFFFF);
        Put16(&out_, e.typeId);
        for (char c : e.name) Put16(&out_, uint8_t(c));
        Put16(&out_, 0);
        Align4(&out_);
        Put32(&out_, 0);
        Put16(&out_, 0x1030);
        Put16(&out_, 0x0409);
        Put32(&out_, 0);
        Put32(&out_, 0);
        out_.insert(out_.end(), data.begin(), data.end());
        Align4(&out_);
    }
    return *this;
}

bool UseResourceFile(const std::string& path, std::string* error) {
    std::string bytes = ReadFile(path);
    if (bytes.empty()) {
        *error = "cannot read resource file: " + path;
        return false;
    }
    return host::UseResources(std::vector<uint8_t>(bytes.begin(), bytes.end()), error);
}

std::vector<uint8_t> Header(uint16_t driverChunks, uint32_t driverLength, uint16_t setupChunks, uint32_t setupLength,
                            uint16_t date, uint16_t time) {
    std::vector<uint8_t> h;
    Put16(&h, driverChunks);
    Put32(&h, driverLength);
    Put16(&h, setupChunks);
    Put32(&h, setupLength);
    Put16(&h, date);
    Put16(&h, time);
    return h;
}

}  // namespace testing_support
