#pragma once
// Options of the form `--name value`, `--name=value` or `--flag` among positional arguments. Only the names a
// program declares are options; so that an option can never be mistaken for one of the trainer's three
// positional arguments (or the other way round), any other argument is positional unless the program asks
// for unknown `--` names to be refused.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct OptionSpec {
    const char* mName;       // with its dashes: "--log"
    const char* mValueName;  // null for a flag, else the value's placeholder in the help ("FILE")
    const char* mHelp;       // one line
};

struct CommandLine {
    std::vector<std::string> mPositional;
    std::map<std::string, std::string> mOptions;  // by name; flags hold ""
    std::string mError;                           // empty when the line was understood

    bool has(const char* name) const { return mOptions.count(name) != 0; }
    // The option's value, or fallback when it was not given.
    std::string value(const char* name, const std::string& fallback = "") const;
};

CommandLine parseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& declared, bool refuseUnknownDashes);
// "  --name VALUE   help" per option, aligned.
void printOptionHelp(FILE* out, const std::vector<OptionSpec>& declared);

// The common start of a tool: with --help, the help on standard output and 0; with a line that was not
// understood, "<program>: <error>" and the help, and 1; otherwise -1 (go on).
int helpOrErrorExit(const CommandLine& line, const char* program, void (*printHelp)(FILE* out));
