#include "tests/support/globals.h"

#include <cstring>

#include "base/globals.h"
#include "base/messages.h"
#include "payload/payload.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/machine/setup.h"

namespace testing_support {

void ResetUpdaterGlobals(const std::string& systemDir) {
    appInstance = host::ProgramInstance();
    std::memset(systemDirectory, 0, sizeof systemDirectory);
    std::strncpy(systemDirectory, systemDir.c_str(), sizeof systemDirectory - 1);
    std::memset(&PayloadHeader, 0, sizeof PayloadHeader);
    std::memset(ChunkTable, 0, sizeof ChunkTable);
    std::memset(messageBufferA, 0, sizeof messageBufferA);
    std::memset(messageBufferB, 0, sizeof messageBufferB);
}

}  // namespace testing_support
