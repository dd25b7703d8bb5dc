#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/machine_dir.h"

namespace testing_support {

std::vector<std::string> Run::Events(const std::string& kind) const {
    std::vector<std::string> out;
    std::string tag = "{\"event\":\"" + kind + "\"";
    for (const auto& l : transcript)
        if (l.compare(0, tag.size(), tag) == 0) out.push_back(l);
    return out;
}

std::string UpdaterPath() { return BuildFile("kestrel-updater"); }

Started::Started(const std::string& program, const std::vector<std::string>& args, const std::string& transcript)
    : scratch_(new TempDir), transcript_(transcript) {
    std::string errPath = scratch_->path() + "/stderr", outPath = scratch_->path() + "/stdout";
    pid_ = fork();
    if (pid_ == 0) {
        int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) dup2(out, 1);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

Started::~Started() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

Run Started::Finish(int timeoutSeconds) {
    Run run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (true) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            run.errors = "timed out";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.errors = ReadFile(scratch_->path() + "/stderr");
    run.output = ReadFile(scratch_->path() + "/stdout");
    if (!transcript_.empty()) {
        std::istringstream in(ReadFile(transcript_));
        std::string line;
        while (std::getline(in, line)) run.transcript.push_back(line);
    }
    return run;
}

Run RunProgram(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds) {
    return Started(program, args).Finish(timeoutSeconds);
}

std::unique_ptr<Started> StartUpdater(const std::vector<std::string>& args, const std::vector<std::string>& wrapper) {
    std::unique_ptr<TempDir> scratch(new TempDir);
    std::string transcript = scratch->path() + "/transcript";
    std::vector<std::string> command = wrapper;
    command.push_back(UpdaterPath());
    command.insert(command.end(), args.begin(), args.end());
    command.push_back("--ui");
    command.push_back("script");
    command.push_back("--transcript");
    command.push_back(transcript);
    std::unique_ptr<Started> started(
        new Started(command[0], std::vector<std::string>(command.begin() + 1, command.end()), transcript));
    started->keep_ = std::move(scratch);
    return started;
}

Run RunUpdater(const std::vector<std::string>& args, int timeoutSeconds, const std::vector<std::string>& wrapper) {
    return StartUpdater(args, wrapper)->Finish(timeoutSeconds);
}

static std::string Json(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

std::string BoxLine(const std::string& owner, const std::string& caption, const std::string& text, int flags,
                    int result) {
    return "{\"event\":\"box\",\"owner\":" + Json(owner) + ",\"caption\":" + Json(caption) + ",\"text\":" +
           Json(text) + ",\"flags\":" + std::to_string(flags) + ",\"result\":" + std::to_string(result) + "}";
}

}  // namespace testing_support
