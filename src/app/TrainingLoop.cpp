#include "app/TrainingLoop.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/RunState.h"
#include "app/TrainingMonitor.h"
#include "base/Fatal.h"
#include "backend/DeviceRuntime.h"
#include "backend/Random.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/LayerTable.h"
#include "layers/WeightFile.h"
#include "layers/basic/ParamUpdate.h"
#include "layers/LayerGraph.h"
#include "layers/heads/LossHeadLayer.h"
#include "memory/MemType.h"

namespace {

const char* const kSaveBanner = "@@@@@@@@@@@@@@@@ SAVE WEIGHT @@@@@@@@@@@@@@@@@@\r\n";

ProcessTeam* gTeam = nullptr;

// The heads each task trains against (one or two keywords); a task missing here has no training step.
struct TaskHead {
    NetType mTask;
    const char* mKeywords[2];
};
const TaskHead kTaskHeads[] = {{NetType::kImageClassify, {"SFMVEC", nullptr}},
                               {NetType::kSegmentation, {"SFMIMG", nullptr}},
                               {NetType::kDetection, {"YOLO3", "SSD"}},
                               {NetType::kRegression, {"REGRESS", nullptr}},
                               {NetType::kVectorClassify, {"SFMVEC", nullptr}}};

bool isOneOf(const VexFatherLayer* layer, const TaskHead& row) {
    for (const char* keyword : row.mKeywords)
        if (keyword != nullptr && layer->mLayerType == findLayerRow(keyword)->mTypeCode) return true;
    return false;
}

LossHeadLayer* taskHead(Network* network) {
    const int task = static_cast<int>(network->mTask);
    const TaskHead* row = nullptr;
    for (const TaskHead& candidate : kTaskHeads)
        if (candidate.mTask == network->mTask) row = &candidate;
    if (row == nullptr) fatalError("netType %d has no training step in this build\n", task);
    VexFatherLayer* last = network->mGraph.back();
    LossHeadLayer* head = dynamic_cast<LossHeadLayer*>(last);
    if (head == nullptr || !isOneOf(last, *row)) {
        std::string keywords = row->mKeywords[0];
        if (row->mKeywords[1] != nullptr) keywords += std::string("\" or \"") + row->mKeywords[1];
        fatalError("netType %d needs a \"%s\" layer at the end of the network; the last layer (ID %d) is not one\n",
                   task, keywords.c_str(), last->mLayerId);
    }
    return head;
}

// A save that fails ends the run at once, with exit 1: the files of the earlier saves are whole, and the
// latest of them is where a continued run starts (--resume), while training on would spend time on steps
// whose results could not be kept either.
[[noreturn]] void stopOnFailedSave(int iteration, const std::string& what) {
    fatalError("Iteration: [%d]: %s. Training stops; the files of earlier saves are kept as they were\n", iteration,
               what.c_str());
}

// The state file beside the weights (app/RunState.h).
void saveLoopState(Network* network, const LoopPosition& position) {
    std::string path = runStateName(position.mIteration), problem;
    if (!saveRunState(path, network, position, &problem)) {
        printf("Save FILE %s failed, the run state is not written\n", path.c_str());
        stopOnFailedSave(position.mIteration, "the run state can not be saved (" + problem + ")");
    }
}

void saveAllWeights(Network* network, int iteration, bool banner = true) {
    if (banner) printf("%s", kSaveBanner);
    beginWeightSave(iteration);
    network->mGraph.saveWeights(iteration);
    std::string problem;
    if (!commitWeightSave(iteration, &problem))
        stopOnFailedSave(iteration, "the weights can not be saved (" + problem + ")");
}

// An empty block (a layer that gave its output away) counts as finite.
bool blockIsFinite(const DataBlock* block) {
    if (block == nullptr || block->mData == nullptr) return true;
    const bool onHost = block->mMemType == kMemTypeCpu;
    float* values = onHost ? block->mData : mapToHost(block->mData, block->mCount);
    bool finite = true;
    for (int i = 0; i < block->mCount && finite; ++i) finite = std::isfinite(values[i]);
    if (!onHost) unmapFromHost(block->mData, block->mCount, values);
    return finite;
}

// The layer whose learning rate the log reports: the first one, groups' inner layers included, with a rate.
const VexFatherLayer* rateLayer(const Network* network) {
    const VexFatherLayer* found = nullptr;
    visitLayersDeep(network->mGraph, [&found](VexFatherLayer* layer) {
        if (found == nullptr && layer->mLearnRate != 0.f) found = layer;
    });
    return found;
}

// The loss as the iteration line printed it ("%f"), so the log holds the same text.
const char* lossTextOf(const std::string& line) {
    size_t at = line.rfind(' ');
    return at == std::string::npos ? "" : line.c_str() + at + 1;
}

void copyBatchIn(Network* network, const float* batch) {
    VexFatherLayer* first = network->mGraph.front();
    DataBlock* in = first->mOutput[first->mStep].mBlock;
    allocBlock(in);
    copyFloats(in->mData, in->mMemType, 0, batch, kMemTypeCpu, 0, in->mCount);
}

// Only after a loss that is not finite, before any weight changes: the batch runs forward once more with
// every output inspected, so the message can name where the numbers went wrong. Nothing is saved.
[[noreturn]] void stopOnNonFiniteLoss(Network* network, const float* batch, float loss) {
    copyBatchIn(network, batch);
    const VexFatherLayer* culprit = nullptr;
    network->mGraph.forwardAndFree([&culprit](VexFatherLayer* layer) {
        if (culprit == nullptr && !blockIsFinite(layer->mOutput[layer->mStep].mBlock)) culprit = layer;
    });
    network->mGraph.freeBackward(WalkOrder::kReversed);
    if (culprit == nullptr) culprit = network->mGraph.back();
    int position = 0;
    while (network->mGraph.at(position) != culprit) ++position;
    fatalError("Iteration: [%d]: the loss is %f, not a finite number; the first layer whose output is not finite is "
               "layer %d (ID %d). Training stops, the weights are not saved\n",
               network->mIteration, loss, position, culprit->mLayerId);
}

}  // namespace

float trainStep(Network* network, const float* batch, const BatchTargets& targets) {
    copyBatchIn(network, batch);
    LossHeadLayer* head = taskHead(network);
    head->takeTargets(targets);
    network->mGraph.forwardAndFree();
    float loss = 0.f;
    if (gTeam == nullptr) {
        network->mGraph.backwardAndFree();
        loss = head->batchLoss();
    } else {
        network->mGraph.backwardAndFree([](VexFatherLayer* layer) { gTeam->layerBackwardDone(layer); });
        loss = gTeam->finishGradients(head->batchLoss());
    }
    // With a team the loss is the global batch's, so every process stops alike.
    if (!std::isfinite(loss)) stopOnNonFiniteLoss(network, batch, loss);
    network->mGraph.updateWeights(WalkOrder::kReversed);
    return loss;
}

void setProcessTeam(ProcessTeam* team) { gTeam = team; }
int batchShareIndex() { return gTeam != nullptr ? gTeam->shareIndex() : 0; }
int batchShareCount() { return gTeam != nullptr ? gTeam->shareCount() : 1; }
bool writesOutput() { return batchShareIndex() == 0; }

// The batch's targets: one field set (the member given), for count samples.
template <class Value>
BatchTargets targetsIn(const Value* BatchTargets::*field, const Value* values, int count) {
    BatchTargets targets;
    targets.*field = values;
    targets.mCount = count;
    return targets;
}

BatchTargets labelTargets(const int* labels, int count) { return targetsIn(&BatchTargets::mLabels, labels, count); }
BatchTargets rowTargets(const float* rows, int count) { return targetsIn(&BatchTargets::mRows, rows, count); }
BatchTargets detectionTargets(const DetectionSample* records, int count) {
    return targetsIn(&BatchTargets::mDetections, records, count);
}
BatchTargets labelMapTargets(const float* maps, int count) {
    return targetsIn(&BatchTargets::mLabelMaps, maps, count);
}

std::string formatIterationLine(const std::tm& time, int iteration, float loss) {
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
             time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    char line[160];
    snprintf(line, sizeof(line), "[%s] Iteration: [%d]: Lost is %f\n", stamp, iteration, loss);
    return line;
}

std::string logIteration(int iteration, float loss) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = formatIterationLine(local, iteration, loss);
    printf("%s", line.c_str());
    return line;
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
    const int globalBatch = batchNum * batchShareCount();
    const int shareStart = batchNum * batchShareIndex();
    const bool writes = writesOutput();
    if (n < globalBatch) fatalError("sample num less than batchNum\r\n");
    // A continued run starts where its state file's save stood: inside that epoch, with its order.
    LoopPosition at;
    bool resumed = !network->mResumeFile.empty();
    if (resumed) {
        at = resumeRunState(network->mResumeFile, network, n, globalBatch);
        for (int i = 0; i < n; ++i) order[i] = at.mOrder[static_cast<size_t>(i)];
        vornSrand(at.mRandState);
    }
    task.prepare();
    TrainingMonitor monitor(writes ? network->mLogFile : "", resumed, globalBatch, network->mMaxIterNum,
                            writes && network->mProgress);
    const VexFatherLayer* rated = rateLayer(network);

    int iteration = at.mIteration;
    int epoch = at.mEpoch;
    bool stop = resumed && iteration >= network->mMaxIterNum;  // the continued run had ended there
    LoopPosition last;  // after the latest step
    while (!stop) {
        float lossSum = 0.f;
        int steps = 0;
        int firstPos = 0;
        if (resumed) {
            lossSum = at.mLossSum;
            steps = at.mSteps;
            firstPos = at.mNextPos;
        } else {
            shuffleOrder(order, n, epoch);
            epoch += 1;
        }
        task.startEpoch(order);
        for (int pos = 0; pos < firstPos; pos += globalBatch) task.skipBatch(order, pos + shareStart);
        resumed = false;

        for (int pos = firstPos; pos + globalBatch <= n; pos += globalBatch) {
            float rate = rated != nullptr ? layerLearnRate(rated) : 0.f;  // the rate this step's update uses
            network->mIteration = iteration + 1;
            float loss = task.runBatch(order, pos + shareStart);
            iteration += 1;
            lossSum += loss;
            steps += 1;
            if (writes) {
                std::string line = logIteration(iteration, loss);
                monitor.afterIteration(iteration, loss, lossTextOf(line), rate);
            }
            if (iteration % network->mSaveIterNum == 0) {
                if (writes) {
                    saveAllWeights(network, iteration);
                    saveLoopState(network, LoopPosition{iteration, epoch, pos + globalBatch, steps, lossSum,
                                                        std::vector<int>(order, order + n), vornRandState(),
                                                        weightSaveName(iteration)});
                    monitor.afterSave();
                }
                if (gTeam != nullptr) gTeam->afterSave(iteration);
            }
            last = LoopPosition{iteration, epoch, pos + globalBatch, steps, lossSum, {}, 0, ""};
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
    // The run's last weights, when the last save lies before them and the user asked for them.
    if (writes && network->mSaveLast && last.mIteration > 0 && last.mIteration % network->mSaveIterNum != 0) {
        saveAllWeights(network, last.mIteration, false);
        last.mOrder.assign(order, order + n);
        last.mRandState = vornRandState();
        last.mWeightFile = weightSaveName(last.mIteration);
        saveLoopState(network, last);
    }
    monitor.finish();
    // The log is no save: a run whose log or curve could not be written trains and saves to its end, then
    // says so and ends with exit 1.
    if (!monitor.failure().empty())
        fatalError("%s, so the run ends with exit 1 (its weights and states are saved as usual)\n",
                   monitor.failure().c_str());
    task.release();
    free(order);
}
