/*
 * Splits argv in one pass into declared options and positional arguments, which the caller then
 * queries. Parsing neither prints nor exits: the first error stays in mError, and helpOrErrorExit
 * turns it, or a --help, into output and an exit code.
 */
#include "app/CommandOptions.h"

#include <cstring>

namespace {

const OptionSpec* findOption(const std::vector<OptionSpec>& declared, const std::string& name) {
    for (const OptionSpec& option : declared)
        if (name == option.mName) return &option;
    return nullptr;
}

}  // namespace

std::string CommandLine::value(const char* name, const std::string& fallback) const {
    auto it = mOptions.find(name);
    return it != mOptions.end() ? it->second : fallback;
}

CommandLine parseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& declared, bool refuseUnknownDashes) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        size_t equals = arg.find('=');
        // Only arguments that start with "--" are cut at '=', so a positional a=b stays whole.
        // Without '=', equals is npos and substr returns the full argument.
        std::string name = arg.compare(0, 2, "--") == 0 ? arg.substr(0, equals) : arg;
        const OptionSpec* option = findOption(declared, name);
        if (option == nullptr) {
            if (refuseUnknownDashes && arg.size() > 2 && arg.compare(0, 2, "--") == 0 && line.mError.empty())
                line.mError = "unknown option " + name;
            line.mPositional.push_back(arg);
            continue;
        }
        std::string value;
        if (option->mValueName == nullptr) {
            if (equals != std::string::npos && line.mError.empty()) line.mError = name + " takes no value";
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            // The next argument is consumed whatever it looks like: if --log takes a value, "--log
            // --help" stores "--help" as that value.
            value = argv[++i];
        } else if (line.mError.empty()) {
            line.mError = name + " needs a value (" + option->mValueName + ")";
        }
        // A repeated option keeps its last value.
        line.mOptions[name] = value;
    }
    return line;
}

void printOptionHelp(FILE* out, const std::vector<OptionSpec>& declared) {
    size_t width = 0;
    auto label = [](const OptionSpec& option) {
        return std::string(option.mName) + (option.mValueName != nullptr ? std::string(" ") + option.mValueName : "");
    };
    // The widest label sets the column: beside "--log FILE" (10 characters), "--quiet" gets three
    // spaces of padding.
    for (const OptionSpec& option : declared) width = label(option).size() > width ? label(option).size() : width;
    for (const OptionSpec& option : declared)
        fprintf(out, "  %-*s  %s\n", static_cast<int>(width), label(option).c_str(), option.mHelp);
}

int helpOrErrorExit(const CommandLine& line, const char* program, void (*printHelp)(FILE* out)) {
    // Tested before mError, so a line with both --help and a mistake still returns 0.
    if (line.has("--help")) {
        printHelp(stdout);
        return 0;
    }
    if (line.mError.empty()) return -1;
    printf("%s: %s\n", program, line.mError.c_str());
    printHelp(stdout);
    return 1;
}
