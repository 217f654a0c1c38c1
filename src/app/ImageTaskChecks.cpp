#include "app/ImageTaskChecks.h"

#include "base/Fatal.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"

void checkImageInput(const Network* network, int netType) {
    const VexFatherLayer* first = network->mLayers[0];
    if (first->mInC != 3 || first->mInH != first->mInW || first->mInH < 1)
        fatalError("netType %d reads images as 3 x size x size; the input layer (ID %d) is %d x %d x %d\r\n", netType,
                   first->mLayerId, first->mInC, first->mInH, first->mInW);
}
