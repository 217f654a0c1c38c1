// The configuration reader with network assembly: any bytes as conf.xml, built and destroyed.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "config/NetConfig.h"
#include "config/Network.h"
#include "config/UnknownElements.h"

namespace {
// Pools are allocated whole when the network is built: a configuration may rightly ask for more memory
// than the fuzzing process has, which is no finding. Larger requests are skipped.
const float kLargestPool = 0.001f;  // units of 1.024e9 floats: about 4 MB

bool poolsFit(const MemoryConfig& memory) {
    for (float size : {memory.mApiMem, memory.mMainParaMem, memory.mBackParaMem})
        if (!(size <= kLargestPool)) return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzProcess();
    // The names are still checked (and their suggestions made) for every input; only the lines stay unprinted.
    setUnknownNamePolicy(UnknownNamePolicy::kQuiet);
    writeFuzzFile("conf.xml", data, size);
    MemoryConfig memory;
    if (!runUntilFatal([&] { memory = readMemoryConfig("conf.xml"); }) || !poolsFit(memory)) return 0;
    Network* network = nullptr;
    if (runUntilFatal([&] { network = buildNetwork("conf.xml", 0); })) destroyNetwork(network);
    return 0;
}
