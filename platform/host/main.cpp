// The host's entry: parses the host options, opens the simulated machine and
// its user interface, and runs the program's WinMain.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/calls.h"
#include "platform/host/machine.h"
#include "platform/host/signals.h"
#include "platform/host/transcript.h"
#include "platform/host/ui.h"

extern "C" const uint8_t kestrel_res_start[];
extern "C" const uint8_t kestrel_res_end[];

namespace {

const char kUsage[] =
    "usage: kestrel-updater --machine DIR [options]\n"
    "Runs the updater on a simulated Windows 3.1 machine: DIR holds one folder\n"
    "per drive (c/, a/, b/); a drive's volume label is its .windows-label file.\n"
    "\n"
    "  --machine DIR                the machine folder (required)\n"
    "  --system-dir PATH            the Windows system directory (C:\\WINDOWS\\SYSTEM)\n"
    "  --windows-version MAJOR.MINOR  what GetVersion reports (3.10)\n"
    "  --drive LETTER=PATH          a drive from a folder or a disk image\n"
    "  --disk-free LETTER=TOTAL,AVAIL,SECTORS,BYTES\n"
    "                               the DOS free-space figures of a drive\n"
    "  --ui tui|script              terminal, or headless driven by --script\n"
    "                               (default: tui on a terminal, else script)\n"
    "  --script ACTIONS             press:ID click:ID key:NAME close answer:ok|cancel,\n"
    "                               comma-separated\n"
    "  --transcript FILE|-          JSON lines of what a person would see\n"
    "  --crash-after N              (tests) die by SIGKILL right after the Nth\n"
    "                               platform call made once the dialog is up\n"
    "  --crash-signal NAME          (tests) raise this signal there instead (TERM,\n"
    "                               INT, QUIT, USR1, PIPE, ALRM, ...)\n"
    "  --help                       this text\n";

int Bad(const std::string& message) {
    std::fprintf(stderr, "kestrel-updater: %s\n", message.c_str());
    return 2;
}

bool ParseByte(const std::string& s, uint8_t* out) {
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    int v = std::atoi(s.c_str());
    if (v > 255) return false;
    *out = uint8_t(v);
    return true;
}

bool ParseWord(const std::string& s, win::WORD* out) {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    long v = std::atol(s.c_str());
    if (v > 65535) return false;
    *out = win::WORD(v);
    return true;
}

bool ParseDiskFree(const std::string& s, char* letter, win::DISKFREE* f) {
    if (s.size() < 3 || !std::isalpha(static_cast<unsigned char>(s[0])) || s[1] != '=') return false;
    *letter = s[0];
    std::string rest = s.substr(2);
    win::WORD v[4];
    for (int i = 0; i < 4; ++i) {
        size_t comma = rest.find(',');
        if ((i < 3) != (comma != std::string::npos)) return false;
        if (!ParseWord(rest.substr(0, comma), &v[i])) return false;
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    *f = win::DISKFREE{v[0], v[1], v[2], v[3]};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    host::MachineOptions options;
    std::string uiName, script, transcript, commandLine;
    bool haveScript = false;
    std::vector<std::pair<char, win::DISKFREE>> diskFree;
    unsigned crashAfter = 0;
    int crashSignal = SIGKILL;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.compare(0, 2, "--") != 0) {
            // Not ours: the program's command line, which it ignores.
            if (!commandLine.empty()) commandLine += ' ';
            commandLine += a;
            continue;
        }
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::string value;
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        } else if (a == "--machine" || a == "--system-dir" || a == "--windows-version" || a == "--ui" ||
                   a == "--script" || a == "--transcript" || a == "--drive" || a == "--disk-free" ||
                   a == "--crash-after" || a == "--crash-signal") {
            if (i + 1 >= argc) return Bad("option " + a + " needs a value");
            value = argv[++i];
        }
        if (a == "--machine") {
            options.folder = value;
        } else if (a == "--system-dir") {
            options.systemDir = value;
        } else if (a == "--windows-version") {
            size_t dot = value.find('.');
            if (dot == std::string::npos || !ParseByte(value.substr(0, dot), &options.major) ||
                !ParseByte(value.substr(dot + 1), &options.minor))
                return Bad("bad Windows version, want MAJOR.MINOR (0-255 each): " + value);
        } else if (a == "--ui") {
            if (value != "tui" && value != "script") return Bad("bad UI, want tui or script: " + value);
            uiName = value;
        } else if (a == "--script") {
            script = value;
            haveScript = true;
        } else if (a == "--transcript") {
            if (value.empty()) return Bad("option --transcript needs a file or -");
            transcript = value;
        } else if (a == "--drive") {
            options.drives.push_back(value);
        } else if (a == "--crash-after") {
            win::WORD n;
            if (!ParseWord(value, &n) || n == 0) return Bad("bad call count for --crash-after: " + value);
            crashAfter = n;
        } else if (a == "--crash-signal") {
            crashSignal = host::SignalNumber(value);
            if (!crashSignal) return Bad("unknown signal for --crash-signal: " + value);
        } else if (a == "--disk-free") {
            char letter;
            win::DISKFREE f;
            if (!ParseDiskFree(value, &letter, &f))
                return Bad("bad disk figures, want LETTER=TOTAL,AVAIL,SECTORS,BYTES: " + value);
            diskFree.push_back({letter, f});
        } else {
            return Bad("unknown option " + a + " (see --help)");
        }
    }
    if (options.folder.empty()) return Bad("no machine folder: give --machine DIR");
    if (crashAfter) host::CrashAfterCalls(crashAfter, crashSignal);
    if (uiName.empty()) uiName = (haveScript || !isatty(0) || !isatty(1)) ? "script" : "tui";
    if (uiName == "tui" && haveScript) return Bad("--script needs --ui script");

    host::InstallSignalHandlers();
    std::string error;
    if (!host::OpenMachine(options, &error)) return Bad(error);
    for (const std::string& line : host::AmbiguousNameWarnings())
        std::fprintf(stderr, "kestrel-updater: %s\n", line.c_str());
    for (const std::string& notice : host::MachineNotices()) std::fprintf(stderr, "kestrel-updater: %s\n", notice.c_str());
    for (auto& d : diskFree) host::SetDiskFree(d.first, &d.second);
    std::vector<uint8_t> res(kestrel_res_start, kestrel_res_end);
    if (!host::UseResources(res, &error)) return Bad("the program's resources: " + error);

    std::unique_ptr<host::Ui> ui;
    if (uiName == "script") {
        if (!host::MakeScriptUi(script, &ui, &error)) return Bad(error);
    } else {
        ui = host::MakeTerminalUi(&error);
        if (!ui) return Bad(error);
    }
    if (!transcript.empty() && !host::OpenTranscript(transcript)) return Bad("cannot write the transcript: " + transcript);
    host::SetUi(std::move(ui));

    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(0);
    int code = win::WinMain(host::ProgramInstance(), nullptr, cmd.data(), 1);
    host::CheckInterrupt();
    host::TranscriptExit(code);
    host::CurrentUi().Exit(code);
    host::SetUi(nullptr);
    host::CloseTranscript();
    host::CloseMachine();
    return code;
}
