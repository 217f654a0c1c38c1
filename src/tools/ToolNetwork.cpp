/*
 * Gives the tools a network while keeping their report apart from the library's output.
 * Redirection works on file descriptor 1 itself and lasts as long as a StdoutAside object lives.
 */
#include "tools/ToolNetwork.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "backend/DeviceRuntime.h"
#include "base/Fatal.h"
#include "base/RegularFile.h"
#include "config/Network.h"
#include "layers/WeightFile.h"
#include "tools/WeightFileCheck.h"

void toolFatal(const char* program, const std::string& message) { fatalError("%s: %s\n", program, message.c_str()); }

StdoutAside::StdoutAside(bool toNowhere) {
    // Text still buffered belongs to the old target and would otherwise come out at the new one.
    fflush(stdout);
    mKept = dup(1);
    // The library's lines go aside, its error messages stay with the tool's own on standard output.
    mPreviousFatalFd = setFatalMessageFd(mKept);
    int target = toNowhere ? open("/dev/null", O_WRONLY) : 2;
    dup2(target, 1);
    // Only the descriptor opened here is closed; 2 is the process's standard error and must stay
    // open.
    if (toNowhere && target >= 0) close(target);
}

StdoutAside::~StdoutAside() {
    fflush(stdout);
    // Error messages leave mKept before it is closed below.
    setFatalMessageFd(mPreviousFatalFd);
    dup2(mKept, 1);
    close(mKept);
}

Network* buildQuietly(const std::string& confFile) {
    std::string problem;
    bool refused = false;
    if (!isReadableRegularFile(confFile, &problem, &refused)) {
        if (refused) fatalError("the configuration file %s %s\n", confFile.c_str(), problem.c_str());
        fatalError("can not open the configuration file %s\n", confFile.c_str());
    }
    // The GPU build's tools stop, as vorn does, before any device memory is asked for.
    BackendStatus backend = probeBackend();
    if (!backend.mUsable) fatalError("%s\n", backend.mText.c_str());
    // Lives until buildNetwork has returned, so standard output is back when the caller gets the
    // network.
    StdoutAside aside;
    return buildNetwork(confFile.c_str(), 0);
}

void loadCheckedWeights(Network* network, const std::string& weightPath) {
    std::string mismatch = weightFileMismatch(weightPath, network);
    if (!mismatch.empty()) fatalError("%s\n", mismatch.c_str());
    // Set only once the check has passed, and before loadWeights, which takes no path.
    setWeightFileName(weightPath.c_str());
    network->mGraph.loadWeights(1);
}
