// platform/host/start/: the host's entry: its options (options) and main,
// which parses them, opens the simulated machine and its user interface, and
// runs the program's WinMain. It may include every room of platform/host/,
// platform/x86/, platform/win16.h and formats/.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/payload_format.h"
#include "formats/res_format.h"
#include "platform/host/base/results.h"
#include "platform/host/base/signals.h"
#include "platform/host/base/transcript.h"
#include "platform/host/drives/disk/image.h"
#include "platform/host/kernel/calls.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/kernel/unfinished.h"
#include "platform/host/machine/dosbox_conf.h"
#include "platform/host/machine/setup.h"
#include "platform/host/start/options.h"
#include "platform/host/ui/script_ui.h"
#include "platform/host/ui/terminal_ui.h"
#include "platform/host/user/input.h"

extern "C" const uint8_t kestrel_res_start[];
extern "C" const uint8_t kestrel_res_end[];

// An exception nobody catches ends the program with one line. The C++
// runtime's own handler would name the exception's type, and for that link
// a demangler of some 40 KB into the program.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    static const char kLine[] = "kestrel-updater: internal error: an exception was not caught\n";
    if (::write(2, kLine, sizeof kLine - 1) < 0) {
    }
    std::abort();
}
}  // namespace __gnu_cxx

namespace {

// A machine that cannot be used: one line, exit code 2.
int Bad(const std::string& message) {
    std::fprintf(stderr, "kestrel-updater: %s\n", message.c_str());
    return 2;
}

// A command line that is wrong: the same, with where to look.
int Usage(const std::string& message) { return Bad(message + " (see kestrel-updater --help)"); }

// The payload's date and time from the program's own header resource, as
// YYYY-MM-DD HH:MM:SS; empty when there is none.
std::string PayloadStamp(const uint8_t* image, size_t size) {
    std::vector<res::Entry> entries;
    std::string error;
    if (!res::Parse(image, size, &entries, &error)) return "";
    for (const res::Entry& e : entries) {
        if (!e.typeIsId || e.typeId != res::kTypeRcdata || !e.nameIsId || e.nameId != RC_PAYLOAD_HEADER) continue;
        if (e.size < payload_format::kCountBytes + payload_format::kHeaderBytes ||
            bytes::Get16(e.data) != payload_format::kHeaderBytes)
            return "";
        const uint8_t* h = e.data + payload_format::kCountBytes;
        unsigned date = bytes::Get16(h + payload_format::kOffFileDate);
        unsigned time = bytes::Get16(h + payload_format::kOffFileTime);
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
                      date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
        return text;
    }
    return "";
}

// SIGINT or SIGTERM, at a safe point: the files the run left unfinished
// are deleted, the transcript and the terminal put back, and the program ends.
void Stop(int code) {
    host::DeleteUnfinishedFiles();
    host::TranscriptExit(code);
    host::CurrentUi().Exit(code);
    host::CloseTranscript();
    ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    host::HostOptions o;
    std::string error;
    switch (host::ParseHostOptions(argc, argv, &o, &error)) {
        case host::Parsed::Wrong: return Usage(error);
        case host::Parsed::Help: host::PrintHostHelp(); return 0;
        case host::Parsed::Version: {
            std::string stamp = PayloadStamp(kestrel_res_start, size_t(kestrel_res_end - kestrel_res_start));
            std::printf("kestrel-updater %s\nInstalls Kestrel for Windows %s; %s.\n", KESTREL_VERSION, KESTREL_VERSION,
                        stamp.empty() ? "its payload has no readable date"
                                      : ("its payload is dated " + stamp).c_str());
            return 0;
        }
        case host::Parsed::Run: break;
    }
    host::MachineOptions& options = o.machine;
    host::DosboxDrives dosbox;
    // The hard disks a configuration mounts by number, open from their
    // lettering until the machine has them.
    std::vector<std::shared_ptr<host::disk::Image>> lettered;
    if (!o.dosboxConf.empty()) {
        if (!host::ReadDosboxConf(o.dosboxConf, &dosbox, &error) || !host::LetterHardDisks(&dosbox, &lettered, &error))
            return Bad(error);
        for (const auto& note : dosbox.notes) {
            if (std::isalpha(static_cast<unsigned char>(note.first)))
                std::fprintf(stderr, "kestrel-updater: drive %c: %s\n", note.first, note.second.c_str());
            else
                std::fprintf(stderr, "kestrel-updater: %s\n", note.second.c_str());
        }
        host::AddDosboxDrives(dosbox, &options.drives);
        if (options.folder.empty() && options.drives.empty()) return Bad(o.dosboxConf + ": mounts no drive");
    }
    if (options.folder.empty() && options.drives.empty())
        return Usage("missing --machine DIR, --drive LETTER=PATH or --dosbox-conf FILE");
    if (o.crashAfter) host::CrashAfterCalls(o.crashAfter, o.crashSignal);
    std::string noTerminal;
    if (o.ui.empty()) o.ui = o.haveScript || !host::HaveTerminal(&noTerminal) ? "script" : "tui";
    if (o.ui == "tui" && o.haveScript) return Usage("--script needs --ui script");

    host::InstallSignalHandlers(Stop);
    // Whatever way main returns, the machine's drives (and the images they
    // hold) close here, before anything static goes.
    struct MachineCloser {
        ~MachineCloser() { host::CloseMachine(); }
    } closer;
    if (!host::OpenMachine(options, &error)) return Bad(error);
    lettered.clear();
    for (const std::string& line : host::AmbiguousNameWarnings())
        std::fprintf(stderr, "kestrel-updater: %s\n", line.c_str());
    for (const std::string& notice : host::MachineNotices()) std::fprintf(stderr, "kestrel-updater: %s\n", notice.c_str());
    for (auto& d : o.diskFree) host::SetDiskFree(d.first, &d.second);
    std::vector<uint8_t> res(kestrel_res_start, kestrel_res_end);
    if (!host::UseResources(res, &error)) return Bad("the program's resources: " + error);

    std::unique_ptr<host::Ui> ui;
    if (!noTerminal.empty())
        std::fprintf(stderr, "kestrel-updater: %s: the script UI runs, closing the dialog\n", noTerminal.c_str());
    if (o.ui == "script") {
        if (!host::MakeScriptUi(o.script, &ui, &error)) return Usage(error);
    } else {
        ui = host::MakeTerminalUi(&error);
        if (!ui) return Bad(error);
    }
    if (!o.transcript.empty() && !host::OpenTranscript(o.transcript))
        return Bad("cannot write the transcript: " + o.transcript + ": " + std::strerror(errno));
    host::SetUi(std::move(ui));
    for (const auto& note : dosbox.notes) host::TranscriptDisk(note.first, note.second);
    for (const auto& event : host::MachineDiskEvents()) host::TranscriptDisk(event.first, event.second);

    if (o.ui == "tui") host::HoldCauses();  // until the terminal is put back
    char noCommandLine[] = "";
    int code = win::WinMain(host::ProgramInstance(), nullptr, noCommandLine, 1);
    host::CheckInterrupt();
    code = host::CurrentUi().Exit(code);
    host::TranscriptExit(code);
    host::SetUi(nullptr);
    host::FlushCauses();
    host::CloseTranscript();
    host::CloseMachine();
    return code;
}
