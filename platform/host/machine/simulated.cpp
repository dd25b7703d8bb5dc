// The simulated machine's state (simulated.h).
#include "platform/host/machine/simulated.h"

namespace host {

SimulatedMachine& Simulated() {
    static SimulatedMachine state;
    return state;
}

Drive* DriveFor(char letter) {
    SimulatedMachine& m = Simulated();
    auto it = m.drives.find(letter);
    return it == m.drives.end() ? nullptr : it->second.get();
}

}  // namespace host
