// Running the built updater as a process, with the script UI.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct Run {
    int exitCode = -1;  // -1 when it did not exit
    int signal = 0;     // the signal that ended it, if one did
    std::vector<std::string> transcript;  // one JSON object a line
    std::string errors;                   // standard error
    std::string output;                   // standard output
    // The transcript lines of one event kind, e.g. "box".
    std::vector<std::string> Events(const std::string& kind) const;
};

// The updater of this build, stamped.
std::string UpdaterPath();

// Runs it with args plus "--ui script --transcript FILE"; waits at most
// timeoutSeconds, then kills it (exitCode -1). A wrapper (a program and its
// arguments, e.g. strace) runs it in its place.
Run RunUpdater(const std::vector<std::string>& args, int timeoutSeconds = 60,
               const std::vector<std::string>& wrapper = {});
Run RunProgram(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds = 60);

// The box event line as the transcript writes it.
std::string BoxLine(const std::string& owner, const std::string& caption, const std::string& text, int flags,
                    int result);

}  // namespace testing_support
