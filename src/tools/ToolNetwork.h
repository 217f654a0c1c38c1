#pragma once
// The network as the tools use it: built from a configuration while the start-up lines go to standard error
// (standard output carries the tool's report), and loaded from a weight file that was checked first.
#include <string>

struct Network;

// While it lives, what the library prints on standard output (start-up lines, the detection heads' per-box
// lines) goes to standard error, or nowhere (toNowhere), so that standard output carries the tool's report.
// Error messages (fatalError) still go to standard output, so that every error of a tool is on one stream.
class StdoutAside {
public:
    explicit StdoutAside(bool toNowhere = false);
    ~StdoutAside();
    StdoutAside(const StdoutAside&) = delete;
    StdoutAside& operator=(const StdoutAside&) = delete;

private:
    int mKept;
    int mPreviousFatalFd;
};

// Fatal, naming the file, when the configuration cannot be opened; the builder's own messages otherwise.
Network* buildQuietly(const std::string& confFile);
// Checks weightPath against the network (tools/WeightFileCheck.h), fatal with the message when it does not
// fit, then loads every layer after the first from it.
void loadCheckedWeights(Network* network, const std::string& weightPath);
// The fatal path of the tools: "<program>: <message>\n" on standard output, exit 1.
[[noreturn]] void toolFatal(const char* program, const std::string& message);
