// The host's options, a table as the tools' are: each with what it takes,
// its line of --help, and how its value is taken.
#pragma once

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/machine/setup.h"
#include "platform/win16.h"

namespace host {

struct HostOptions {
    MachineOptions machine;
    std::string ui;  // "tui", "script", or empty: the terminal where there is one
    std::string script, transcript, dosboxConf;
    bool haveScript = false;
    std::vector<std::pair<char, win::DISKFREE>> diskFree;  // letters upper case
    unsigned crashAfter = 0;
    int crashSignal = SIGKILL;
};

enum class Parsed { Run, Help, Version, Wrong };

// Reads the command line into options. Help and Version: that option came
// (before any wrong one); Wrong: what is wrong, for a line of its own.
Parsed ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error);
// The --help text, also the source of the manual page (help2man).
void PrintHostHelp();

}  // namespace host
