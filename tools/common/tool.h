// What every tool shares: one way to read its options and one way to fail.
//
//   const tool::Usage kUsage = {"kestrel-stamp", "FILE", "Sets the integrity stamp of a finished updater.", {},
//                             "FILE", 1, 1};
//   tool::Args args(kUsage, argc, argv);  // -h, --help: the usage, exit 0; --version:
//                                         // the name and version, exit 0; a usage error: exit 2
//   ...
//   tool::Die(path + ": cannot open: " + tool::Reason());  // a bad input or output file: exit 1
//
// Every message is one line on standard error, "NAME: what", a bad file's
// with "FILE: " first, a failed call's with the system's reason last. An
// option's value comes as the next word or after "=" (--date=1996-01-03,
// not for one-letter options). The options every tool understands (-h,
// --help, --version) are handled here, for all of them at once.
#pragma once

#include <string>
#include <vector>

namespace tool {

struct Option {
    const char* name;   // "--date", "-o"
    const char* value;  // what it takes ("YYYY-MM-DD"); null for a flag
    const char* help;
};

struct Usage {
    const char* name;      // "kestrel-pack"
    const char* synopsis;  // what follows the name in "usage: NAME SYNOPSIS"
    const char* about;     // the rest of the --help text
    std::vector<Option> options;
    const char* operands = "";  // their names, as the synopsis gives them ("SRCDIR")
    unsigned minOperands = 0;
    unsigned maxOperands = 0;
};

// The command line read against its usage: an unknown option, a missing value
// or a wrong number of operands is a usage error.
class Args {
public:
    Args(const Usage& usage, int argc, char** argv);
    bool Has(const std::string& option) const;
    // The value of an option (the last one given), or fallback.
    std::string Value(const std::string& option, const std::string& fallback = "") const;
    // Every value of an option given more than once, in order.
    std::vector<std::string> Values(const std::string& option) const;
    // The value of an option that must be given; a usage error without it.
    std::string Required(const std::string& option) const;
    const std::vector<std::string>& Operands() const { return operands_; }

private:
    const Usage& usage_;
    std::vector<std::pair<std::string, std::string>> given_;  // option, value
    std::vector<std::string> operands_;
};

// The system's reason for the call that just failed (strerror of errno).
std::string Reason();

// "NAME: what" and exit code 1: an input that cannot be used, an output
// that cannot be written. what starts with the file's name.
[[noreturn]] void Die(const std::string& what);
// "NAME: what (see NAME --help)" and exit code 2: the command line is wrong.
[[noreturn]] void UsageError(const std::string& what);

}  // namespace tool
