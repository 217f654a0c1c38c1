// The detection driver trains on per-epoch copies of the records: the loader augments the copies with their
// images, and the records read at start-up stay as they were read, also after a stop in mid-epoch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/ImageDrivers.h"
#include "config/Network.h"
#include "data/BatchLoader.h"
#include "data/DetectionAugment.h"
#include "data/VocSamples.h"
#include "layers/VexFatherLayer.h"
#include "support/DetectionFolder.h"

namespace {

// Eight of the example's scenes, a tiny network (the images shrink to 8 x 8) and maxIterNum 5: two steps
// per epoch, so the run stops in the middle of its third epoch.
struct DriverFolder : DetectionFolder {
    DriverFolder() : DetectionFolder(8, 4, 5, 100) {}
};

}  // namespace

TEST(DetectionDriverTest, RecordsReadAtStartUpStayUnchangedByTheAugmentation) {
    DriverFolder folder;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(folder.mDir.mPath.c_str()), 0);
    setenv("VORN_SEED", "10", 1);
    testing::internal::CaptureStdout();
    Network* network = buildNetwork("conf.xml", 0);
    ImageEntry* entries = nullptr;
    int n = 0;
    DetectionSample* samples = readVocSamples(&entries, &n, 8, "circle;square;triangle");
    ASSERT_EQ(n, 8);
    std::vector<std::vector<float>> before;
    for (int i = 0; i < n; ++i) before.emplace_back(samples[i].mBoxes, samples[i].mBoxes + 4 * samples[i].mCount);
    trainDetection(network, entries, samples, n);
    std::string printed = testing::internal::GetCapturedStdout();
    unsetenv("VORN_SEED");
    EXPECT_EQ(chdir(old), 0);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(std::vector<float>(samples[i].mBoxes, samples[i].mBoxes + 4 * samples[i].mCount), before[i]) << i;
    size_t iterations = 0;
    for (size_t at = printed.find("Iteration: ["); at != std::string::npos; at = printed.find("Iteration: [", at + 1))
        ++iterations;
    EXPECT_EQ(iterations, 5u);
    LoaderWaitReport wait = lastLoaderWait();
    EXPECT_EQ(wait.mTakeCount, 5);
    destroyNetwork(network);
    free(entries);
    freeDetectionSamples(samples, n);
}

namespace {

void freeArrays(DetectionSample* r) {
    free(r->mBoxes);
    free(r->mClasses);
}

// The example's eight scenes at 16 x 16, loaded as one batch of 8 by the loader, augmented by each image's
// seed (augment false: as decoded). Returns the batch's floats; records are the epoch copies.
std::vector<float> loadOneBatch(const ImageEntry* entries, const DetectionSample* samples, bool augment,
                                const std::vector<unsigned int>& seeds, std::vector<DetectionSample>* records) {
    const int n = 8, size = 16;
    std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7};
    records->clear();
    for (int i = 0; i < n; ++i) records->push_back(copyDetectionSample(samples[i]));
    BatchLoader loader;
    loader.mMode = LoaderMode::kImages;
    if (augment) loader.mAugment = augmentLoaderShare;
    startLoader(&loader, n, n, entries, 3, size);
    loader.mOrder = order.data();
    loader.mBoxes = records->data();
    loader.mAugmentSeeds = seeds.data();
    beginEpoch(&loader);
    const float* batch = takeBatch(&loader);
    return std::vector<float>(batch, batch + static_cast<size_t>(n) * 3 * size * size);
}

}  // namespace

// One batch holds images of different cases, each the case its own seed draws (the loader's four workers
// share the batch), and loading it again gives the same floats whatever the workers' timing.
TEST(DetectionDriverTest, EveryImageOfABatchGetsTheCaseOfItsOwnSeed) {
    DriverFolder folder;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(folder.mDir.mPath.c_str()), 0);
    ImageEntry* entries = nullptr;
    int n = 0;
    DetectionSample* samples = readVocSamples(&entries, &n, 16, "circle;square;triangle");
    ASSERT_EQ(n, 8);
    std::vector<unsigned int> seeds;
    for (int i = 0; i < n; ++i) seeds.push_back(augmentSeed(7, 1, i));
    std::vector<DetectionSample> plainRecords, records, again;
    const std::vector<float> plain = loadOneBatch(entries, samples, false, seeds, &plainRecords);
    const std::vector<float> batch = loadOneBatch(entries, samples, true, seeds, &records);
    const std::vector<float> repeated = loadOneBatch(entries, samples, true, seeds, &again);
    EXPECT_EQ(chdir(old), 0);

    const size_t perImage = 3 * 16 * 16;
    std::set<int> kinds;  // 0 unchanged, 9 noise, 10 ... 14 the transforms
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const int k = augmentCase(seeds[static_cast<size_t>(i)]);
        const int kind = k < 9 ? 0 : k;
        kinds.insert(kind);
        // The plain image under the expected case (noise drawn from the same seed) is the loaded one.
        std::vector<float> expected(plain.begin() + i * perImage, plain.begin() + (i + 1) * perImage);
        DetectionSample expectedRecord = copyDetectionSample(samples[i]);
        augmentImage(&expectedRecord, expected.data(), 3, 16, seeds[static_cast<size_t>(i)]);
        EXPECT_EQ(std::vector<float>(batch.begin() + i * perImage, batch.begin() + (i + 1) * perImage), expected);
        const DetectionSample& r = records[static_cast<size_t>(i)];
        ASSERT_EQ(r.mCount, expectedRecord.mCount);
        EXPECT_EQ(std::vector<float>(r.mBoxes, r.mBoxes + 4 * r.mCount),
                  std::vector<float>(expectedRecord.mBoxes, expectedRecord.mBoxes + 4 * r.mCount));
        freeArrays(&expectedRecord);
    }
    EXPECT_GE(kinds.size(), 3u);
    EXPECT_EQ(batch, repeated);
    for (std::vector<DetectionSample>* list : {&plainRecords, &records, &again})
        for (DetectionSample& r : *list) freeArrays(&r);
    free(entries);
    freeDetectionSamples(samples, n);
}
