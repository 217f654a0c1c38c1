#include "app/TrainingLoop.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "backend/DeviceRuntime.h"
#include "base/Fatal.h"
#include "backend/Random.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"
#include "layers/heads/LossHeadLayer.h"
#include "layers/heads/MultiRegressLayer.h"
#include "layers/heads/SoftMaxImgLayer.h"
#include "layers/heads/SoftMaxVecLayer.h"
#include "memory/MemType.h"

namespace {

const char* const kDetectionHeads = "YOLO3\" or \"SSD";  // quoted inside the message of lastLayerAs
const char* const kSaveBanner = "@@@@@@@@@@@@@@@@ SAVE WEIGHT @@@@@@@@@@@@@@@@@@\r\n";

template <class Head>
Head* lastLayerAs(Network* network, const char* keyword) {
    VexFatherLayer* last = network->mLayers[network->mLayerNum - 1];
    Head* head = dynamic_cast<Head*>(last);
    if (head == nullptr)
        fatalError("netType %d needs a \"%s\" layer at the end of the network; the last layer (ID %d) is not one\n",
                   network->mTask, keyword, last->mLayerId);
    return head;
}

// Step 2 of a training step, one branch per task: hand the batch's targets to the last layer.
void deliverTargets(Network* network, const void* targets, int labelSize) {
    switch (network->mTask) {
        case 1:
        case 5: {
            SoftMaxVecLayer* head = lastLayerAs<SoftMaxVecLayer>(network, "SFMVEC");
            head->setLabels(static_cast<const int*>(targets), head->mInN);
            return;
        }
        case 2:
            lastLayerAs<SoftMaxImgLayer>(network, "SFMIMG")->setLabelMaps(static_cast<const float*>(targets), labelSize);
            return;
        case 3: {
            BatchTargets batch;
            batch.mDetections = static_cast<const DetectionSample*>(targets);
            batch.mCount = network->mBatchNum;
            lastLayerAs<LossHeadLayer>(network, kDetectionHeads)->takeTargets(batch);
            return;
        }
        case 4: {
            MultiRegressLayer* head = lastLayerAs<MultiRegressLayer>(network, "REGRESS");
            DataBlock* block = head->mTargets->mBlock;
            float* host = mapToHost(block->mData, block->mCount);
            copyFloats(host, kMemTypeCpu, 0, static_cast<const float*>(targets), kMemTypeCpu, 0,
                       head->mInN * head->mOutC);
            unmapFromHost(block->mData, block->mCount, host);
            return;
        }
        default:
            fatalError("netType %d has no training step in this build\n", network->mTask);
    }
}

// Step 6: the loss the iteration reports.
float taskLoss(Network* network) {
    switch (network->mTask) {
        case 1:
        case 5: {
            SoftMaxVecLayer* head = lastLayerAs<SoftMaxVecLayer>(network, "SFMVEC");
            return head->mLoss / head->mInN;  // the layer sums over the batch
        }
        case 2:
            return lastLayerAs<SoftMaxImgLayer>(network, "SFMIMG")->meanLoss();  // mean over n*h*w pixels
        case 3:
            return lastLayerAs<LossHeadLayer>(network, kDetectionHeads)->batchLoss();  // summed loss / n
        case 4:
            return lastLayerAs<MultiRegressLayer>(network, "REGRESS")->mLoss;  // already a batch mean
        default:
            fatalError("netType %d has no training step in this build\n", network->mTask);
    }
}

void saveAllWeights(Network* network, int iteration) {
    printf("%s", kSaveBanner);
    beginWeightSave(iteration);
    for (int i = 0; i < network->mLayerNum; ++i) network->mLayers[i]->saveWeight(iteration);
    commitWeightSave(iteration);
}

}  // namespace

float trainStep(Network* network, const float* batch, const void* targets, int labelSize) {
    VexFatherLayer* first = network->mLayers[0];
    DataBlock* in = first->mOutput[first->mStep].mBlock;
    allocBlock(in);
    copyFloats(in->mData, in->mMemType, 0, batch, kMemTypeCpu, 0, in->mCount);

    deliverTargets(network, targets, labelSize);

    VexFatherLayer** layers = network->mLayers;
    int count = network->mLayerNum;
    for (int i = 0; i < count; ++i) {
        layers[i]->forward();
        layers[i]->freeForwardBuf();
    }
    for (int i = count - 1; i >= 0; --i) {
        layers[i]->backward();
        layers[i]->freeBackwardBuf();
    }
    for (int i = count - 1; i >= 0; --i) layers[i]->updateWeight();
    return taskLoss(network);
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

void runEpochLoop(Network* network, int netType, int n, EpochTask& task) {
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
        // netType 5 takes the plain mean; the others keep the small term the system always added.
        float mean = netType == 5 ? lossSum / static_cast<float>(steps)
                                  : lossSum / (static_cast<float>(steps) + 1e-5f);
        task.endEpoch();
        if (network->mMinStopError > mean || stop) break;
    }
    task.release();
    free(order);
}
