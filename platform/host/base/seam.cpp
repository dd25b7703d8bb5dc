// The test seam of the shipped program: every call goes on (seam.h).
#include "platform/host/base/seam.h"

namespace host {

int SeamFailure(SeamCall, const char*) { return 0; }
void SeamMachineClosed() {}

}  // namespace host
