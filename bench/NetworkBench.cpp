// Complete training iterations (trainStep: forward, backward, update) of two whole convolutional networks at
// batch 32, built from configuration text through the reader and the assembly, against PyTorch on the same
// network (bench/network_torch.py, one child process per round) with 1 thread, 2 threads and every core:
//
//   small: INPT 3x32x32 -> 3 x ["CBA" 3x3 pad 1 RELU, "MAXPOOL" 2] with 16, 32, 64 channels -> "FC" 10 -> "SFMVEC"
//   deep:  INPT 3x64x64 -> 4 x ["CBA" 3x3 stride 2 pad 1, "CBA" 3x3 pad 1] with 32, 64, 128, 256 channels
//          -> "AVEPOOL" 4 -> "FC" 10 -> "SFMVEC"
//
// Each round times vorn, then PyTorch, so both see the same machine load; the ratio is PyTorch's time over
// vorn's (above 1: vorn is faster). Then the same walk trainStep makes is repeated with a clock around every
// layer's forward, backward and update (inside "CBA" groups around each inner layer too), to show where an
// iteration goes. Peak resident sets: vorn's process while it runs one network, each PyTorch child's own.
//
// NetworkBench [--net=small|deep] [--threads=N] [--rounds=R] [--seconds=S] [--no-torch] [--no-layers]
// (--threads=0: every core; without --threads: 1, 2 and every core).
#include <cblas.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "BenchNetworks.h"
#include "app/TrainingLoop.h"
#include "backend/HostThreads.h"
#include "backend/WaitPolicy.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/LayerGraph.h"
#include "layers/LayerTable.h"
#include "layers/composite/GroupLayer.h"
#include "memory/DataBlock.h"
#include "memory/MemType.h"

namespace {

// ---- the machine --------------------------------------------------------------------------------------

// The peak resident set since the last reset (VmHWM, KiB); resetPeakResident starts it again from the
// current resident set.
long peakResidentKiB() {
    long kib = -1;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof(line), f) != nullptr)
            if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
        fclose(f);
    }
    return kib;
}

void resetPeakResident() {
    if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", f);
        fclose(f);
    }
}

// ---- timing ----------------------------------------------------------------------------------------------

// Mean seconds per trainStep over at least `seconds` (and at least 3 iterations), after one warm-up step.
double timeVorn(Network* network, const Batch& batch, double seconds) {
    trainStep(network, batch.mInputs.data(), labelTargets(batch.mLabels.data(), kBatch));
    int count = 0;
    Clock::time_point start = Clock::now();
    while (count < 3 || secondsSince(start) < seconds) {
        float loss = trainStep(network, batch.mInputs.data(), labelTargets(batch.mLabels.data(), kBatch));
        if (!std::isfinite(loss)) {
            fprintf(stderr, "the loss is %f\n", loss);
            exit(1);
        }
        ++count;
    }
    return secondsSince(start) / count;
}

struct TorchRound {
    double mSeconds = -1.0;
    long mPeakKiB = -1;
};

TorchRound timeTorch(const char* net, int threads, double seconds) {
    std::string cmd = std::string("/usr/bin/python3 ") + VORN_SOURCE_DIR + "/bench/network_torch.py " + net + " " +
                      std::to_string(threads) + " " + std::to_string(seconds);
    TorchRound round;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return round;
    if (fscanf(pipe, "%lf %ld", &round.mSeconds, &round.mPeakKiB) != 2) round.mSeconds = -1.0;
    pclose(pipe);
    return round;
}

// ---- per-layer clock -------------------------------------------------------------------------------------

struct LayerTimes {
    std::string mName;
    int mDepth = 0;  // 1: a layer inside a group
    double mFlops = 0;  // of the matrix products in forward and backward
    double mForward = 0, mBackward = 0, mUpdate = 0;
};

// Floating-point work of a layer's products per iteration: forward, input delta and weight gradient, each
// 2 * M * N * K; zero for layers without products.
double productFlops(const VexFatherLayer* layer) {
    double perProduct = 0;
    if (const ConvLayer* conv = dynamic_cast<const ConvLayer*>(layer))
        perProduct = 2.0 * layer->mInN * layer->mOutC * layer->mInC * conv->kerSize * conv->kerSize * layer->mOutH *
                     layer->mOutW;
    else if (layer->mLayerType == findLayerRow("FC")->mTypeCode)
        perProduct = 2.0 * layer->mInN * layer->mInC * layer->mOutC;
    return 3.0 * perProduct;
}

// Inner layers go without their generated identifiers.
std::string layerName(const VexFatherLayer* layer, bool inner) {
    char text[96];
    std::string id = inner ? "" : " " + std::to_string(layer->mLayerId);
    snprintf(text, sizeof(text), "%s%s -> %dx%dx%d", layerTypeName(layer->mLayerType), id.c_str(), layer->mOutC,
             layer->mOutH, layer->mOutW);
    std::string name(text);
    if (const ConvLayer* conv = dynamic_cast<const ConvLayer*>(layer))
        name += " (k" + std::to_string(conv->kerSize) + " s" + std::to_string(conv->stride) + ")";
    return name;
}

// The rows of the table: every network layer, each group followed by its inner layers; a pass observer
// adds the time of each pass a graph walk makes to its layer's row.
class LayerRows : public LayerPassObserver {
public:
    explicit LayerRows(const Network* network) {
        for (int i = 0; i < network->mGraph.size(); ++i) {
            VexFatherLayer* layer = network->mGraph.at(i);
            addRow(layer, 0);
            if (auto* group = dynamic_cast<GroupLayer*>(layer))
                for (int k = 0; k < group->mGraph.size(); ++k) addRow(group->mGraph.at(k), 1);
        }
    }
    // A group's pass encloses its inner layers' passes: the open passes form a stack.
    void beforePass(const VexFatherLayer*, LayerPass) override { mStarts.push_back(Clock::now()); }
    void afterPass(const VexFatherLayer* layer, LayerPass pass) override {
        double seconds = secondsSince(mStarts.back());
        mStarts.pop_back();
        auto row = mRowOf.find(layer);
        if (row == mRowOf.end()) return;
        LayerTimes& times = mRows[row->second];
        (pass == LayerPass::kForward ? times.mForward : pass == LayerPass::kBackward ? times.mBackward
                                                                                      : times.mUpdate) += seconds;
    }
    std::vector<LayerTimes> mRows;

private:
    void addRow(const VexFatherLayer* layer, int depth) {
        mRowOf[layer] = mRows.size();
        mRows.push_back({layerName(layer, depth > 0), depth, productFlops(layer)});
    }
    std::map<const VexFatherLayer*, size_t> mRowOf;
    std::vector<Clock::time_point> mStarts;
};

// One training step with the rows observing every pass.
void clockedStep(Network* network, const Batch& batch, LayerRows& rows) {
    setLayerPassObserver(&rows);
    trainStep(network, batch.mInputs.data(), labelTargets(batch.mLabels.data(), kBatch));
    setLayerPassObserver(nullptr);
}

void printLayerTimes(Network* network, const Batch& batch, double seconds, int threads) {
    LayerRows warmUp(network);
    clockedStep(network, batch, warmUp);
    LayerRows rows(network);
    int count = 0;
    Clock::time_point start = Clock::now();
    while (count < 3 || secondsSince(start) < seconds) {
        clockedStep(network, batch, rows);
        ++count;
    }
    double total = 0, flops = 0;
    for (const LayerTimes& r : rows.mRows)
        if (r.mDepth == 0) total += r.mForward + r.mBackward + r.mUpdate;
    for (const LayerTimes& r : rows.mRows) flops += r.mFlops;
    printf("  per layer, %d thread(s), mean of %d iterations (ms; share of the iteration; GFLOP/s of the products\n"
           "  over forward + backward):\n", threads, count);
    printf("    %-34s %9s %9s %9s %7s %8s\n", "layer -> output", "forward", "backward", "update", "share", "GFLOP/s");
    for (const LayerTimes& r : rows.mRows) {
        double sum = r.mForward + r.mBackward + r.mUpdate;
        printf("    %s%-*s %9.3f %9.3f %9.3f %6.1f%%", r.mDepth ? "  " : "", r.mDepth ? 32 : 34, r.mName.c_str(),
               1e3 * r.mForward / count, 1e3 * r.mBackward / count, 1e3 * r.mUpdate / count, 100.0 * sum / total);
        if (r.mFlops > 0) printf(" %8.1f", 1e-9 * r.mFlops * count / (r.mForward + r.mBackward));
        printf("\n");
    }
    printf("    %-34s %9.3f ms per iteration; products %.2f GFLOP, %.1f GFLOP/s over the whole iteration\n", "total",
           1e3 * total / count, 1e-9 * flops, 1e-9 * flops * count / total);
}

// Single-threaded sgemm on square 512 matrices: the rate the products could reach on one core.
double sgemmReferenceRate() {
    const int n = 512;
    std::vector<float> a(static_cast<size_t>(n) * n, 0.5f), b(a), c(a);
    setThreads(1);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.f, a.data(), n, b.data(), n, 0.f, c.data(), n);
    int count = 0;
    Clock::time_point start = Clock::now();
    while (count < 5 || secondsSince(start) < 0.3) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.f, a.data(), n, b.data(), n, 0.f, c.data(),
                    n);
        ++count;
    }
    return 2.0 * n * n * n * count / secondsSince(start) * 1e-9;
}

// ---- the run ---------------------------------------------------------------------------------------------

struct Options {
    std::string mNet;      // empty: both
    int mThreads = -1;     // -1: 1, 2 and every core; 0: every core
    int mRounds = 5;
    double mSeconds = 1.0;
    bool mTorch = true;
    bool mLayers = true;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&a](const char* key) { return optionValue(a, key); };
        if (const char* v = value("--net=")) o.mNet = v;
        else if (const char* v = value("--threads=")) o.mThreads = atoi(v);
        else if (const char* v = value("--rounds=")) o.mRounds = std::max(1, atoi(v));
        else if (const char* v = value("--seconds=")) o.mSeconds = atof(v);
        else if (a == "--no-torch") o.mTorch = false;
        else if (a == "--no-layers") o.mLayers = false;
        else {
            fprintf(stderr,
                    "usage: NetworkBench [--net=small|deep] [--threads=N] [--rounds=R] [--seconds=S] [--no-torch] "
                    "[--no-layers]\n");
            exit(2);
        }
    }
    return o;
}

struct Range {
    std::vector<double> mValues;
    void add(double v) { mValues.push_back(v); }
    std::string text(double scale, const char* format) const {
        if (mValues.empty()) return "-";
        std::vector<double> v = mValues;
        std::sort(v.begin(), v.end());
        char lo[32], mid[32], hi[32];
        snprintf(lo, sizeof(lo), format, v.front() * scale);
        snprintf(mid, sizeof(mid), format, v[v.size() / 2] * scale);
        snprintf(hi, sizeof(hi), format, v.back() * scale);
        return std::string(mid) + " [" + lo + "-" + hi + "]";
    }
};

void runNetwork(const BenchNet& net, const Options& o, const std::vector<int>& threadCounts) {
    resetPeakResident();
    long before = peakResidentKiB();
    Network* network = buildFromText(net.mXml());
    Batch batch = randomBatch(net.mSide);
    long torchPeak = -1;
    printf("%s network, batch %d, %d rounds of at least %.1f s a side (ms per iteration: median [range])\n",
           net.mName, kBatch, o.mRounds, o.mSeconds);
    printf("  %-8s %-26s %-26s %-24s %s\n", "threads", "vorn", "PyTorch", "PyTorch time / vorn time", "load");
    for (int threads : threadCounts) {
        setThreads(threads);
        Range vorn, torch, ratio;
        std::string loads;
        for (int r = 0; r < o.mRounds; ++r) {
            loads += (r ? "," : "") + loadAverage();
            double v = timeVorn(network, batch, o.mSeconds);
            vorn.add(v);
            if (!o.mTorch) continue;
            TorchRound t = timeTorch(net.mName, threads, o.mSeconds);
            if (t.mSeconds <= 0) {
                fprintf(stderr, "PyTorch reference did not run (is python3-torch installed?)\n");
                continue;
            }
            torch.add(t.mSeconds);
            ratio.add(t.mSeconds / v);
            torchPeak = std::max(torchPeak, t.mPeakKiB);
        }
        printf("  %-8d %-26s %-26s %-24s %s\n", threads, vorn.text(1e3, "%.1f").c_str(),
               torch.text(1e3, "%.1f").c_str(), ratio.text(1.0, "%.2f").c_str(), loads.c_str());
        fflush(stdout);
    }
    long peak = peakResidentKiB();
    printf("  peak resident set: vorn %.0f MiB (%.0f MiB before the network was built)", peak / 1024.0,
           before / 1024.0);
    if (torchPeak > 0) printf(", PyTorch %.0f MiB", torchPeak / 1024.0);
    printf("\n");
    if (o.mLayers)
        for (int threads : threadCounts) {
            setThreads(threads);
            printLayerTimes(network, batch, o.mSeconds, threads);
        }
    printf("\n");
    destroyNetwork(network);
}

}  // namespace

int main(int argc, char** argv) {
    applyHostThreadPolicy();  // as vorn does; the rows then set their own counts
    Options o = parseOptions(argc, argv);
    int cores = allowedCoreCount();
    std::vector<int> threadCounts = {1, 2, cores};
    if (o.mThreads >= 0) threadCounts = {o.mThreads > 0 ? o.mThreads : cores};
    printf("NetworkBench: %d cores, OpenBLAS core %s, waits: %s, single-thread sgemm 512^3 %.1f GFLOP/s\n\n", cores,
           openblas_get_corename(), waitPolicyText().c_str(), sgemmReferenceRate());
    for (const BenchNet& net : kNets)
        if (o.mNet.empty() || o.mNet == net.mName) runNetwork(net, o, threadCounts);
    return 0;
}
