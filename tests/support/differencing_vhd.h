// A differencing VHD over a parent VHD, written from the format's published
// layout as Virtual PC, Hyper-V and 86Box write one (no tool of Debian's
// makes them; libvhdi's vhdimount reads them): the parent's footer with type
// 4 and a unique id of its own, a dynamic header naming the parent (its
// unique id, time stamp and file name) and its locators, every block of the
// table free.
#pragma once

#include <string>

namespace testing_support {

// The locators the child carries: W2ru, the parent's path relative to the
// child's folder as Windows writes it (".\name", "..\base\name"); W2ku, its
// absolute path.
const unsigned kRelativeLocator = 1, kAbsoluteLocator = 2;

// Writes child over parent (a dynamic or differencing VHD); relative is the parent's path from the child's
// folder with "/" between the names ("parent.vhd", "../base/parent.vhd").
// False with why.
bool MakeDifferencingVhd(const std::string& parent, const std::string& child, const std::string& relative,
                         unsigned locators, std::string* why);

}  // namespace testing_support
