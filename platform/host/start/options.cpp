// The host's options (options.h).
#include "platform/host/start/options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/host/base/signals.h"

namespace host {
namespace {

bool ParseByte(const std::string& s, uint8_t* out) {
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    int v = std::atoi(s.c_str());
    if (v > 255) return false;
    *out = uint8_t(v);
    return true;
}

// --windows-version: a version as a person names it, given as what that
// Windows reports to a 16-bit program, or GetVersion's two bytes as they are
// (MAJOR.MINOR, the minor in two or three digits: 3.10, 3.95, 4.00).
bool ParseWindowsVersion(const std::string& s, uint8_t* major, uint8_t* minor) {
    static const struct {
        const char* name;
        uint8_t major, minor;
    } named[] = {{"3.0", 3, 0}, {"3.1", 3, 10}, {"3.11", 3, 10}, {"4.0", 3, 95}, {"95", 3, 95}};
    for (auto& n : named)
        if (s == n.name) {
            *major = n.major;
            *minor = n.minor;
            return true;
        }
    size_t dot = s.find('.');
    if (dot == std::string::npos || s.size() - dot - 1 < 2) return false;
    return ParseByte(s.substr(0, dot), major) && ParseByte(s.substr(dot + 1), minor);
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
    *letter = char(std::toupper(static_cast<unsigned char>(s[0])));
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

// "bad value 'VALUE' (what it takes)".
bool BadValue(const std::string& value, const char* takes, std::string* error) {
    *error = "bad value '" + value + "' (" + takes + ")";
    return false;
}

struct HostOption {
    const char* name;   // "--machine"
    const char* value;  // what it takes ("DIR")
    const char* help;   // its lines of --help, "\n" between them
    // Takes the option's value; false with what is wrong with it.
    bool (*take)(const std::string& value, HostOptions* o, std::string* error);
};

const HostOption kOptions[] = {
    {"--machine", "DIR", "the machine folder (or the drives alone)",
     [](const std::string& v, HostOptions* o, std::string*) {
         o->machine.folder = v;
         return true;
     }},
    {"--system-dir", "PATH", "the Windows system directory (C:\\WINDOWS\\SYSTEM)",
     [](const std::string& v, HostOptions* o, std::string*) {
         o->machine.systemDir = v;
         return true;
     }},
    {"--windows-version", "VERSION",
     "the Windows it runs on: 3.0, 3.1, 3.11, 4.0 or 95\n"
     "(3.1 and 3.11 both report 3.10, 95 reports 3.95\n"
     "to a 16-bit program), or exactly what GetVersion\n"
     "reports, MAJOR.MINOR with a minor of two or three\n"
     "digits (default 3.10)",
     [](const std::string& v, HostOptions* o, std::string* error) {
         return ParseWindowsVersion(v, &o->machine.major, &o->machine.minor) ||
                BadValue(v, "3.0, 3.1, 3.11, 4.0 or 95, or MAJOR.MINOR as GetVersion reports it, e.g. 3.10", error);
     }},
    {"--drive", "LETTER=PATH",
     "a drive from a folder, a disk image or a block\n"
     "device (PATH:N its partition N)",
     [](const std::string& v, HostOptions* o, std::string* error) {
         NamedDrive named;
         if (!ParseNamedDrive(v, &named, error)) return false;
         o->machine.drives.push_back(named);
         return true;
     }},
    {"--dosbox-conf", "FILE", "the drives a DOSBox configuration mounts",
     [](const std::string& v, HostOptions* o, std::string* error) {
         if (v.empty()) *error = "missing value";
         o->dosboxConf = v;
         return !v.empty();
     }},
    {"--disk-free", "LETTER=TOTAL,AVAIL,SECTORS,BYTES", "the DOS free-space figures of a drive",
     [](const std::string& v, HostOptions* o, std::string* error) {
         char letter;
         win::DISKFREE f;
         if (!ParseDiskFree(v, &letter, &f)) return BadValue(v, "LETTER=TOTAL,AVAIL,SECTORS,BYTES", error);
         o->diskFree.push_back({letter, f});
         return true;
     }},
    {"--ui", "tui|script",
     "the terminal, or headless driven by --script\n"
     "(default: tui on a terminal, or /dev/tty)",
     [](const std::string& v, HostOptions* o, std::string* error) {
         if (v != "tui" && v != "script") return BadValue(v, "tui or script", error);
         o->ui = v;
         return true;
     }},
    {"--script", "ACTIONS",
     "comma-separated: press:ID and click:ID (a button\n"
     "of the dialog: 101, 102 or 2; the keyboard's\n"
     "press, the mouse's click on its centre),\n"
     "key:NAME (enter, escape, tab, shift+tab, space,\n"
     "up, down, left, right, alt+LETTER: to the window\n"
     "that is up), close, answer:ok|cancel (the box\n"
     "that is up); when they are used up, a box is\n"
     "answered OK and the dialog closed; an ignored\n"
     "action stops the script (exit status 5)",
     [](const std::string& v, HostOptions* o, std::string*) {
         o->script = v;
         o->haveScript = true;
         return true;
     }},
    {"--transcript", "FILE|-",
     "JSON lines of what a person would see and of\n"
     "what became of each script action",
     [](const std::string& v, HostOptions* o, std::string* error) {
         if (v.empty()) *error = "missing value (a file, or - for standard output)";
         o->transcript = v;
         return !v.empty();
     }},
    {"--crash-after", "N",
     "(tests) die by SIGKILL right after the Nth\n"
     "platform call made once the dialog is up",
     [](const std::string& v, HostOptions* o, std::string* error) {
         win::WORD n;
         if (!ParseWord(v, &n) || n == 0) return BadValue(v, "1 to 65535", error);
         o->crashAfter = n;
         return true;
     }},
    {"--crash-signal", "NAME",
     "(tests) raise this signal there instead (TERM,\n"
     "INT, QUIT, USR1, PIPE, ALRM, ...)",
     [](const std::string& v, HostOptions* o, std::string* error) {
         o->crashSignal = SignalNumber(v);
         return o->crashSignal != 0 || BadValue(v, "a signal: TERM, INT, QUIT, ...", error);
     }},
};

const int kColumn = 31;  // where an option's help starts

}  // namespace

Parsed ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a[0] != '-') {
            *error = "unexpected argument '" + a + "'";
            return Parsed::Wrong;
        }
        if (a == "--help" || a == "-h") return Parsed::Help;
        if (a == "--version") return Parsed::Version;
        std::string value;
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            a.resize(eq);
        }
        const HostOption* o = nullptr;
        for (const HostOption& k : kOptions)
            if (a == k.name) o = &k;
        if (!o) {
            *error = "unknown option '" + a + "'";
            return Parsed::Wrong;
        }
        if (eq == std::string::npos) {
            if (i + 1 >= argc) {
                *error = a + ": missing value";
                return Parsed::Wrong;
            }
            value = argv[++i];
        }
        if (!o->take(value, options, error)) {
            *error = a + ": " + *error;
            return Parsed::Wrong;
        }
    }
    return Parsed::Run;
}

void PrintHostHelp() {
    std::fputs("Usage: kestrel-updater --machine DIR [options]\n"
               "  or:  kestrel-updater (--drive LETTER=PATH | --dosbox-conf FILE)... [options]\n"
               "Runs the Kestrel 1.03 for Windows Updater on a simulated Windows 3.1 machine:\n"
               "DIR holds one folder per drive (c/, a/, b/) or a disk image per drive (c.img,\n"
               "a.img); a folder drive's volume label is the first line of its .windows-label\n"
               "file.\n"
               "\n"
               "Options:\n",
               stdout);
    for (const HostOption& o : kOptions) {
        int n = std::printf("  %s %s", o.name, o.value);
        // A name too long for its column stands on a line of its own.
        if (n >= kColumn) {
            std::putchar('\n');
            n = 0;
        }
        std::printf("%*s", kColumn - n, "");
        for (const char* p = o.help; *p; ++p) {
            std::putchar(*p);
            if (*p == '\n') std::printf("%*s", kColumn, "");
        }
        std::putchar('\n');
    }
    std::fputs("  -h, --help                   this text\n"
               "  --version                    the version it installs and its payload's date\n"
               "\n"
               "Exit status:\n"
               "  0    the dialog ran and closed (script UI: no update failed or was cancelled)\n"
               "  1    a start-up gate failed (a box said why)\n"
               "  2    a bad option, or a machine it cannot use\n"
               "  3, 4 (script UI) an update failed; else one was cancelled\n"
               "  5    (script UI) the script could not be carried out\n"
               "  130  Ctrl+C (SIGINT) ended it, 143 SIGTERM; the files the update left\n"
               "       unfinished are deleted first\n",
               stdout);
}

}  // namespace host
