// Other processes of this machine that have a file open, found as fuser
// finds them: each /proc/PID/fd entry that is the file, and beside it
// /proc/PID/fdinfo, whose flags say whether it writes and whose lock lines
// the locks that open holds. Only the processes this one may look into are
// seen.
#pragma once

#include <sys/types.h>

#include <string>

namespace host {

// "in use by NAME (pid N)": another process with the file (dev, ino)
// open, one whose open holds a lock on it before one that writes it, before
// any other; "in use by another program" when none is seen. With writers,
// only a process that has it open for writing, and empty when there is none.
std::string InUseBy(dev_t dev, ino_t ino, bool writers);

}  // namespace host
