// qemu-nbd found in PATH, forked with its listening socket, our end
// connected (qemu_nbd.h).
#include "platform/host/drives/qemu/qemu_nbd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/base/text.h"

// Runs qemu-nbd as a child process for one image and turns what it wrote to standard error into a
// one-line reason. StartQemuNbd finds the program, builds its arguments and connects a client to a
// listening socket before it forks. The child goes on into ExecQemuNbd and never returns, while
// the parent hands the pid, the client socket and the error file to the caller, who must close or
// reap them. QemuReason reads that file, so its answer is complete only once the child has stopped
// writing.
extern char** environ;

namespace host {
namespace qemu {
namespace {

// qemu-nbd as the shell would find it in PATH; empty when it is nowhere.
std::string FindQemuNbd() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/bin:/usr/bin";
    // The bound is <= so that an empty last field counts too: "/bin:" gives "/bin", then at 5 an
    // empty name, which is searched as ".".
    for (size_t at = 0; at <= dirs.size();) {
        size_t colon = std::min(dirs.find(':', at), dirs.size());
        std::string dir = dirs.substr(at, colon - at), file = (dir.empty() ? "." : dir) + "/qemu-nbd";
        struct stat st;
        // A directory can pass the X_OK test as well, hence the check for a regular file.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
        at = colon + 1;
    }
    return "";
}

// In the child forked for qemu-nbd: its listening socket as descriptor 3
// (systemd's first), LISTEN_PID and LISTEN_FDS for it, standard error the
// file said, the terminal's signals blocked (a mask outlives exec), and
// SIGTERM when the parent dies, which qemu-nbd takes for a clean end.
[[noreturn]] void ExecQemuNbd(pid_t parent, int listener, int said, const std::vector<const char*>& argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);  // it died before the prctl
    sigset_t terminal;
    sigemptyset(&terminal);
    for (int s : {SIGINT, SIGQUIT, SIGHUP}) sigaddset(&terminal, s);
    ::sigprocmask(SIG_BLOCK, &terminal, nullptr);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The order matters: said can itself be 3, when the listener was moved away from there, so it
    // is copied to 2 before the listener takes 3.
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(said, 2) < 0 || ::dup2(listener, 3) < 0)
        ::_exit(127);
    char pid[32];
    std::snprintf(pid, sizeof pid, "LISTEN_PID=%d", int(::getpid()));
    std::vector<char*> env;
    // If this program was itself started with LISTEN_ variables, the child must not see them
    // beside its own.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LISTEN_", 7) != 0) env.push_back(*e);
    env.push_back(pid);
    env.push_back(const_cast<char*>("LISTEN_FDS=1"));
    env.push_back(nullptr);
    ::execve(argv[0], const_cast<char* const*>(argv.data()), env.data());
    ::_exit(127);
}

}  // namespace

bool StartQemuNbd(const std::string& path, const char* format, bool readOnly, QemuNbd* started, std::string* error) {
    std::string server = FindQemuNbd();
    if (server.empty()) {
        *error = Format("a %s image, which needs qemu-nbd: it is not installed (Debian's package qemu-utils)", format);
        return false;
    }
    std::string file = path;
    if (file.empty() || file[0] != '/') {
        // getcwd allocates the buffer here, and free takes null when it fails. The "./" then used
        // still puts a slash before any colon in the name.
        char* cwd = ::getcwd(nullptr, 0);
        file = std::string(cwd ? cwd : ".") + "/" + file;
        std::free(cwd);
    }
    std::string formatOption = std::string("--format=") + format;
    // argv holds pointers into server, formatOption and file, so none of these strings may change
    // or go before the fork.
    std::vector<const char*> argv = {server.c_str(), formatOption.c_str(), "--cache=writeback", "--shared=1"};
    if (readOnly) argv.push_back("--read-only");
    argv.push_back("--");
    argv.push_back(file.c_str());
    argv.push_back(nullptr);

    // The kernel names the socket (an abstract name); the listener is kept
    // off descriptor 3, which the child's dup2 fills.
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    socklen_t length = sizeof(sa_family_t);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), client = -1;
    // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so a
    // listener at 3 would be closed by the exec.
    if (listener >= 0 && listener <= 3) {
        int moved = ::fcntl(listener, F_DUPFD_CLOEXEC, 4);
        ::close(listener);
        listener = moved;
    }
    int said = ::memfd_create("qemu-nbd", MFD_CLOEXEC);
    // The steps stop at the first failure. Binding with the family alone makes the kernel choose
    // the name; getsockname then gives its true length, which connect needs because an abstract
    // name has no terminator. The connect completes from the listen queue, without an accept.
    bool ready = listener >= 0 && said >= 0 &&
                 ::bind(listener, reinterpret_cast<struct sockaddr*>(&address), length) == 0 &&
                 ::listen(listener, 1) == 0 &&
                 (length = sizeof address, ::getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length)) == 0 &&
                 (client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0 &&
                 ::connect(client, reinterpret_cast<struct sockaddr*>(&address), length) == 0;
    const pid_t parent = ::getpid();
    pid_t pid = ready ? ::fork() : -1;
    if (pid == 0) ExecQemuNbd(parent, listener, said, argv);
    // Taken before the closes below, which could change errno.
    std::string why = std::strerror(errno);
    // The child has its own copy. Were ours left open, a child that died before accepting would
    // not end the connection, and the client would wait for good.
    if (listener >= 0) ::close(listener);
    if (pid < 0) {
        if (client >= 0) ::close(client);
        if (said >= 0) ::close(said);
        *error = "cannot start qemu-nbd: " + why;
        return false;
    }
    started->pid = pid;
    started->client = client;
    started->said = said;
    return true;
}

std::string QemuReason(int said) {
    std::string text;
    char buf[4096];
    // The file offset is shared with the child through the fork, so pread is used: it reads from
    // the start without moving the place of the child's next write.
    for (off_t at = 0;;) {
        ssize_t n = ::pread(said, buf, sizeof buf, at);
        if (n <= 0 || text.size() > 65536) break;
        text.append(buf, size_t(n));
        at += n;
    }
    std::string line;
    for (size_t at = 0; at < text.size();) {
        size_t nl = std::min(text.find('\n', at), text.size());
        std::string l = text.substr(at, nl - at);
        at = nl + 1;
        // The second compare relies on the first: it throws when the line is shorter than 10
        // characters, which a matching prefix rules out.
        if (l.compare(0, 10, "qemu-nbd: ") != 0 || l.compare(10, 8, "warning:") == 0) continue;
        line = l.substr(10);
        break;
    }
    const char kOpen[] = "Failed to blk_new_open '";
    size_t end;
    // "Failed to blk_new_open '/a.img': Image is read-only" becomes "Image is read-only", the
    // exact text that NbdDevice::Open compares with.
    if (line.compare(0, sizeof kOpen - 1, kOpen) == 0 && (end = line.find("': ")) != std::string::npos)
        line = line.substr(end + 3);
    return line;
}


}  // namespace qemu
}  // namespace host
