// One-stage detection: the loader's throughput with augmentation (images per second, one worker against
// four), the share of a YOLO3 example run the training thread spends waiting for the loader, and the
// detection head's forward pass (matching, mining, loss and delta) for a batch of 32 against a whole
// training iteration of that size. The runs' log lines go to /dev/null.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "app/ImageDrivers.h"
#include "config/NetConfig.h"
#include "config/Network.h"
#include "data/BatchLoader.h"
#include "data/DetectionAugment.h"
#include "data/VocSamples.h"
#include "layers/LayerDesc.h"
#include "layers/VexFatherLayer.h"
#include "layers/heads/YOLO3Layer.h"
#include "memory/MemoryPool.h"

namespace {

namespace fs = std::filesystem;

const std::string kExample = VORN_SOURCE_DIR "/examples/detection";
const int kSide = 416;

// The example's samples, read from its tree.
struct ExampleSamples {
    ExampleSamples() {
        char old[4096];
        if (getcwd(old, sizeof(old)) == nullptr || chdir(kExample.c_str()) != 0) return;
        mSamples = readVocSamples(&mEntries, &mCount, kSide, "circle;square;triangle");
        // Paths relative to the example folder become absolute, so the loader reads them from anywhere.
        for (int i = 0; i < mCount; ++i) {
            std::string path = kExample + "/" + mEntries[i].mPath;
            strncpy(mEntries[i].mPath, path.c_str(), sizeof(mEntries[i].mPath) - 1);
        }
        if (chdir(old) != 0) mCount = 0;
    }
    ~ExampleSamples() {
        free(mEntries);
        freeDetectionSamples(mSamples, mCount);
    }
    ImageEntry* mEntries = nullptr;
    DetectionSample* mSamples = nullptr;
    int mCount = 0;
};

// The example runs come first: they fork, and a child forked after the parent has used its OpenMP threads
// would start without them.

// Runs the YOLO3 example for `iterations` steps of `batch` images in a child process (so that a build
// without the example's layers cannot end the benchmark); returns the run's seconds and the loader wait.
struct ExampleRun {
    bool mRan = false;
    double mSeconds = 0;
    double mWaitSeconds = 0;
    int mSteps = 0;
};

ExampleRun runYolo3Example(int iterations, int batch) {
    ExampleRun result;
    std::string dir = fs::temp_directory_path() / ("vorn-detbench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy(kExample + "/VOC2007", dir + "/VOC2007", fs::copy_options::recursive);
    std::ifstream in(kExample + "/yolo3/conf.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    auto replace = [&conf](const std::string& from, const std::string& to) {
        size_t at = conf.find(from);
        if (at != std::string::npos) conf.replace(at, from.size(), to);
    };
    replace("maxIterNum=\"1000\"", "maxIterNum=\"" + std::to_string(iterations) + "\"");
    replace("batchNum=\"4\"", "batchNum=\"" + std::to_string(batch) + "\"");
    replace("apiMem=\"0.02\"", "apiMem=\"" + std::to_string(0.005 * batch) + "\"");
    replace("mainParaMem=\"0.08\"", "mainParaMem=\"" + std::to_string(0.02 * batch) + "\"");
    std::ofstream(dir + "/conf.xml") << conf;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return result;
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        if (chdir(dir.c_str()) != 0) _exit(2);
        FILE* sink = freopen("/dev/null", "w", stdout);
        (void)sink;
        Network* network = buildNetwork("conf.xml", 0);
        std::string classes = readClassNames("conf.xml");
        ImageEntry* entries = nullptr;
        int n = 0;
        DetectionSample* samples = readVocSamples(&entries, &n, network->mGraph.front()->mInH, classes.c_str());
        auto start = std::chrono::steady_clock::now();  // the driver's run: loader start-up and the steps
        trainDetection(network, entries, samples, n);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        LoaderWaitReport wait = lastLoaderWait();
        double report[3] = {seconds, wait.mWaitNanos / 1e9, static_cast<double>(wait.mTakeCount)};
        ssize_t written = write(pipeEnds[1], report, sizeof(report));
        _exit(written == sizeof(report) ? 0 : 3);
    }
    close(pipeEnds[1]);
    double report[3] = {0, 0, 0};
    ssize_t got = read(pipeEnds[0], report, sizeof(report));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    fs::remove_all(dir);
    if (got == sizeof(report) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result = ExampleRun{true, report[0], report[1], static_cast<int>(report[2])};
    }
    return result;
}

// 60 steps of the example as configured (batch 4): the training thread's time in takeBatch against the run.
void BM_Yolo3ExampleLoaderWait(benchmark::State& state) {
    ExampleRun run;
    for (auto _ : state) run = runYolo3Example(60, 4);
    if (!run.mRan) {
        state.SkipWithError("the YOLO3 example does not run in this build (its MFL layer?)");
        return;
    }
    state.counters["steps"] = run.mSteps;
    state.counters["wait_fraction"] = run.mWaitSeconds / run.mSeconds;
    state.counters["s_per_step"] = run.mSeconds / run.mSteps;
}
BENCHMARK(BM_Yolo3ExampleLoaderWait)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A few steps of batch 32: seconds per iteration, to compare with BM_Yolo3HeadForwardBatch32.
void BM_Yolo3ExampleStepBatch32(benchmark::State& state) {
    ExampleRun run;
    for (auto _ : state) run = runYolo3Example(12, 32);
    if (!run.mRan) {
        state.SkipWithError("the YOLO3 example does not run in this build (its MFL layer?)");
        return;
    }
    state.counters["s_per_step"] = run.mSeconds / run.mSteps;
}
BENCHMARK(BM_Yolo3ExampleStepBatch32)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: workers sharing a batch of 8 (4: the loader's own division; 1: worker 0 takes the whole batch).
void BM_DetectionLoaderImagesPerSecond(benchmark::State& state) {
    static ExampleSamples example;
    if (example.mCount < 64) {
        state.SkipWithError("examples/detection not found");
        return;
    }
    const int workers = static_cast<int>(state.range(0));
    const int batch = 8;
    const int count = 64;
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i) order[i] = i;
    std::vector<DetectionSample> records(count);
    std::vector<unsigned int> seeds(count);
    for (int i = 0; i < count; ++i) seeds[static_cast<size_t>(i)] = augmentSeed(1, 1, i);
    BatchLoader loader;
    loader.mMode = LoaderMode::kImages;
    loader.mAugment = augmentLoaderShare;
    loader.mAugmentSeeds = seeds.data();
    startLoader(&loader, count, batch, example.mEntries, 3, kSide);
    if (workers == 1) {
        loader.mShareCount[0] = batch;  // every worker is idle before the first epoch
        for (int w = 1; w < 4; ++w) loader.mShareCount[w] = 0;
    }
    loader.mOrder = order.data();
    long long images = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < count; ++i) {
            free(records[i].mBoxes);
            free(records[i].mClasses);
            records[i] = copyDetectionSample(example.mSamples[i]);
        }
        loader.mBoxes = records.data();
        state.ResumeTiming();
        beginEpoch(&loader);
        for (int b = 0; b < count / batch; ++b) benchmark::DoNotOptimize(takeBatch(&loader));
        images += count;
    }
    for (DetectionSample& r : records) {
        free(r.mBoxes);
        free(r.mClasses);
    }
    state.counters["images_per_s"] = benchmark::Counter(static_cast<double>(images), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DetectionLoaderImagesPerSecond)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The head's forward pass for a batch of 32 images of random predictions and the example's truth boxes.
void BM_Yolo3HeadForwardBatch32(benchmark::State& state) {
    static ExampleSamples example;
    if (example.mCount < 32) {
        state.SkipWithError("examples/detection not found");
        return;
    }
    const int n = 32;
    MemoryPool api("API pool CPU", 1, 0.01f), main("Main pool CPU", 1, 0.05f);
    YOLO3Layer head(4, 10, 0);
    head.mMaxSeq = 1;
    head.mApiPool = &api;
    head.mMainPool = &main;
    head.mBackPool = &main;
    const int perImage = head.mBoxCount * 8;
    head.setInputShape(n, perImage, 1, 1);
    head.initLayer();
    BatchTargets targets;
    targets.mDetections = example.mSamples;
    targets.mCount = n;
    std::vector<float> predictions(static_cast<size_t>(n) * perImage);
    unsigned s = 1;
    for (float& v : predictions) v = static_cast<float>((s = s * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    QuietStdout quiet;
    for (auto _ : state) {
        head.takeTargets(targets);
        DataBlock* x = head.mInput[0].mBlock;
        allocBlock(x);
        memcpy(x->mData, predictions.data(), sizeof(float) * predictions.size());
        head.forward();
        head.backward();
    }
}
BENCHMARK(BM_Yolo3HeadForwardBatch32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
