/*
 * Stops the run unless the first layer takes 3 x size x size; being square lets the drivers use
 * mInH alone as the size.
 */
#include "app/ImageTaskChecks.h"

#include "base/Fatal.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"

void checkImageInput(const Network* network, NetType netType) {
    const VexFatherLayer* first = network->mGraph.front();
    if (first->mInC != 3 || first->mInH != first->mInW || first->mInH < 1)
        fatalError("netType %d reads images as 3 x size x size; the input layer (ID %d) is %d x %d x %d\r\n",
                   static_cast<int>(netType), first->mLayerId, first->mInC, first->mInH, first->mInW);
}
