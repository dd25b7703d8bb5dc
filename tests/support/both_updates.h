// Both updates by the real binary on a machine given as --drive options:
// the installed copy on C:, then the master diskette on A:, each ending in
// its success box.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

void ExpectBothUpdates(const std::vector<std::string>& drives);

}  // namespace testing_support
