#include <cstdlib>
#include <vector>

#include "app/ImageDrivers.h"
#include "app/ImageTaskChecks.h"
#include "app/TaskRunners.h"
#include "base/Fatal.h"
#include "config/NetConfig.h"
#include "config/Network.h"
#include "data/ImageList.h"
#include "layers/VexFatherLayer.h"

// netType 2: image and label-image paths from "train.txt" and the colour table of the configuration, then
// the driver. A class map holds colour-table positions or 0, so the network's class count (the channels
// of its last layer) must cover the table.
void runSegmentationTask(Network* network, const char* confFile) {
    checkImageInput(network, NetType::kSegmentation);
    int size = network->mGraph.front()->mInH;
    int n = 0;
    ImageEntry* images = readImageList(1, size, &n);
    ImageEntry* labelImages = readImageList(2, size, nullptr);
    std::vector<ColourEntry> colours = readColourTable(confFile);
    int colourCount = static_cast<int>(colours.size());
    int classCount = network->mGraph.back()->mInC;
    if (classCount < colourCount || classCount < 1)
        fatalError("The colour list has %d colours (classes 0 ... %d) but the network has %d classes\r\n", colourCount,
                   colourCount - 1, classCount);
    trainSegmentation(network, colours.data(), colourCount, images, labelImages, n);
    free(images);
    free(labelImages);
}
