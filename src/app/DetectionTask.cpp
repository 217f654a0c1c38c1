#include <cstdlib>
#include <string>

#include "app/ImageDrivers.h"
#include "app/ImageTaskChecks.h"
#include "app/TaskRunners.h"
#include "base/Fatal.h"
#include "config/NetConfig.h"
#include "config/Network.h"
#include "data/VocSamples.h"
#include "layers/heads/OneStageDetLayer.h"

// netType 3: the class names of the configuration, the VOC tree's samples, then the driver. Classes run
// 1 ... classNum in the head (0 is the background), so the class list may not name more than classNum.
void runDetectionTask(Network* network, const char* confFile) {
    checkImageInput(network, NetType::kDetection);
    VexFatherLayer* last = network->mGraph.back();
    OneStageDetLayer* head = dynamic_cast<OneStageDetLayer*>(last);
    if (head == nullptr)
        fatalError("netType 3 needs a \"YOLO3\" or \"SSD\" layer at the end of the network; the last layer (ID %d) "
                   "is not one\n",
                   last->mLayerId);
    std::string classNames = readClassNames(confFile);
    const int names = classNameCount(classNames.c_str());
    const int classNum = head->mClassCount - 1;
    if (names > classNum)
        fatalError("\"%s\" layer ID %d: its class list names %d classes, but classNum is %d\r\n", head->keyword(),
                   head->mLayerId, names, classNum);
    int n = 0;
    ImageEntry* entries = nullptr;
    DetectionSample* samples = readVocSamples(&entries, &n, network->mGraph.front()->mInH, classNames.c_str());
    trainDetection(network, entries, samples, n);
    free(entries);
    freeDetectionSamples(samples, n);
}
