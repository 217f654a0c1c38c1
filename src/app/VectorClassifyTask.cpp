#include <cstdlib>
#include <vector>

#include "app/TaskRunners.h"
#include "app/VectorDrivers.h"
#include "app/VectorTaskChecks.h"
#include "base/Fatal.h"
#include "config/Network.h"
#include "data/VectorSamples.h"
#include "layers/VexFatherLayer.h"

// netType 5: samples from "train.txt" with one class number per line (truncated toward zero), then the
// classification driver.
void runVectorClassifyTask(Network* network) {
    checkVectorInput(network, NetType::kVectorClassify);
    int inDim = network->mGraph.front()->mInC;
    int classNum = network->mGraph.back()->mOutC;
    float* inputs = nullptr;
    float* floatLabels = nullptr;
    std::vector<int> lines;
    int n = readVectorSamples(inDim, 1, &inputs, &floatLabels, &lines);

    int* labels = static_cast<int*>(hostAlloc(sizeof(int) * static_cast<size_t>(n > 0 ? n : 0)));
    for (int i = 0; i < n; ++i) {
        // The loss reads the probability of class label - 1: anything outside 1 ... C reads past the scores.
        // A float past the int range (1e10) is reported as it is: truncating it to int is undefined.
        const float label = floatLabels[i];
        if (!(label >= -2147483648.0f && label < 2147483648.0f))
            fatalError("train.txt line %d field %d: class label %g is outside 1 ... %d\n", lines[i], inDim + 1, label,
                       classNum);
        labels[i] = static_cast<int>(label);
        if (labels[i] < 1 || labels[i] > classNum)
            fatalError("train.txt line %d: class label %d (read from %g) is outside 1 ... %d\n", lines[i], labels[i],
                       label, classNum);
    }
    free(floatLabels);
    trainVectorClassify(network, inputs, labels, n, inDim);
    free(inputs);
    free(labels);
}
