// Sets the updater's globals as start-up would, for tests that call its
// operations directly.
#pragma once

#include <string>

namespace testing_support {

// Zeroes every global of the updater; then, when given, records the
// instance and the system directory as start-up does.
void ResetUpdaterGlobals(const std::string& systemDir = "C:\\WINDOWS\\SYSTEM");

}  // namespace testing_support
