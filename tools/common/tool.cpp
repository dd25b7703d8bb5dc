#include "tools/common/tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool {
namespace {

const char* name = "tool";  // the running tool's, from its usage

const Option* Find(const Usage& usage, const std::string& option) {
    for (const Option& o : usage.options)
        if (option == o.name) return &o;
    return nullptr;
}

// The --help text, also the source of the tool's manual page (help2man).
void PrintHelp(const Usage& usage) {
    std::printf("Usage: %s %s\n%s\n\nOptions:\n", usage.name, usage.synopsis, usage.about);
    for (const Option& o : usage.options) {
        // "--date YYYY-MM-DD" is 17 characters and shares a line with its help; "--file-version
        // MAJOR.MINOR" is 26, over the 22 of the column, and pushes its help to the next line.
        std::string left = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        // A name too long for its column stands on a line of its own.
        if (left.size() > 22) std::printf("  %s\n  %-22s %s\n", left.c_str(), "", o.help);
        else std::printf("  %-22s %s\n", left.c_str(), o.help);
    }
    std::printf("  %-22s %s\n", "-h, --help", "this text");
    std::printf("  %-22s %s\n", "--version", "the tool's name and version");
    std::printf("\nExit status:\n"
                "  0  done\n"
                "  1  a file could not be read, used or written (the message names it)\n"
                "  2  the command line is wrong\n");
}

}  // namespace

Args::Args(const Usage& usage, int argc, char** argv) : usage_(usage) {
    name = usage.name;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            PrintHelp(usage);
            std::exit(0);
        }
        if (a == "--version") {
            std::printf("%s %s\n", usage.name, KESTREL_VERSION);
            std::exit(0);
        }
        if (a.size() < 2 || a[0] != '-') {
            if (operands_.size() == usage.maxOperands)
                UsageError(usage.maxOperands == 0 ? "unexpected '" + a + "'"
                                                 : "more than one " + std::string(usage.operands) + ": '" + a + "'");
            operands_.push_back(a);
            continue;
        }
        std::string value;
        size_t eq = a.compare(0, 2, "--") == 0 ? a.find('=') : std::string::npos;
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            a.resize(eq);
        }
        const Option* o = Find(usage, a);
        if (!o) UsageError("unknown option '" + a + "'");
        if (!o->value && eq != std::string::npos) UsageError(a + ": takes no value");
        if (o->value && eq == std::string::npos) {
            if (i + 1 >= argc) UsageError(a + ": missing value");
            value = argv[++i];
        }
        given_.push_back({a, value});
    }
    if (operands_.size() < usage.minOperands) UsageError(std::string("missing ") + usage.operands);
}

bool Args::Has(const std::string& option) const {
    for (const auto& g : given_)
        if (g.first == option) return true;
    return false;
}

std::string Args::Value(const std::string& option, const std::string& fallback) const {
    std::string v = fallback;
    for (const auto& g : given_)
        if (g.first == option) v = g.second;
    return v;
}

std::vector<std::string> Args::Values(const std::string& option) const {
    std::vector<std::string> v;
    for (const auto& g : given_)
        if (g.first == option) v.push_back(g.second);
    return v;
}

std::string Args::Required(const std::string& option) const {
    // Asks Has, not Value, so an option given with an empty value still counts as given.
    if (!Has(option)) {
        const Option* o = Find(usage_, option);
        UsageError("missing " + option + (o && o->value ? std::string(" ") + o->value : ""));
    }
    return Value(option);
}

std::string Reason() { return errno ? std::strerror(errno) : "unknown error"; }

void Die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", name, what.c_str());
    std::exit(1);
}

void UsageError(const std::string& what) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", name, what.c_str(), name);
    std::exit(2);
}

}  // namespace tool
