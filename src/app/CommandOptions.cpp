#include "app/CommandOptions.h"

#include <cstring>

namespace {

const OptionSpec* findOption(const std::vector<OptionSpec>& specs, const std::string& name) {
    for (const OptionSpec& spec : specs)
        if (name == spec.mName) return &spec;
    return nullptr;
}

}  // namespace

std::string CommandLine::value(const char* name, const std::string& fallback) const {
    auto it = mOptions.find(name);
    return it != mOptions.end() ? it->second : fallback;
}

CommandLine parseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& specs, bool refuseUnknownDashes) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        size_t equals = arg.find('=');
        std::string name = arg.compare(0, 2, "--") == 0 ? arg.substr(0, equals) : arg;
        const OptionSpec* spec = findOption(specs, name);
        if (spec == nullptr) {
            if (refuseUnknownDashes && arg.size() > 2 && arg.compare(0, 2, "--") == 0 && line.mError.empty())
                line.mError = "unknown option " + name;
            line.mPositional.push_back(arg);
            continue;
        }
        std::string value;
        if (spec->mValueName == nullptr) {
            if (equals != std::string::npos && line.mError.empty()) line.mError = name + " takes no value";
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else if (line.mError.empty()) {
            line.mError = name + " needs a value (" + spec->mValueName + ")";
        }
        line.mOptions[name] = value;
    }
    return line;
}

void printOptionHelp(FILE* out, const std::vector<OptionSpec>& specs) {
    size_t width = 0;
    auto label = [](const OptionSpec& spec) {
        return std::string(spec.mName) + (spec.mValueName != nullptr ? std::string(" ") + spec.mValueName : "");
    };
    for (const OptionSpec& spec : specs) width = label(spec).size() > width ? label(spec).size() : width;
    for (const OptionSpec& spec : specs)
        fprintf(out, "  %-*s  %s\n", static_cast<int>(width), label(spec).c_str(), spec.mHelp);
}

int helpOrErrorExit(const CommandLine& line, const char* program, void (*printHelp)(FILE* out)) {
    if (line.has("--help")) {
        printHelp(stdout);
        return 0;
    }
    if (line.mError.empty()) return -1;
    printf("%s: %s\n", program, line.mError.c_str());
    printHelp(stdout);
    return 1;
}
