#include "app/VectorTaskChecks.h"

#include "base/Fatal.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"

void checkVectorInput(const Network* network, NetType netType) {
    const VexFatherLayer* input = network->mGraph.front();
    if (input->mInH != 1 || input->mInW != 1)
        fatalError("netType %d reads vectors: the input layer (ID %d) must have height 1 and width 1, not %d x %d\n",
                   static_cast<int>(netType), input->mLayerId, input->mInH, input->mInW);
}
