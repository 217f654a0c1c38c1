// The epoch loop (shuffle, batches, saving, both stop rules), the log line and the training step's hand-over
// of batch and targets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/TrainingLoop.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"
#include "layers/basic/FCLayer.h"
#include "layers/heads/MultiRegressLayer.h"
#include "layers/heads/SoftMaxImgLayer.h"
#include "layers/heads/OneStageDetLayer.h"
#include "layers/heads/SoftMaxVecLayer.h"
#include "support/LayerRig.h"
#include "support/RunVorn.h"
#include "support/WeightFileFixture.h"

namespace {

// The generator written out again, so the test does not trust the code it checks.
int lcgFirstDraw(unsigned seed) { return static_cast<int>(((seed * 214013u + 2531011u) >> 16) & 0x7FFF); }

// std::tm counts years from 1900 and months from 0, so tm_mon = 1 has to print as 02. The
// single-digit day, hour, minute and second check the zero padding.
TEST(TrainingLoopTest, LogLineShowsLocalTimeIterationAndSixDecimals) {
    std::tm t{};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(formatIterationLine(t, 12, 0.5f), "[2025-02-03 09:05:07] Iteration: [12]: Lost is 0.500000\n");

    // logIteration takes no time argument, so only the shape of its time stamp can be compared.
    // The flush comes before the capture is read because text still in the stdio buffer would be
    // missing from it.
    testing::internal::CaptureStdout();
    logIteration(3, 1.25f);
    fflush(stdout);
    std::string line = testing::internal::GetCapturedStdout();
    // "[YYYY-MM-DD hh:mm:ss]" is 21 characters; the time itself is checked above.
    ASSERT_EQ(line.size(), 21u + std::string(" Iteration: [3]: Lost is 1.250000\n").size()) << line;
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line[20], ']');
    // Positions of the digits in the stamp; 5 and 8 (dashes), 11 (space) and 14 and 17 (colons)
    // are left out.
    const int digits[] = {1, 2, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 18, 19};
    for (int i : digits) EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
    EXPECT_EQ(line.substr(21), " Iteration: [3]: Lost is 1.250000\n");
}

// Rebuilds the permutation with an independent generator and compares it with shuffleOrder. With n
// = 1 neither loop body has anything to swap, so the order stays {0}.
TEST(TrainingLoopTest, ShuffleSeedsWithEpochPlusKPlusOne) {
    struct ShuffleCase {
        int mN, mEpoch;
    };
    const ShuffleCase cases[] = {{3, 0}, {3, 1}, {10, 0}, {10, 4}, {1, 0}};
    for (const ShuffleCase& t : cases) {
        SCOPED_TRACE(testing::Message() << "n " << t.mN << " epoch " << t.mEpoch);
        std::vector<int> expected(t.mN);
        for (int i = 0; i < t.mN; ++i) expected[i] = i;
        // The draw is taken modulo k, not k + 1, so position k always trades with a lower one. For
        // n = 3, epoch 1: seed 4 draws 51, 51 % 2 = 1 gives {0, 2, 1}; then k = 1 swaps positions
        // 0 and 1, giving {2, 0, 1}.
        for (int k = t.mN - 1; k >= 1; --k) std::swap(expected[lcgFirstDraw(t.mEpoch + k + 1) % k], expected[k]);
        // The array belongs to the caller and is released with free, not delete[].
        int* order = identityOrder(t.mN);
        shuffleOrder(order, t.mN, t.mEpoch);
        EXPECT_EQ(std::vector<int>(order, order + t.mN), expected);
        free(order);
    }
    // n = 3, first epoch: seeds 3 then 2, so order[0] <-> order[2] (3's draw is even), then order[0] <-> order[1].
    int* order = identityOrder(3);
    // Traced: {0, 1, 2} becomes {2, 1, 0} after the swap for k = 2, then {1, 2, 0} after the one
    // for k = 1.
    shuffleOrder(order, 3, 0);
    EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{1, 2, 0}));
    free(order);
}

// Test-only layer that writes one record per save, so the loop's save sessions can be checked.
class SavingLayer : public VexFatherLayer {
public:
    // Notes the iteration before writing, then stores that number as a single float. The record is
    // thus small and of fixed size, which lets a test check the file by its length.
    void saveWeight(int iteration) override {
        mSaved.push_back(iteration);
        float value = static_cast<float>(iteration);
        saveWeightValues(this, iteration, &value, 1);
    }
    std::vector<int> mSaved;
};

// One recorded step. mEpoch counts from 1, because startEpoch raises the counter before the first
// batch, and mOrder is a copy, so later shuffles of the loop's array do not alter it.
struct Batch {
    int mEpoch, mPos;
    std::vector<int> mOrder;
};

// An EpochTask that trains nothing: it counts the loop's calls and returns scripted losses, so
// stop rules and batch positions can be tested without a network.
class RecordingTask : public EpochTask {
public:
    RecordingTask(int n, std::vector<float> losses) : mN(n), mLosses(std::move(losses)) {}
    void prepare() override { ++mPrepared; }
    // Reads mN entries from order, so the n given to the constructor must not exceed the sample
    // count given to runEpochLoop.
    void startEpoch(const int* order, int) override {
        ++mEpochs;
        mOrder.assign(order, order + mN);
    }
    // The batch is recorded first, hence the size() - 1. The losses repeat in a cycle: {0.25,
    // 0.75} yields 0.25, 0.75, 0.25 for three steps. The list must not be empty, as its size is
    // the divisor.
    float runBatch(const int*, int pos) override {
        mBatches.push_back({mEpochs, pos, mOrder});
        return mLosses[(mBatches.size() - 1) % mLosses.size()];
    }
    void endEpoch() override { ++mEnded; }
    void release() override { ++mReleased; }
    int mN;
    std::vector<float> mLosses;
    int mPrepared = 0, mEpochs = 0, mEnded = 0, mReleased = 0;
    std::vector<int> mOrder;
    std::vector<Batch> mBatches;
};

// A stand-in for the other processes of a run: records what the training step and the loop hand it.
class RecordingTeam : public ProcessTeam {
public:
    RecordingTeam(int index, int count) : mIndex(index), mCount(count) {}
    int shareIndex() const override { return mIndex; }
    int shareCount() const override { return mCount; }
    void layerBackwardDone(VexFatherLayer* layer) override { mDone.push_back(layer->mLayerId); }
    // Returns a fixed value unlike the losses of the small test networks, so a test can tell the
    // team's result from the local loss. The gradients are left untouched.
    float finishGradients(float localLoss) override {
        mLocalLosses.push_back(localLoss);
        return 42.0f;
    }
    void afterSave(int iteration) override { mSaves.push_back(iteration); }
    int mIndex, mCount;
    std::vector<int> mDone;
    std::vector<float> mLocalLosses;
    std::vector<int> mSaves;
};

// Sets the team for one scope.
struct TeamScope {
    // The team pointer is global state, so the destructor clears it even when an ASSERT leaves the
    // test early. Declare the scope after the team it points to: it is then destroyed first and no
    // dangling pointer remains.
    explicit TeamScope(ProcessTeam* team) { setProcessTeam(team); }
    ~TeamScope() { setProcessTeam(nullptr); }
};

// Runs the real epoch loop on a network whose graph holds just a SavingLayer. Batches go to the
// RecordingTask, saves to the layer and printed text to mOut.
class EpochLoopTest : public WeightFileFixture {
protected:
    void SetUp() override {
        WeightFileFixture::SetUp();
        mNet.mGraph.add(mLayer);
    }
    // Callers pass the same n here and to the task. The network and mLayer->mSaved live on between
    // calls within one test, while mOut is replaced by each call.
    void run(int netType, int n, int batchNum, int maxIter, int saveIter, float minStop, RecordingTask& task) {
        mNet.mBatchNum = batchNum;
        mNet.mMaxIterNum = maxIter;
        mNet.mSaveIterNum = saveIter;
        mNet.mMinStopError = minStop;
        testing::internal::CaptureStdout();
        runEpochLoop(&mNet, static_cast<NetType>(netType), n, task);
        fflush(stdout);
        mOut = testing::internal::GetCapturedStdout();
    }
    SavingLayer* mLayer = new SavingLayer;  // owned by the graph
    Network mNet;
    std::string mOut;
};

// Ten samples hold full batches at 0 and 4; one at 8 would need samples 8 to 11, so it is dropped.
// Six iterations therefore take three epochs. A save interval of 100 is never reached and a
// minStop of 0 never ends the run.
TEST_F(EpochLoopTest, TenSamplesInBatchesOfFourTakeTwoStepsAndLeaveTheLastTwo) {
    RecordingTask task(10, {0.5f});
    run(4, 10, 4, 6, 100, 0.f, task);
    ASSERT_EQ(task.mBatches.size(), 6u);
    for (size_t i = 0; i < task.mBatches.size(); ++i) {
        EXPECT_EQ(task.mBatches[i].mPos, i % 2 == 0 ? 0 : 4);
        EXPECT_EQ(task.mBatches[i].mEpoch, static_cast<int>(i / 2) + 1);
    }
    EXPECT_EQ(mNet.mTask, NetType::kRegression);
    EXPECT_EQ(task.mPrepared, 1);
    EXPECT_EQ(task.mEpochs, 3);
    EXPECT_EQ(task.mEnded, 3);
    EXPECT_EQ(task.mReleased, 1);
    // Each epoch permutes the previous epoch's order.
    std::vector<int> order(10);
    for (int i = 0; i < 10; ++i) order[i] = i;
    // The reference array is not reset between epochs, since the loop keeps shuffling the same
    // order. Entry 2 * e is the first of the two batches of epoch e.
    for (int e = 0; e < 3; ++e) {
        shuffleOrder(order.data(), 10, e);
        EXPECT_EQ(task.mBatches[2 * e].mOrder, order);
    }
    EXPECT_TRUE(mLayer->mSaved.empty());
}

// Twenty samples would give five batches of four, but the limit of 3 ends the run inside the first
// epoch. The output is then consumed piece by piece, so an extra or misplaced line fails the test
// too.
TEST_F(EpochLoopTest, SaveEveryIterationAndStopAtMaxIterMidEpoch) {
    RecordingTask task(20, {0.25f, 0.75f});
    run(4, 20, 4, 3, 1, 0.f, task);
    EXPECT_EQ(task.mBatches.size(), 3u);  // the epoch had five batches
    EXPECT_EQ(task.mEpochs, 1);
    EXPECT_EQ(mLayer->mSaved, (std::vector<int>{1, 2, 3}));
    const std::string banner = "@@@@@@@@@@@@@@@@ SAVE WEIGHT @@@@@@@@@@@@@@@@@@\r\n";
    std::string rest = mOut;
    const char* losses[] = {"0.250000", "0.750000", "0.250000"};
    for (int i = 1; i <= 3; ++i) {
        // One log line, then the banner, for every iteration.
        size_t end = rest.find('\n');
        ASSERT_NE(end, std::string::npos) << rest;
        std::string logLine = rest.substr(0, end + 1);
        ASSERT_GT(logLine.size(), 21u);
        // The first 21 characters are the time stamp, which changes from run to run, so the
        // comparison starts behind it.
        EXPECT_EQ(logLine.substr(21), " Iteration: [" + std::to_string(i) + "]: Lost is " + losses[i - 1] + "\n");
        rest = rest.substr(end + 1);
        ASSERT_EQ(rest.substr(0, banner.size()), banner);
        rest = rest.substr(banner.size());
        // The save went through a session: a fresh file under the final name, nothing left beside it.
        std::string name = mName + "_" + std::to_string(i);
        EXPECT_EQ(readBinaryFile(name).size(), 20u);
        EXPECT_FALSE(fileExists(name + ".part"));
    }
    EXPECT_EQ(rest, "");
}

// With a save every 2 iterations and a stop at 3, iteration 2 alone is saved: reaching the limit
// does not trigger a save of its own.
TEST_F(EpochLoopTest, MaxIterStopsEvenWhenTheEpochHasMoreBatches) {
    RecordingTask task(40, {1.f});
    run(5, 40, 4, 3, 2, 0.f, task);
    EXPECT_EQ(task.mBatches.size(), 3u);
    EXPECT_EQ(task.mEpochs, 1);
    EXPECT_EQ(mLayer->mSaved, (std::vector<int>{2}));
}

struct StopCase {
    const char* mName;
    int mNetType;
    float mMinStop;
    size_t mSteps;
};

TEST_F(EpochLoopTest, MinStopErrorIsTestedAfterEveryEpochOnItsMean) {
    // Every step reports 0.5, two steps per epoch, maxIterNum 8.
    const StopCase cases[] = {
        {"below the mean: runs to maxIterNum", 4, 0.4f, 8},
        {"above the mean: one epoch", 4, 0.6f, 2},
        // 1.0 / (2 + 1e-5) is just below 0.5; netType 5 divides by 2 exactly.
        {"netType 4 mean carries the small term", 4, 0.5f, 2},
        {"netType 5 mean is plain", 5, 0.5f, 8},
        {"zero never stops early", 5, 0.f, 8},
    };
    for (const StopCase& t : cases) {
        SCOPED_TRACE(t.mName);
        RecordingTask task(9, {0.5f});
        run(t.mNetType, 9, 4, 8, 100, t.mMinStop, task);
        EXPECT_EQ(task.mBatches.size(), t.mSteps);
    }
}

// Both shares count the same iterations over the same global batches, and each starts at its own
// offset of batchNum samples. Four global batches fit in 26 samples, so iterations 5 and 6 fall in
// a second epoch.
TEST_F(EpochLoopTest, EveryShareWalksTheSameOrderInGlobalBatchesAndShareZeroAloneWrites) {
    // 26 samples, batchNum 3, two processes: global batches of 6 at positions 0, 6, 12, 18 (two left over).
    for (int index : {1, 0}) {  // share 1 first: share 0 leaves files behind
        SCOPED_TRACE(index);
        RecordingTeam team(index, 2);
        TeamScope scope(&team);
        EXPECT_EQ(batchShareIndex(), index);
        EXPECT_EQ(batchShareCount(), 2);
        EXPECT_EQ(writesOutput(), index == 0);
        RecordingTask task(26, {0.5f});
        // The layer outlives the loop over shares, so its list is emptied before each run.
        mLayer->mSaved.clear();
        run(5, 26, 3, 6, 2, 0.f, task);
        ASSERT_EQ(task.mBatches.size(), 6u);
        const int positions[] = {0, 6, 12, 18, 0, 6};
        // Share 1 reads at 3, 9, 15, 21, 3, 9, directly behind the three samples share 0 takes
        // from each global batch.
        for (size_t i = 0; i < task.mBatches.size(); ++i) EXPECT_EQ(task.mBatches[i].mPos, positions[i] + 3 * index);
        EXPECT_EQ(task.mEpochs, 2);
        // The saves of share 0, and every share's wait for them.
        EXPECT_EQ(team.mSaves, (std::vector<int>{2, 4, 6}));
        EXPECT_EQ(mLayer->mSaved, index == 0 ? (std::vector<int>{2, 4, 6}) : std::vector<int>{});
        if (index == 0) {
            EXPECT_NE(mOut.find(" Iteration: [6]: Lost is 0.500000\n"), std::string::npos) << mOut;
        } else {
            EXPECT_EQ(mOut, "");
            EXPECT_FALSE(fileExists(mName + "_2"));
        }
    }
    // The scopes have ended, so without a team the process is again a single share that writes its
    // own output.
    EXPECT_EQ(batchShareCount(), 1);
    EXPECT_TRUE(writesOutput());
}

TEST_F(EpochLoopTest, FewerSamplesThanTheGlobalBatchEndsBeforeAnyStep) {
    mNet.mBatchNum = 4;
    mNet.mMaxIterNum = 5;
    mNet.mSaveIterNum = 5;
    struct Case {
        int mSamples, mShares;  // one process alone, or share 0 of several: global batches of 4 x mShares
    };
    // Both cases miss one global batch by a single sample: 3 against 4 x 1, and 7 against 4 x 2.
    const Case cases[] = {{3, 1}, {7, 2}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mShares);
        // EXPECT_EXIT matches stderr, so the statement first points stdout at it. It runs in a
        // child process, which is why the team set there needs no TeamScope. The anchored pattern
        // also rules out a log line or banner before the exit.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                RecordingTeam team(0, t.mShares);
                if (t.mShares > 1) setProcessTeam(&team);
                RecordingTask task(t.mSamples, {1.f});
                runEpochLoop(&mNet, NetType::kVectorClassify, t.mSamples, task);
            },
            testing::ExitedWithCode(1), "^sample num less than batchNum\r\n$");
    }
}

// A network made of the real configuration reader and layers, for the training step itself.
class TrainStepTest : public testing::Test {
protected:
    // Writes a configuration with an input layer of 3 x 1 x 1 and batchNum 2, so a batch is 2 x 3
    // = 6 floats. The reader's output is captured and dropped. The caller releases the result with
    // destroyNetwork.
    Network* build(const std::string& layers) {
        std::string text =
            "<?xml version=\"1.0\"?>\n<net batchNum=\"2\" weightFile=\"w.dat\" maxIterNum=\"5\" saveIterNum=\"5\" "
            "minStopError=\"0\" lrBase=\"0.1\" lrDecay=\"1\" lrStep=\"0\" apiMem=\"0.001\" apiParaType=\"CPU\" "
            "mainParaMem=\"0.001\" mainParaType=\"CPU\" backParaMem=\"0.001\" backParaType=\"CPU\">\n"
            "<layer Type=\"INPT\"><ID>1</ID><channels>3</channels><height>1</height><width>1</width></layer>\n" +
            layers + "</net>\n";
        writeTextFile(mDir.path("conf.xml"), text);
        testing::internal::CaptureStdout();
        Network* net = buildNetwork(mDir.path("conf.xml").c_str(), 0);
        testing::internal::GetCapturedStdout();
        return net;
    }
    // The input layer and one head of the given keyword and setting element, for the given task.
    Network* buildWithHead(const std::string& type, const std::string& setting, NetType task) {
        Network* net = build("<layer Type=\"" + type +
                             "\"><ID>2</ID><inputLayers><inputLayer>1</inputLayer></inputLayers>" + setting +
                             "</layer>\n");
        // These tests call trainStep directly, without runEpochLoop, which would otherwise set the
        // task from its netType argument.
        net->mTask = task;
        return net;
    }
    TempDir mDir;
};

// Labels count from 1, so 3 is the last of three classes. The head's mLoss is a sum over the batch
// and the step divides it by 2: (0.4076 + 1.0986) / 2 = 0.7531.
TEST_F(TrainStepTest, ClassificationHandsLabelsOverAndReportsTheLossPerSample) {
    Network* net = buildWithHead("SFMVEC", "<LossType>SF</LossType>", NetType::kVectorClassify);
    const float batch[] = {1, 2, 3, 0, 0, 0};
    const int labels[] = {3, 1};
    float loss = trainStep(net, batch, labelTargets(labels, 2));
    SoftMaxVecLayer* head = static_cast<SoftMaxVecLayer*>(net->mGraph.at(1));
    EXPECT_EQ(readBlock(head->mLabels->mBlock), (std::vector<float>{3, 1}));
    EXPECT_FLOAT_EQ(loss, head->mLoss / 2);
    // Cross-entropy of (1, 2, 3) for class 3 plus uniform scores for class 1, over two samples.
    double first = std::log(std::exp(1.0) + std::exp(2.0) + std::exp(3.0)) - 3.0;
    EXPECT_NEAR(loss, (first + std::log(3.0)) / 2, 1e-4);
    // The step leaves the input layer without a batch block.
    EXPECT_EQ(net->mGraph.at(0)->mOutput[0].mBlock->mData, nullptr);
    destroyNetwork(net);
}

// The returned loss is the layer's mLoss with no further division, unlike classification. Row one
// has squared errors 1 + 9 + 0 = 10 and row two has 4 from its last column; each is divided by 3
// columns, and their mean is 2.3333.
TEST_F(TrainStepTest, RegressionCopiesTheTargetRowsAndReportsTheLayersLoss) {
    Network* net = buildWithHead("REGRESS", "<LostFun>MSE</LostFun>", NetType::kRegression);
    const float batch[] = {1, 3, 0, 0, 0, 0};
    const float targets[] = {0, 0, 0, 0, 0, 2};
    float loss = trainStep(net, batch, rowTargets(targets, 2));
    MultiRegressLayer* head = static_cast<MultiRegressLayer*>(net->mGraph.at(1));
    EXPECT_EQ(readBlock(head->mTargets->mBlock), std::vector<float>(targets, targets + 6));
    EXPECT_FLOAT_EQ(loss, head->mLoss);
    EXPECT_NEAR(loss, (10.0 / 3 + 4.0 / 3) / 2, 1e-5);
    destroyNetwork(net);
}

// A 1 x 1 image makes each sample one pixel with three class scores, so the batch mean is taken
// over two pixels. Label maps are floats but, like class labels, count from 1.
TEST_F(TrainStepTest, SegmentationHandsLabelMapsOverAndReportsTheHeadsMeanLoss) {
    Network* net = buildWithHead("SFMIMG", "<LossType>SF</LossType>", NetType::kSegmentation);
    const float batch[] = {0, 0, 0, 1, 2, 3};
    const float classMaps[] = {1, 2};  // one 1 x 1 map per image
    float loss = trainStep(net, batch, labelMapTargets(classMaps, 2));
    SoftMaxImgLayer* head = static_cast<SoftMaxImgLayer*>(net->mGraph.at(1));
    EXPECT_EQ(readBlock(head->mLabelMap->mBlock), (std::vector<float>{1, 2}));
    EXPECT_FLOAT_EQ(loss, head->batchLoss());
    // Uniform scores for class 1, then (1, 2, 3) for class 2, each pixel's cross-entropy over two pixels.
    double second = std::log(std::exp(1.0) + std::exp(2.0) + std::exp(3.0)) - 3.0;
    EXPECT_NEAR(loss, (std::log(3.0) + second) / 2, 1e-4);
    destroyNetwork(net);
}

// The team must hear of the layers in backward order, from head (3) to input (1), because a
// layer's gradients exist only once its own backward has run. The local loss is handed over once,
// and trainStep returns the team's answer in its place.
TEST_F(TrainStepTest, ATeamSeesEveryLayerAfterItsBackwardAndGivesTheLoss) {
    Network* net = build(
        "<layer Type=\"FC\"><ID>2</ID><inputLayers><inputLayer>1</inputLayer></inputLayers><outputNum>3</outputNum>"
        "</layer>\n<layer Type=\"SFMVEC\"><ID>3</ID><inputLayers><inputLayer>2</inputLayer></inputLayers>"
        "<LossType>SF</LossType></layer>\n");
    net->mTask = NetType::kVectorClassify;
    RecordingTeam team(0, 2);
    TeamScope scope(&team);
    const float batch[] = {1, 2, 3, 0, 0, 0};
    const int labels[] = {3, 1};
    // The weights change by the gradients the team leaves; here it leaves them as they were.
    FCLayer* fc = static_cast<FCLayer*>(net->mGraph.at(1));
    // readBlock gives a separate copy of the weights, so the later comparison shows whether the
    // step still updates them when a team is set.
    std::vector<float> before = readBlock(fc->mWeight->mBlock);
    float loss = trainStep(net, batch, labelTargets(labels, 2));
    EXPECT_EQ(team.mDone, (std::vector<int>{3, 2, 1}));
    ASSERT_EQ(team.mLocalLosses.size(), 1u);
    EXPECT_FLOAT_EQ(team.mLocalLosses[0], static_cast<SoftMaxVecLayer*>(net->mGraph.at(2))->batchLoss());
    EXPECT_EQ(loss, 42.0f);
    EXPECT_NE(readBlock(fc->mWeight->mBlock), before);
    destroyNetwork(net);
}

TEST_F(TrainStepTest, DetectionHandsTheRecordsToTheHeadAndReportsItsLossPerImage) {
    // A YOLO3 head with one class reads 10647 x 6 prediction values per image.
    Network* net = build(
        "<layer Type=\"FC\"><ID>2</ID><inputLayers><inputLayer>1</inputLayer></inputLayers>"
        "<outputNum>63882</outputNum></layer>\n"
        "<layer Type=\"YOLO3\"><ID>3</ID><inputLayers><inputLayer>2</inputLayer></inputLayers>"
        "<classNum>1</classNum><LossType>SF</LossType></layer>\n");
    net->mTask = NetType::kDetection;
    const float batch[] = {1, 2, 3, 0, 0, 0};
    // One box of four floats per image; the second record points into the same arrays at offsets 4
    // and 1. The head keeps these pointers instead of copying, so the arrays must stay alive while
    // it uses them.
    float boxes[8] = {0.3f, 0.3f, 0.2f, 0.2f, 0.7f, 0.6f, 0.4f, 0.5f};
    int classes[2] = {1, 1};
    const DetectionSample records[2] = {{boxes, classes, 1}, {boxes + 4, classes + 1, 1}};
    testing::internal::CaptureStdout();
    float loss = trainStep(net, batch, detectionTargets(records, 2));
    std::string printed = testing::internal::GetCapturedStdout();
    OneStageDetLayer* head = static_cast<OneStageDetLayer*>(net->mGraph.at(2));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(head->mGtRecords[i].mBoxes, records[i].mBoxes);  // taken over, not copied
        EXPECT_EQ(head->mGtRecords[i].mCount, 1);
        // A ground-truth box must be matched by at least one prediction, whatever the untrained
        // weights produce.
        EXPECT_GE(head->mPosCount[i], 1);
    }
    EXPECT_FLOAT_EQ(loss, head->mTotalLoss / 2);
    EXPECT_GT(loss, 0.0f);
    EXPECT_NE(printed.find(" is Positive! IOU is "), std::string::npos);
    destroyNetwork(net);
}

// The network always ends in a SFMVEC head, so tasks 4, 2 and 3 each find the wrong last layer,
// while 7 is refused as a task. The patterns are regular expressions matched anywhere in the
// output, hence the escaped parentheses.
TEST_F(TrainStepTest, ATaskWithoutItsHeadOrWithoutAStepEndsWithAMessage) {
    struct Case {
        int mTask;
        const char* mMessage;
    };
    const Case cases[] = {{4, "netType 4 needs a \"REGRESS\" layer at the end of the network; the last layer \\(ID 2\\)"},
                          {2, "netType 2 needs a \"SFMIMG\" layer at the end of the network; the last layer \\(ID 2\\)"},
                          {3, "netType 3 needs a \"YOLO3\" or \"SSD\" layer at the end of the network"},
                          {7, "netType 7 has no training step in this build"}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mTask);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                Network* net =
                    buildWithHead("SFMVEC", "<LossType>SF</LossType>", static_cast<NetType>(t.mTask));
                const float batch[6] = {};
                const float targets[6] = {};
                trainStep(net, batch, rowTargets(targets, 2));
            },
            testing::ExitedWithCode(1), t.mMessage);
    }
}

}  // namespace
