// Running the built updater as a process, with the script UI.
#pragma once

#include <memory>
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

class TempDir;

// A program started and not yet waited for; killed if it is never finished.
class Started {
public:
    // transcript: the file whose lines Finish reads into the run's transcript.
    Started(const std::string& program, const std::vector<std::string>& args, const std::string& transcript = "");
    ~Started();
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    int Pid() const { return pid_; }
    // Waits at most timeoutSeconds, then kills it (exitCode -1).
    Run Finish(int timeoutSeconds = 60);

private:
    friend std::unique_ptr<Started> StartUpdater(const std::vector<std::string>&, const std::vector<std::string>&);
    int pid_ = -1;
    std::unique_ptr<TempDir> scratch_, keep_;
    std::string transcript_;
};

// The updater started as RunUpdater runs it, not waited for.
std::unique_ptr<Started> StartUpdater(const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {});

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
