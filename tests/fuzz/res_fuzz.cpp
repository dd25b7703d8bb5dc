// The host's .res reader and LoadString over arbitrary bytes: every entry
// read lies inside the image, and every string fits its buffer.
#include <cstring>
#include <string>
#include <vector>

#include "formats/res_format.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SystemFolder();
    std::vector<res::Entry> entries;
    std::string error;
    if (!res::Parse(data, size, &entries, &error)) {
        fuzz_support::Check(!error.empty() && error.find('\n') == std::string::npos, "a failure without one line");
        return 0;
    }
    unsigned sum = 0;
    for (const res::Entry& e : entries) {
        fuzz_support::Check(e.data >= data && e.size <= size_t(data + size - e.data), "an entry outside the image");
        for (uint32_t k = 0; k < e.size; k++) sum += e.data[k];
    }
    (void)sum;

    std::vector<uint8_t> image(data, data + size);
    fuzz_support::Check(host::UseResources(image, &error), "an image that parsed once does not parse again");
    for (unsigned id = 0; id < 48; ++id) {
        for (int capacity : {1, 2, 16, 256}) {
            std::vector<char> buffer(size_t(capacity) + 1, '\x7F');
            win::INT n = win::LoadString(host::ProgramInstance(), id, buffer.data(), capacity);
            fuzz_support::Check(n >= 0 && n < capacity, "a string longer than its buffer");
            fuzz_support::Check(buffer[size_t(n)] == 0 && buffer[size_t(capacity)] == '\x7F',
                                "a string not ended inside its buffer");
            fuzz_support::Check(std::strlen(buffer.data()) <= size_t(n), "a string with a wrong length");
        }
    }
    return 0;
}
