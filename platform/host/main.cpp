// The host's entry: parses the host options, opens the simulated machine and
// its user interface, and runs the program's WinMain.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "payload/format.h"
#include "platform/host/calls.h"
#include "platform/host/dosbox_conf.h"
#include "platform/host/machine.h"
#include "platform/host/results.h"
#include "platform/host/signals.h"
#include "platform/host/transcript.h"
#include "platform/host/ui.h"
#include "resources/res_format.h"

// Turns the command line into machine options and run settings, opens the simulated machine with
// them and runs WinMain under the chosen user interface. The Parse functions only answer true or
// false, and main words the refusal and returns 2. Options are read completely before a
// configuration is opened, and its drives are merged before the machine opens. The transcript, the
// interface and the machine are then taken down in a fixed order after WinMain. The linked
// resource bytes serve both --version, which needs no machine, and the running program.
extern "C" const uint8_t kestrel_res_start[];
// One past the last byte: the arrays have no size of their own, so the length is the difference of
// the two addresses.
extern "C" const uint8_t kestrel_res_end[];

// An exception nobody catches ends the program with one line. The C++
// runtime's own handler would name the exception's type, and for that link
// a demangler of some 40 KB into the program.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    static const char kLine[] = "kestrel-updater: internal error: an exception was not caught\n";
    // The line goes out without its NUL. A failed write changes nothing, as the abort follows
    // either way.
    if (::write(2, kLine, sizeof kLine - 1) < 0) {
    }
    std::abort();
}
}  // namespace __gnu_cxx

namespace {

// The --help text, also the source of the manual page (help2man).
const char kUsage[] =
    "Usage: kestrel-updater --machine DIR [options]\n"
    "  or:  kestrel-updater (--drive LETTER=PATH | --dosbox-conf FILE)... [options]\n"
    "Runs the Kestrel 1.03 for Windows Updater on a simulated Windows 3.1 machine:\n"
    "DIR holds one folder per drive (c/, a/, b/) or a disk image per drive (c.img,\n"
    "a.img); a folder drive's volume label is the first line of its .windows-label\n"
    "file.\n"
    "\n"
    "Options:\n"
    "  --machine DIR                the machine folder (or the drives alone)\n"
    "  --system-dir PATH            the Windows system directory (C:\\WINDOWS\\SYSTEM)\n"
    "  --windows-version VERSION    the Windows it runs on: 3.0, 3.1, 3.11, 4.0 or 95\n"
    "                               (3.1 and 3.11 both report 3.10, 95 reports 3.95\n"
    "                               to a 16-bit program), or exactly what GetVersion\n"
    "                               reports, MAJOR.MINOR with a minor of two or three\n"
    "                               digits (default 3.10)\n"
    "  --drive LETTER=PATH          a drive from a folder, a disk image or a block\n"
    "                               device (PATH:N its partition N)\n"
    "  --dosbox-conf FILE           the drives a DOSBox configuration mounts\n"
    "  --disk-free LETTER=TOTAL,AVAIL,SECTORS,BYTES\n"
    "                               the DOS free-space figures of a drive\n"
    "  --ui tui|script              the terminal, or headless driven by --script\n"
    "                               (default: tui on a terminal, or /dev/tty)\n"
    "  --script ACTIONS             comma-separated: press:ID and click:ID (a button\n"
    "                               of the dialog: 101, 102 or 2; the keyboard's\n"
    "                               press, the mouse's click on its centre),\n"
    "                               key:NAME (enter, escape, tab, shift+tab, space,\n"
    "                               up, down, left, right, alt+LETTER: to the window\n"
    "                               that is up), close, answer:ok|cancel (the box\n"
    "                               that is up); when they are used up, a box is\n"
    "                               answered OK and the dialog closed; an ignored\n"
    "                               action stops the script (exit status 5)\n"
    "  --transcript FILE|-          JSON lines of what a person would see and of\n"
    "                               what became of each script action\n"
    "  --crash-after N              (tests) die by SIGKILL right after the Nth\n"
    "                               platform call made once the dialog is up\n"
    "  --crash-signal NAME          (tests) raise this signal there instead (TERM,\n"
    "                               INT, QUIT, USR1, PIPE, ALRM, ...)\n"
    "  -h, --help                   this text\n"
    "  --version                    the version it installs and its payload's date\n"
    "\n"
    "Exit status:\n"
    "  0    the dialog ran and closed (script UI: no update failed or was cancelled)\n"
    "  1    a start-up gate failed (a box said why)\n"
    "  2    a bad option, or a machine it cannot use\n"
    "  3, 4 (script UI) an update failed; else one was cancelled\n"
    "  5    (script UI) the script could not be carried out\n"
    "  130  Ctrl+C (SIGINT) ended it, 143 SIGTERM; the files the update left\n"
    "       unfinished are deleted first\n";


bool ParseByte(const std::string& s, uint8_t* out) {
    // Three digits at most keep atoi well within an int, and a sign or a space is refused with the
    // other non-digits. Leading zeros pass: "010" is 10.
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    int v = std::atoi(s.c_str());
    if (v > 255) return false;
    *out = uint8_t(v);
    return true;
}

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
        // The first resource that matches by numeric type and numeric name decides; if it is
        // malformed the answer is empty, and no later entry is tried.
        if (!e.typeIsId || e.typeId != res::kTypeRcdata || !e.nameIsId || e.nameId != RC_PAYLOAD_HEADER) continue;
        // The size is checked before the count is read, so a short entry is never read past its
        // end. The count in front must equal the header size this program knows, or the offsets
        // below would not apply.
        if (e.size < payload_format::kCountBytes + payload_format::kHeaderBytes ||
            bytes::Get16(e.data) != payload_format::kHeaderBytes)
            return "";
        const uint8_t* h = e.data + payload_format::kCountBytes;
        unsigned date = bytes::Get16(h + payload_format::kOffFileDate);
        unsigned time = bytes::Get16(h + payload_format::kOffFileTime);
        char text[32];
        // DOS packs the date as 7 bits of years since 1980, 4 of month and 5 of day, and the time
        // as 5 bits of hours, 6 of minutes and 5 of two-second units. Date 7265 gives 14, 3 and 1,
        // so 1994-03-01; time 21450 gives 10, 30 and 10, so 10:30:20. The masks bound each field,
        // so the text is 19 characters at most, but an impossible month such as 15 is printed as
        // it is.
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
                      date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
        return text;
    }
    return "";
}

// --windows-version: a version as a person names it, given as what that
// Windows reports to a 16-bit program, or GetVersion's two bytes as they are
// (MAJOR.MINOR, the minor in two or three digits: 3.10, 3.95, 4.00).
bool ParseWindowsVersion(const std::string& s, uint8_t* major, uint8_t* minor) {
    static const struct {
        const char* name;
        uint8_t major, minor;
    } named[] = {{"3.0", 3, 0}, {"3.1", 3, 10}, {"3.11", 3, 10}, {"4.0", 3, 95}, {"95", 3, 95}};
    // The names are tried before the numbers, since some read as both: "3.11" gives 3 and 10 here,
    // while the numeric reading below would give 3 and 11.
    for (auto& n : named)
        if (s == n.name) {
            *major = n.major;
            *minor = n.minor;
            return true;
        }
    size_t dot = s.find('.');
    // A minor of one digit is ambiguous, so "3.5" is refused, while "3.50" gives 3 and 50.
    if (dot == std::string::npos || s.size() - dot - 1 < 2) return false;
    // The major may already be written when the minor turns out bad, so the outputs count only on
    // true.
    return ParseByte(s.substr(0, dot), major) && ParseByte(s.substr(dot + 1), minor);
}

bool ParseWord(const std::string& s, win::WORD* out) {
    // Five digits reach 99999 at most, which a long holds, so the range check below sees the true
    // value.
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
        // A comma must follow each of the first three figures and none the fourth. "C=1,2,3" fails
        // at the third figure and "C=1,2,3,4,5" at the fourth.
        if ((i < 3) != (comma != std::string::npos)) return false;
        // With no comma left, substr takes the whole rest. An empty figure, as in "C=1,,3,4", is
        // refused by ParseWord.
        if (!ParseWord(rest.substr(0, comma), &v[i])) return false;
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    *f = win::DISKFREE{v[0], v[1], v[2], v[3]};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    host::MachineOptions options;
    std::string uiName, script, transcript, dosboxConf;
    bool haveScript = false;
    std::vector<std::pair<char, win::DISKFREE>> diskFree;
    unsigned crashAfter = 0;
    int crashSignal = SIGKILL;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An empty argument also ends here, as its first character reads as NUL.
        if (a[0] != '-') return Usage("unexpected argument '" + a + "'");
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::string stamp = PayloadStamp(kestrel_res_start, size_t(kestrel_res_end - kestrel_res_start));
            // The joined date text is a temporary, which lives until the whole printf statement
            // ends, so its c_str() is still good while it is printed.
            std::printf("kestrel-updater %s\nInstalls Kestrel for Windows %s; %s.\n", KESTREL_VERSION, KESTREL_VERSION,
                        stamp.empty() ? "its payload has no readable date"
                                      : ("its payload is dated " + stamp).c_str());
            return 0;
        }
        std::string value;
        // Only the first '=' separates, so "--drive=C=/dos" gives "--drive" and "C=/dos".
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        } else if (a == "--machine" || a == "--system-dir" || a == "--windows-version" || a == "--ui" ||
                   a == "--script" || a == "--transcript" || a == "--drive" || a == "--disk-free" ||
                   a == "--crash-after" || a == "--crash-signal" || a == "--dosbox-conf") {
            if (i + 1 >= argc) return Usage(a + ": missing value");
            // The next argument is taken whatever it begins with, which lets "--transcript -" name
            // standard output.
            value = argv[++i];
        }
        if (a == "--machine") {
            options.folder = value;
        } else if (a == "--system-dir") {
            options.systemDir = value;
        } else if (a == "--windows-version") {
            if (!ParseWindowsVersion(value, &options.major, &options.minor))
                return Usage("--windows-version: bad value '" + value +
                             "' (3.0, 3.1, 3.11, 4.0 or 95, or MAJOR.MINOR as GetVersion reports it, e.g. 3.10)");
        } else if (a == "--ui") {
            if (value != "tui" && value != "script") return Usage("--ui: bad value '" + value + "' (tui or script)");
            uiName = value;
        } else if (a == "--script") {
            script = value;
            // Kept apart from the text, so that an empty --script still counts as one given and
            // selects the script UI.
            haveScript = true;
        } else if (a == "--transcript") {
            if (value.empty()) return Usage("--transcript: missing value (a file, or - for standard output)");
            transcript = value;
        } else if (a == "--drive") {
            options.drives.push_back(value);
        } else if (a == "--dosbox-conf") {
            if (value.empty()) return Usage("--dosbox-conf: missing value");
            dosboxConf = value;
        } else if (a == "--crash-after") {
            win::WORD n;
            // Zero is refused because crashAfter uses it for no crash at all.
            if (!ParseWord(value, &n) || n == 0) return Usage("--crash-after: bad value '" + value + "' (1 to 65535)");
            crashAfter = n;
        } else if (a == "--crash-signal") {
            crashSignal = host::SignalNumber(value);
            if (!crashSignal) return Usage("--crash-signal: bad value '" + value + "' (a signal: TERM, INT, QUIT, ...)");
        } else if (a == "--disk-free") {
            char letter;
            win::DISKFREE f;
            if (!ParseDiskFree(value, &letter, &f))
                return Usage("--disk-free: bad value '" + value + "' (LETTER=TOTAL,AVAIL,SECTORS,BYTES)");
            diskFree.push_back({letter, f});
        } else {
            return Usage("unknown option '" + a + "'");
        }
    }
    host::DosboxDrives dosbox;
    // The hard disks a configuration mounts by number, open from their
    // lettering until the machine has them.
    std::vector<std::shared_ptr<host::disk::Image>> lettered;
    if (!dosboxConf.empty()) {
        std::string error;
        // The hard disks are lettered only after the file was read, as the lettering works on the
        // drives and disks it listed.
        if (!host::ReadDosboxConf(dosboxConf, &dosbox, &error) || !host::LetterHardDisks(&dosbox, &lettered, &error))
            return Bad(error);
        for (const auto& note : dosbox.notes) {
            // A note without a drive letter carries 0, which must not be printed as one.
            if (std::isalpha(static_cast<unsigned char>(note.first)))
                std::fprintf(stderr, "kestrel-updater: drive %c: %s\n", note.first, note.second.c_str());
            else
                std::fprintf(stderr, "kestrel-updater: %s\n", note.second.c_str());
        }
        host::AddDosboxDrives(dosbox, &options.drives, &options.labels);
        // Here a configuration was read but gave nothing usable, so the message names that file
        // instead of listing the missing options.
        if (options.folder.empty() && options.drives.empty()) return Bad(dosboxConf + ": mounts no drive");
    }
    if (options.folder.empty() && options.drives.empty())
        return Usage("missing --machine DIR, --drive LETTER=PATH or --dosbox-conf FILE");
    if (crashAfter) host::CrashAfterCalls(crashAfter, crashSignal);
    std::string noTerminal;
    // The terminal is asked for only when neither --ui nor --script decides, so noTerminal can
    // hold a reason only when the script UI was a fallback.
    if (uiName.empty()) uiName = haveScript || !host::HaveTerminal(&noTerminal) ? "script" : "tui";
    if (uiName == "tui" && haveScript) return Usage("--script needs --ui script");

    host::InstallSignalHandlers();
    // Whatever way main returns, the machine's drives (and the images they
    // hold) close here, before anything static goes.
    struct MachineCloser {
        // It also runs after the normal close at the end of main. That second close finds the
        // drive table and the lists already empty.
        ~MachineCloser() { host::CloseMachine(); }
    } closer;
    std::string error;
    if (!host::OpenMachine(options, &error)) return Bad(error);
    // This gives up main's own hold on the images. Done before OpenMachine, it could close them
    // just before the machine looks for them open.
    lettered.clear();
    for (const std::string& line : host::AmbiguousNameWarnings())
        std::fprintf(stderr, "kestrel-updater: %s\n", line.c_str());
    for (const std::string& notice : host::MachineNotices()) std::fprintf(stderr, "kestrel-updater: %s\n", notice.c_str());
    // The figures have to wait until now: OpenMachine begins with CloseMachine, which clears them.
    // SetDiskFree copies them and takes the letter in either case; for a letter given twice the
    // last figures stay.
    for (auto& d : diskFree) host::SetDiskFree(d.first, &d.second);
    std::vector<uint8_t> res(kestrel_res_start, kestrel_res_end);
    if (!host::UseResources(res, &error)) return Bad("the program's resources: " + error);

    std::unique_ptr<host::Ui> ui;
    if (!noTerminal.empty())
        std::fprintf(stderr, "kestrel-updater: %s: the script UI runs, closing the dialog\n", noTerminal.c_str());
    if (uiName == "script") {
        // A script that cannot be used is a fault of the command line, so this answer points to
        // --help; a terminal that fails does not.
        if (!host::MakeScriptUi(script, &ui, &error)) return Usage(error);
    } else {
        ui = host::MakeTerminalUi(&error);
        if (!ui) return Bad(error);
    }
    if (!transcript.empty() && !host::OpenTranscript(transcript))
        return Bad("cannot write the transcript: " + transcript + ": " + std::strerror(errno));
    host::SetUi(std::move(ui));
    // The notes went to standard error earlier, before the transcript was open, and are repeated
    // here for its readers, ahead of what opening the drives found.
    for (const auto& note : dosbox.notes) host::TranscriptDisk(note.first, note.second);
    for (const auto& event : host::MachineDiskEvents()) host::TranscriptDisk(event.first, event.second);

    if (uiName == "tui") host::HoldCauses();  // until the terminal is put back
    char noCommandLine[] = "";
    // As WinMain expects: no previous instance, a writable and here empty command line, and 1 to
    // show the window normally.
    int code = win::WinMain(host::ProgramInstance(), nullptr, noCommandLine, 1);
    host::CheckInterrupt();
    // The user interface has the last word on the exit status, so it is asked while it is still
    // set, and the transcript records its answer instead of WinMain's.
    code = host::CurrentUi().Exit(code);
    host::TranscriptExit(code);
    host::SetUi(nullptr);
    // The held causes come out only after the user interface was let go, so that they do not land
    // on a screen still in use.
    host::FlushCauses();
    host::CloseTranscript();
    host::CloseMachine();
    return code;
}
