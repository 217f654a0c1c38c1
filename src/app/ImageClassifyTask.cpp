#include <cstdlib>

#include "app/ImageDrivers.h"
#include "app/ImageTaskChecks.h"
#include "app/TaskRunners.h"
#include "config/Network.h"
#include "data/ImageList.h"
#include "layers/VexFatherLayer.h"

// netType 1: labels and image paths from "train.txt", checked against the network, then the driver.
void runImageClassifyTask(Network* network) {
    checkImageInput(network, NetType::kImageClassify);
    int size = network->mGraph.front()->mInH;
    int classCount = network->mGraph.back()->mInC;
    int* labels = readClassLabels();
    int n = 0;
    ImageEntry* entries = readImageList(1, size, &n);
    checkClassLabels(labels, n, classCount);
    trainImageClassify(network, entries, labels, n);
    free(labels);
    free(entries);
}
