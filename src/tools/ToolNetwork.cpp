#include "tools/ToolNetwork.h"

#include <unistd.h>

#include <cstdio>

#include "base/Fatal.h"
#include "config/Network.h"
#include "layers/WeightFile.h"
#include "tools/WeightFileCheck.h"

void toolFatal(const char* program, const std::string& message) { fatalError("%s: %s\n", program, message.c_str()); }

Network* buildQuietly(const std::string& confFile) {
    FILE* probe = fopen(confFile.c_str(), "rb");
    if (probe == nullptr) fatalError("can not open the configuration file %s\n", confFile.c_str());
    fclose(probe);
    fflush(stdout);
    int keptStdout = dup(1);
    dup2(2, 1);
    Network* network = buildNetwork(confFile.c_str(), 0);
    fflush(stdout);
    dup2(keptStdout, 1);
    close(keptStdout);
    return network;
}

void loadCheckedWeights(Network* network, const std::string& weightPath) {
    std::string mismatch = weightFileMismatch(weightPath, network);
    if (!mismatch.empty()) fatalError("%s\n", mismatch.c_str());
    setWeightFileName(weightPath.c_str());
    network->mGraph.loadWeights(1);
}
