// qemu-nbd started for one image by systemd's socket activation, with our
// connection made before it is forked: a socket of an abstract name (no
// file to leave behind), listening, and our end already connected to it.
// However this process ends, qemu-nbd then has had its client, and closes
// the image once the connection ends; should this process die while it
// starts, it is sent SIGTERM, which it takes for a clean end. It does not
// take the signals a terminal sends the whole process group (Ctrl+C,
// Ctrl+\, a hang-up), so that the program can finish what it is doing.
#pragma once

#include <sys/types.h>

#include <string>

namespace host {
namespace qemu {

struct QemuNbd {
    pid_t pid = -1;    // qemu-nbd
    int client = -1;   // our end of its connection
    int said = -1;     // its standard error: a file in memory
};

// qemu-nbd serving the image at path (made absolute: QEMU takes "name:"
// before any "/" for a protocol) as format, read-only when readOnly; false
// with a one-line reason (it is not installed: the package named; it
// cannot be started), nothing left open.
bool StartQemuNbd(const std::string& path, const char* format, bool readOnly, QemuNbd* started, std::string* error);

// What qemu-nbd said before it gave up, in one line: its error without the
// "qemu-nbd: Failed to blk_new_open 'PATH': " that starts it.
std::string QemuReason(int said);

}  // namespace qemu
}  // namespace host
