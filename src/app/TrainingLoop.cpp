#include "app/TrainingLoop.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/Fatal.h"
#include "backend/Random.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/LayerTable.h"
#include "layers/WeightFile.h"
#include "layers/heads/LossHeadLayer.h"
#include "memory/MemType.h"

namespace {

const char* const kSaveBanner = "@@@@@@@@@@@@@@@@ SAVE WEIGHT @@@@@@@@@@@@@@@@@@\r\n";

// The head each task trains against; a task missing here has no training step.
struct TaskHead {
    NetType mTask;
    const char* mKeyword;
};
const TaskHead kTaskHeads[] = {{NetType::kImageClassify, "SFMVEC"},
                               {NetType::kSegmentation, "SFMIMG"},
                               {NetType::kRegression, "REGRESS"},
                               {NetType::kVectorClassify, "SFMVEC"}};

LossHeadLayer* taskHead(Network* network) {
    const int task = static_cast<int>(network->mTask);
    const char* keyword = nullptr;
    for (const TaskHead& row : kTaskHeads)
        if (row.mTask == network->mTask) keyword = row.mKeyword;
    if (keyword == nullptr) fatalError("netType %d has no training step in this build\n", task);
    VexFatherLayer* last = network->mGraph.back();
    LossHeadLayer* head = dynamic_cast<LossHeadLayer*>(last);
    if (head == nullptr || last->mLayerType != findLayerRow(keyword)->mTypeCode)
        fatalError("netType %d needs a \"%s\" layer at the end of the network; the last layer (ID %d) is not one\n",
                   task, keyword, last->mLayerId);
    return head;
}

void saveAllWeights(Network* network, int iteration) {
    printf("%s", kSaveBanner);
    beginWeightSave(iteration);
    network->mGraph.saveWeights(iteration);
    commitWeightSave(iteration);
}

}  // namespace

float trainStep(Network* network, const float* batch, const BatchTargets& targets) {
    VexFatherLayer* first = network->mGraph.front();
    DataBlock* in = first->mOutput[first->mStep].mBlock;
    allocBlock(in);
    copyFloats(in->mData, in->mMemType, 0, batch, kMemTypeCpu, 0, in->mCount);

    LossHeadLayer* head = taskHead(network);
    head->takeTargets(targets);
    network->mGraph.forwardAndFree();
    network->mGraph.backwardAndFree();
    network->mGraph.updateWeights(WalkOrder::kReversed);
    return head->batchLoss();
}

BatchTargets labelTargets(const int* labels, int count) {
    BatchTargets targets;
    targets.mLabels = labels;
    targets.mCount = count;
    return targets;
}

BatchTargets rowTargets(const float* rows, int count) {
    BatchTargets targets;
    targets.mRows = rows;
    targets.mCount = count;
    return targets;
}

BatchTargets labelMapTargets(const float* maps, int count) {
    BatchTargets targets;
    targets.mLabelMaps = maps;
    targets.mCount = count;
    return targets;
}

std::string formatIterationLine(const std::tm& time, int iteration, float loss) {
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
             time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    char line[160];
    snprintf(line, sizeof(line), "[%s] Iteration: [%d]: Lost is %f\n", stamp, iteration, loss);
    return line;
}

void logIteration(int iteration, float loss) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    printf("%s", formatIterationLine(local, iteration, loss).c_str());
}

int* identityOrder(int n) {
    int* order = static_cast<int*>(hostAlloc(sizeof(int) * static_cast<size_t>(n > 0 ? n : 0)));
    for (int i = 0; i < n; ++i) order[i] = i;
    return order;
}

void shuffleOrder(int* order, int n, int epoch) {
    for (int k = n - 1; k >= 1; --k) {
        vornSrand(static_cast<unsigned int>(epoch + k + 1));
        int j = vornRand() % k;  // never k itself
        int keep = order[j];
        order[j] = order[k];
        order[k] = keep;
    }
}

void runEpochLoop(Network* network, NetType netType, int n, EpochTask& task) {
    network->mTask = netType;
    int* order = identityOrder(n);
    const int batchNum = network->mBatchNum;
    if (n < batchNum) fatalError("sample num less than batchNum\r\n");
    task.prepare();

    int iteration = 0;
    int epoch = 0;
    bool stop = false;
    for (;;) {
        shuffleOrder(order, n, epoch);
        epoch += 1;
        task.startEpoch(order);

        float lossSum = 0.f;
        int steps = 0;
        for (int pos = 0; pos + batchNum <= n; pos += batchNum) {
            float loss = task.runBatch(order, pos);
            iteration += 1;
            lossSum += loss;
            steps += 1;
            logIteration(iteration, loss);
            if (iteration % network->mSaveIterNum == 0) saveAllWeights(network, iteration);
            if (iteration >= network->mMaxIterNum) {
                stop = true;
                break;
            }
        }
        // Vector classification takes the plain mean; the others keep the small term the system always added.
        float mean = netType == NetType::kVectorClassify ? lossSum / static_cast<float>(steps)
                                                          : lossSum / (static_cast<float>(steps) + 1e-5f);
        task.endEpoch();
        if (network->mMinStopError > mean || stop) break;
    }
    task.release();
    free(order);
}
