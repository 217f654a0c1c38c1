// Complete detection training iterations (trainStep: forward, the head's matching, mining, loss and delta,
// backward, update) of the detection example's two networks (examples/detection/yolo3 and ssd, batch 8),
// against the same network and loss in PyTorch (bench/detection_torch.py, built from the same
// configuration file, one child process per round), with 1 thread and every core. Both sides train on
// the same batch: fixed inputs and two truth boxes per image (bench_batch in the script). The heads' per-box
// lines go to /dev/null; writing them is part of vorn's step, as in a run.
//
// Each round times vorn, then PyTorch, so both see the same machine load; the ratio is PyTorch's time over
// vorn's (above 1: vorn is faster); images per second are vorn's.
//
// DetectionTrainBench [--head=yolo3|ssd] [--threads=N] [--rounds=R] [--seconds=S] [--no-torch]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "app/TrainingLoop.h"
#include "backend/HostThreads.h"
#include "config/Network.h"
#include "data/DetectionSample.h"
#include "layers/VexFatherLayer.h"

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The batch of the PyTorch script's bench_batch: inputs (any values: the step's cost does not depend on
// them) and two truth boxes per image.
struct DetectionBatch {
    DetectionBatch(int batch, int side) : mInputs(static_cast<size_t>(batch) * 3 * side * side) {
        std::mt19937 generator(0);
        std::uniform_real_distribution<float> uniform(0.f, 1.f);
        for (float& v : mInputs) v = uniform(generator);
        mBoxes.resize(static_cast<size_t>(batch) * 8);
        mClasses.resize(static_cast<size_t>(batch) * 2);
        for (int i = 0; i < batch; ++i) {
            const float boxes[8] = {0.25f + 0.05f * (i % 4), 0.3f, 0.3f, 0.25f, 0.7f, 0.65f - 0.03f * (i % 3), 0.2f, 0.35f};
            std::copy(boxes, boxes + 8, mBoxes.begin() + 8 * i);
            mClasses[static_cast<size_t>(2 * i)] = 1 + i % 3;
            mClasses[static_cast<size_t>(2 * i + 1)] = 1 + (i + 1) % 3;
        }
        for (int i = 0; i < batch; ++i)
            mRecords.push_back(DetectionSample{mBoxes.data() + 8 * i, mClasses.data() + 2 * i, 2});
    }
    std::vector<float> mInputs;
    std::vector<float> mBoxes;
    std::vector<int> mClasses;
    std::vector<DetectionSample> mRecords;
};

double timeVorn(Network* network, const DetectionBatch& batch, double seconds) {
    QuietStdout quiet;
    const int n = network->mBatchNum;
    trainStep(network, batch.mInputs.data(), detectionTargets(batch.mRecords.data(), n));  // warm-up
    int count = 0;
    Clock::time_point start = Clock::now();
    while (count < 3 || secondsSince(start) < seconds) {
        float loss = trainStep(network, batch.mInputs.data(), detectionTargets(batch.mRecords.data(), n));
        if (!std::isfinite(loss)) {
            fprintf(stderr, "the loss is %f\n", loss);
            exit(1);
        }
        ++count;
    }
    return secondsSince(start) / count;
}

double timeTorch(const std::string& head, int threads, double seconds) {
    std::string cmd = std::string("/usr/bin/python3 ") + VORN_SOURCE_DIR + "/bench/detection_torch.py " + head + " " +
                      std::to_string(threads) + " " + std::to_string(seconds);
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return -1.0;
    double result = -1.0;
    long peak = 0;
    if (fscanf(pipe, "%lf %ld", &result, &peak) != 2) result = -1.0;
    pclose(pipe);
    return result;
}

struct Range {
    std::vector<double> mValues;
    void add(double v) { mValues.push_back(v); }
    std::string text(double scale, const char* format) const {
        if (mValues.empty()) return "-";
        std::vector<double> v = mValues;
        std::sort(v.begin(), v.end());
        char median[32], low[32], high[32];
        snprintf(median, sizeof(median), format, v[v.size() / 2] * scale);
        snprintf(low, sizeof(low), format, v.front() * scale);
        snprintf(high, sizeof(high), format, v.back() * scale);
        return std::string(median) + " [" + low + "-" + high + "]";
    }
};

struct Options {
    std::vector<std::string> mHeads = {"yolo3", "ssd"};
    int mThreads = -1;
    int mRounds = 3;
    double mSeconds = 3.0;
    bool mTorch = true;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&a](const char* name) { return a.compare(0, strlen(name), name) == 0 ? a.c_str() + strlen(name) : nullptr; };
        if (const char* v = value("--head=")) o.mHeads = {v};
        else if (const char* v = value("--threads=")) o.mThreads = atoi(v);
        else if (const char* v = value("--rounds=")) o.mRounds = std::max(1, atoi(v));
        else if (const char* v = value("--seconds=")) o.mSeconds = atof(v);
        else if (a == "--no-torch") o.mTorch = false;
        else {
            fprintf(stderr, "usage: DetectionTrainBench [--head=yolo3|ssd] [--threads=N] [--rounds=R] [--seconds=S] "
                            "[--no-torch]\n");
            exit(1);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    applyHostThreadPolicy();  // as vorn does
    Options o = parseOptions(argc, argv);
    const int cores = omp_get_num_procs();
    std::vector<int> threadCounts = {1, cores};
    if (o.mThreads >= 0) threadCounts = {o.mThreads > 0 ? o.mThreads : cores};
    printf("DetectionTrainBench: %d cores, batch 8, %d rounds of at least %.1f s per side; ms per iteration, "
           "median [range]\n", cores, o.mRounds, o.mSeconds);
    for (const std::string& head : o.mHeads) {
        const std::string conf = std::string(VORN_SOURCE_DIR) + "/examples/detection/" + head + "/conf.xml";
        Network* network = nullptr;
        {
            QuietStdout quiet;
            network = buildNetwork(conf.c_str(), 0);
        }
        network->mTask = NetType::kDetection;  // what the epoch loop sets before its first step
        DetectionBatch batch(network->mBatchNum, network->mGraph.front()->mInH);
        printf("%s (%d x %d input)\n", head.c_str(), network->mGraph.front()->mInH, network->mGraph.front()->mInH);
        printf("  %-8s %-24s %-10s %-24s %-16s %s\n", "threads", "vorn", "vorn img/s", "PyTorch", "PyTorch / vorn",
               "load");
        for (int threads : threadCounts) {
            setThreads(threads);
            Range vorn, torch, ratio, images;
            std::string loads;
            for (int r = 0; r < o.mRounds; ++r) {
                loads += (r > 0 ? " " : "") + loadAverage();
                double v = timeVorn(network, batch, o.mSeconds);
                vorn.add(v);
                images.add(network->mBatchNum / v);
                if (!o.mTorch) continue;
                double t = timeTorch(head, threads, o.mSeconds);
                if (t <= 0.0) {
                    fprintf(stderr, "PyTorch reference did not run (is python3-torch installed?)\n");
                    o.mTorch = false;
                    continue;
                }
                torch.add(t);
                ratio.add(t / v);
            }
            printf("  %-8d %-24s %-10s %-24s %-16s %s\n", threads, vorn.text(1e3, "%.0f").c_str(),
                   images.text(1.0, "%.1f").substr(0, images.text(1.0, "%.1f").find(' ')).c_str(),
                   torch.text(1e3, "%.0f").c_str(), ratio.text(1.0, "%.2f").c_str(), loads.c_str());
            fflush(stdout);
        }
        destroyNetwork(network);
    }
    return 0;
}
