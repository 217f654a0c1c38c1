// Background loader throughput (images per second, four workers against one) and how long the training
// thread waits for the loader on the bundled digit classification example.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/ImageDrivers.h"
#include "config/Network.h"
#include "data/BatchLoader.h"
#include "data/ImageList.h"
#include "layers/VexFatherLayer.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

const int kImageCount = 64;
const int kImageSide = 96;  // decoded and resized to the network side below
const int kNetSide = 64;

// kImageCount JPEG files of kImageSide x kImageSide in a temporary folder, written once.
const std::vector<ImageEntry>& benchImages() {
    static std::vector<ImageEntry> entries;
    if (!entries.empty()) return entries;
    char pattern[] = "/tmp/vorn-loaderbench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) abort();
    std::vector<unsigned char> pixels(kImageSide * kImageSide * 3);
    entries.resize(kImageCount);
    for (int i = 0; i < kImageCount; ++i) {
        for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<unsigned char>((p * 7 + i * 13) % 251);
        std::string path = std::string(dir) + "/b" + std::to_string(i) + ".jpg";
        stbi_write_jpg(path.c_str(), kImageSide, kImageSide, 3, pixels.data(), 90);
        memset(&entries[i], 0, sizeof(ImageEntry));
        strncpy(entries[i].mPath, path.c_str(), sizeof(entries[i].mPath) - 1);
        entries[i].mChannels = 3;
        entries[i].mHeight = entries[i].mWidth = kNetSide;
    }
    return entries;
}

// Arg: workers that share a batch of 8 (4: the loader's own division; 1: worker 0 takes the whole batch).
void BM_LoaderImagesPerSecond(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const int batch = 8;
    const std::vector<ImageEntry>& entries = benchImages();
    std::vector<int> order(kImageCount);
    for (int i = 0; i < kImageCount; ++i) order[i] = i;
    BatchLoader loader;
    loader.mMode = LoaderMode::kImages;
    startLoader(&loader, kImageCount, batch, entries.data(), 3, kNetSide);
    if (workers == 1) {
        // Before the first epoch every worker is idle, so the shares may still change.
        loader.mShareCount[0] = batch;
        for (int w = 1; w < 4; ++w) loader.mShareCount[w] = 0;
    }
    loader.mOrder = order.data();
    long long images = 0;
    for (auto _ : state) {
        beginEpoch(&loader);
        for (int b = 0; b < kImageCount / batch; ++b) benchmark::DoNotOptimize(takeBatch(&loader));
        images += kImageCount;
    }
    state.counters["images_per_s"] = benchmark::Counter(static_cast<double>(images), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoaderImagesPerSecond)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One full training run of examples/digits-images (until its stop error); the training thread's time in
// takeBatch against the whole run. The run's log lines are sent to /dev/null.
void BM_ClassifyExampleLoaderWait(benchmark::State& state) {
    const std::string folder = VORN_SOURCE_DIR "/examples/digits-images";
    char old[4096];
    if (getcwd(old, sizeof(old)) == nullptr || chdir(folder.c_str()) != 0) {
        state.SkipWithError("examples/digits-images not found");
        return;
    }
    double waitFraction = 0, waitPerIterUs = 0, iterations = 0;
    for (auto _ : state) {
        fflush(stdout);
        int saved = dup(1);
        FILE* sink = freopen("/dev/null", "w", stdout);
        (void)sink;
        auto start = std::chrono::steady_clock::now();
        Network* network = buildNetwork("conf.xml", 0);
        int* labels = readClassLabels();
        int n = 0;
        ImageEntry* entries = readImageList(1, network->mGraph.front()->mInH, &n);
        trainImageClassify(network, entries, labels, n);
        double total = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        destroyNetwork(network);
        free(labels);
        free(entries);
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        LoaderWaitReport wait = lastLoaderWait();
        waitFraction = static_cast<double>(wait.mWaitNanos) / total;
        iterations = wait.mTakeCount;
        waitPerIterUs = wait.mTakeCount > 0 ? wait.mWaitNanos / 1e3 / wait.mTakeCount : 0;
    }
    if (chdir(old) != 0) state.SkipWithError("cannot return to the start folder");
    state.counters["iterations"] = iterations;
    state.counters["wait_fraction"] = waitFraction;
    state.counters["wait_us_per_iter"] = waitPerIterUs;
}
BENCHMARK(BM_ClassifyExampleLoaderWait)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
