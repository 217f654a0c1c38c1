#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "data/BatchLoader.h"
#include "data/DetectionSample.h"
#include "support/RunVorn.h"
#include "ImageFixtures.h"

namespace {

const float kScale = 0.00392f;

// count 2 x 2 images; image i is one colour with red 10 + i, so a loaded slot names its sample.
struct SampleFolder {
    SampleFolder(int count, int side = 2) : mEntries(count) {
        for (int i = 0; i < count; ++i) {
            std::string path = mDir.path("s" + std::to_string(i) + ".png");
            writeSolidPng(path, side, side, static_cast<unsigned char>(10 + i), 0, static_cast<unsigned char>(i));
            memset(&mEntries[i], 0, sizeof(ImageEntry));
            strncpy(mEntries[i].mPath, path.c_str(), sizeof(mEntries[i].mPath) - 1);
            mEntries[i].mChannels = 3;
            mEntries[i].mHeight = 2;
            mEntries[i].mWidth = 2;
            mEntries[i].mListLine = i + 1;
        }
    }
    TempDir mDir;
    std::vector<ImageEntry> mEntries;
};

// Sample index held by slot s of a batch of 2 x 2 images (its red plane).
int sampleInSlot(const float* batch, int s) {
    for (int i = 0; i < 64; ++i)
        if (batch[s * 12 + 8] == static_cast<float>(10 + i) * kScale) return i;
    return -1;
}

struct ShareCase {
    int mBatch;
    int mShares[4];
    int mOffsets[4];
};

}  // namespace

TEST(BatchLoader, ShareTable) {
    const ShareCase cases[] = {{1, {1, 0, 0, 0}, {0, 1, 1, 1}},  {2, {1, 1, 0, 0}, {0, 1, 2, 2}},
                               {3, {1, 1, 1, 0}, {0, 1, 2, 3}},  {5, {2, 1, 1, 1}, {0, 2, 3, 4}},
                               {8, {2, 2, 2, 2}, {0, 2, 4, 6}},  {10, {3, 3, 2, 2}, {0, 3, 6, 8}}};
    for (const ShareCase& t : cases) {
        SCOPED_TRACE(t.mBatch);
        int shares[4], offsets[4];
        divideBatch(t.mBatch, 4, shares, offsets);
        for (int w = 0; w < 4; ++w) {
            EXPECT_EQ(shares[w], t.mShares[w]) << w;
            EXPECT_EQ(offsets[w], t.mOffsets[w]) << w;
        }
    }
}

TEST(BatchLoader, BatchesFollowTheOrderInHalvesZeroOneZero) {
    SampleFolder f(12);
    BatchLoader loader;
    loader.mMode = LoaderMode::kImages;
    startLoader(&loader, 12, 4, f.mEntries.data(), 3, 2);
    EXPECT_EQ(loader.mFloatsPerSample, 12);
    EXPECT_EQ(loader.mFloatsPerBatch, 48);
    const std::vector<int> orders[] = {{5, 3, 11, 0, 7, 1, 9, 2, 4, 6, 8, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    for (const std::vector<int>& order : orders) {
        loader.mOrder = order.data();
        beginEpoch(&loader);
        for (int b = 0; b < 3; ++b) {
            SCOPED_TRACE(b);
            float* batch = takeBatch(&loader);
            EXPECT_EQ(batch, loader.mBuffer + (b % 2) * loader.mFloatsPerBatch);  // halves 0, 1, 0
            for (int s = 0; s < 4; ++s) EXPECT_EQ(sampleInSlot(batch, s), order[b * 4 + s]) << s;
            EXPECT_EQ(batch[0], static_cast<float>(order[b * 4]) * kScale);  // blue plane first
        }
    }
    EXPECT_EQ(loader.mTakeCount, 6);
}

TEST(BatchLoader, SharesOfEveryGlobalBatchTogetherAreTheSingleLoadersBatches) {
    // 14 samples, global batches of 6 (two left over): three shares of 2 against one loader of 6.
    SampleFolder f(14);
    const std::vector<int> order = {5, 3, 11, 0, 7, 1, 9, 2, 4, 6, 8, 10, 13, 12};
    // taken[epoch][batch]: share 0's samples, then share 1's, then share 2's; every loader walks two epochs.
    std::vector<int> taken[2][2];
    for (int share = 0; share < 3; ++share) {
        BatchLoader loader;
        loader.mMode = LoaderMode::kImages;
        startLoader(&loader, 12, 2, f.mEntries.data(), 3, 2);
        setLoaderShare(&loader, 2 * share, 6);
        loader.mOrder = order.data();
        for (int epoch = 0; epoch < 2; ++epoch) {
            beginEpoch(&loader);
            for (int b = 0; b < 2; ++b) {
                float* batch = takeBatch(&loader);
                for (int s = 0; s < 2; ++s) taken[epoch][b].push_back(sampleInSlot(batch, s));
            }
            EXPECT_EQ(loader.mPosition, 12 + 2 * share);  // no batch past the last global one was started
        }
    }
    std::vector<int> shared[2];
    for (int epoch = 0; epoch < 2; ++epoch)
        for (const std::vector<int>& b : taken[epoch]) shared[epoch].insert(shared[epoch].end(), b.begin(), b.end());
    BatchLoader single;
    single.mMode = LoaderMode::kImages;
    startLoader(&single, 12, 6, f.mEntries.data(), 3, 2);
    single.mOrder = order.data();
    beginEpoch(&single);
    std::vector<int> whole;
    for (int b = 0; b < 2; ++b) {
        float* batch = takeBatch(&single);
        for (int s = 0; s < 6; ++s) whole.push_back(sampleInSlot(batch, s));
    }
    EXPECT_EQ(whole, std::vector<int>(order.begin(), order.begin() + 12));
    EXPECT_EQ(shared[0], whole);
    EXPECT_EQ(shared[1], whole);
}

TEST(BatchLoader, HandedBatchStaysIntactWhileTheNextOneLoads) {
    SampleFolder f(8);
    BatchLoader loader;
    loader.mMode = LoaderMode::kImages;
    startLoader(&loader, 8, 4, f.mEntries.data(), 3, 2);
    const std::vector<int> order = {7, 6, 5, 4, 3, 2, 1, 0};
    loader.mOrder = order.data();
    beginEpoch(&loader);
    float* first = takeBatch(&loader);
    std::vector<float> kept(first, first + loader.mFloatsPerBatch);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the workers fill the other half meanwhile
    EXPECT_EQ(std::vector<float>(first, first + loader.mFloatsPerBatch), kept);
    float* second = takeBatch(&loader);
    EXPECT_NE(second, first);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(sampleInSlot(second, s), order[4 + s]);
}

TEST(BatchLoader, BatchSizeOneIsLoadedByWorkerZero) {
    SampleFolder f(3);
    BatchLoader loader;
    loader.mMode = LoaderMode::kImages;
    startLoader(&loader, 3, 1, f.mEntries.data(), 3, 2);
    EXPECT_EQ(loader.mShareCount[0], 1);
    for (int w = 1; w < 4; ++w) EXPECT_EQ(loader.mShareCount[w], 0);
    const std::vector<int> order = {2, 0, 1};
    loader.mOrder = order.data();
    beginEpoch(&loader);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(sampleInSlot(takeBatch(&loader), 0), order[b]);
    // Workers without a share never clear their busy flag: they never look at it.
    for (int w = 1; w < 4; ++w) EXPECT_EQ(loader.mJobs[w].mBusy, 1);
}

TEST(BatchLoader, LabelMapLoaderDeliversClassMaps) {
    TempDir dir;
    std::vector<ImageEntry> entries(2);
    const unsigned char colours[2][3] = {{128, 0, 0}, {0, 0, 0}};
    for (int i = 0; i < 2; ++i) {
        std::string path = dir.path("l" + std::to_string(i) + ".png");
        // left column in colour i, right column green (not in the table)
        std::vector<unsigned char> px;
        for (int p = 0; p < 4; ++p) {
            if (p % 2 == 0) px.insert(px.end(), {colours[i][0], colours[i][1], colours[i][2]});
            else px.insert(px.end(), {0, 255, 0});
        }
        writePng(path, 2, 2, 3, px);
        memset(&entries[i], 0, sizeof(ImageEntry));
        strncpy(entries[i].mPath, path.c_str(), sizeof(entries[i].mPath) - 1);
        entries[i].mChannels = 3;
        entries[i].mHeight = entries[i].mWidth = 2;
    }
    const ColourEntry table[] = {{0, 0, 0, 0}, {128, 0, 0, 1}};
    BatchLoader loader;
    loader.mMode = LoaderMode::kLabelMaps;
    loader.mSegImg = new ReadSegImg(table, 2);
    startLoader(&loader, 2, 2, entries.data(), 1, 2);
    EXPECT_EQ(loader.mFloatsPerSample, 4);
    const std::vector<int> order = {0, 1};
    loader.mOrder = order.data();
    beginEpoch(&loader);
    float* maps = takeBatch(&loader);
    const float expected[8] = {1, 0, 1, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(maps[i], expected[i]) << i;
}

TEST(BatchLoader, DestroyedIdleEndsEveryWorker) {
    SampleFolder f(4);
    BatchLoader* loader = new BatchLoader();
    loader->mMode = LoaderMode::kImages;
    startLoader(loader, 4, 4, f.mEntries.data(), 3, 2);
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(loader->mThreads[w].mRunning.load(), 1);
        EXPECT_TRUE(loader->mThreads[w].mHandle.joinable());
    }
    auto start = std::chrono::steady_clock::now();
    delete loader;  // returns only once all four threads are joined
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

namespace {
// Voluntary context switches of every thread of this process but the calling one: each wake-up of a
// sleeping thread counts one.
long otherThreadsWakeUps() {
    long sum = 0;
    const std::string self = std::to_string(gettid());
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* task = readdir(tasks)) {
        std::string tid = task->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) sum += atol(line.c_str() + 24);
    }
    closedir(tasks);
    return sum;
}
}  // namespace

// Idle workers sleep until a job or the stop wakes them: a timed poll would wake each of them every few
// milliseconds, hundreds of times in the pause below.
TEST(BatchLoader, IdleWorkersDoNotWakeUp) {
    SampleFolder f(4);
    BatchLoader loader;
    loader.mMode = LoaderMode::kImages;
    startLoader(&loader, 4, 4, f.mEntries.data(), 3, 2);
    std::vector<int> order = {0, 1, 2, 3};
    loader.mOrder = order.data();
    beginEpoch(&loader);
    takeBatch(&loader);  // the epoch's only batch: afterwards every worker is idle
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    long before = otherThreadsWakeUps();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(otherThreadsWakeUps() - before, 20);
}

TEST(BatchLoader, DestroyedBusyEndsEveryWorker) {
    SampleFolder f(16, 64);  // larger files: the workers are still decoding when the loader goes
    std::vector<int> order(16);
    for (int i = 0; i < 16; ++i) order[i] = i;
    for (int round = 0; round < 3; ++round) {
        BatchLoader* loader = new BatchLoader();
        loader->mMode = LoaderMode::kImages;
        startLoader(loader, 16, 16, f.mEntries.data(), 3, 2);
        loader->mOrder = order.data();
        beginEpoch(loader);
        delete loader;
    }
    SUCCEED();  // reaching here means every destruction joined its workers (a hang fails by time-out)
}

namespace {
// Detection hook for the test below: each record's box array holds the sample it belongs to; the hook
// counts its calls per record in mCount and checks that the image in the slot is that sample and that the
// seed handed with it is its position's (100 + position).
std::atomic<int> gWrongSlots{0};
void countAugmentedShare(float* images, int count, int, DetectionSample* records, const unsigned int* seeds,
                         int first) {
    for (int i = 0; i < count; ++i) {
        DetectionSample& r = records[first + i];
        if (images[i * 12 + 8] != (10.0f + r.mBoxes[0]) * kScale) ++gWrongSlots;
        if (seeds[first + i] != 100u + static_cast<unsigned int>(first + i)) ++gWrongSlots;
        ++r.mCount;
    }
}
}  // namespace

TEST(BatchLoader, DetectionPathAugmentsEverySampleOncePerEpochWithItsImage) {
    SampleFolder f(10);
    BatchLoader loader;
    loader.mMode = LoaderMode::kImages;
    loader.mAugment = countAugmentedShare;
    startLoader(&loader, 8, 4, f.mEntries.data(), 3, 2);
    const std::vector<int> orders[] = {{9, 3, 0, 7, 1, 5, 4, 8, 2, 6}, {6, 2, 8, 4, 5, 1, 7, 0, 3, 9}};
    for (const std::vector<int>& order : orders) {
        std::vector<float> ids(10);
        std::vector<DetectionSample> records(10);
        std::vector<unsigned int> seeds(10);
        for (int j = 0; j < 10; ++j) {
            ids[j] = static_cast<float>(order[j]);
            records[j] = DetectionSample{&ids[j], nullptr, 0};
            seeds[j] = 100u + static_cast<unsigned int>(j);
        }
        loader.mOrder = order.data();
        loader.mBoxes = records.data();
        loader.mAugmentSeeds = seeds.data();
        beginEpoch(&loader);
        for (int b = 0; b < 2; ++b) {
            float* batch = takeBatch(&loader);
            for (int s = 0; s < 4; ++s) EXPECT_EQ(sampleInSlot(batch, s), order[b * 4 + s]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // idle workers must not start another pass
        for (int j = 0; j < 10; ++j) EXPECT_EQ(records[j].mCount, j < 8 ? 1 : 0) << j;
    }
    EXPECT_EQ(gWrongSlots.load(), 0);
}

TEST(BatchLoaderDeathTest, UnreadableImageNamesFileAndLine) {
    SampleFolder f(4);
    writeTextFile(f.mEntries[2].mPath, "no image");
    f.mEntries[2].mListLine = 7;
    std::vector<int> order = {0, 1, 2, 3};
    EXPECT_EXIT(
        {
            dup2(2, 1);
            BatchLoader loader;
            loader.mMode = LoaderMode::kImages;
            startLoader(&loader, 4, 4, f.mEntries.data(), 3, 2);
            loader.mOrder = order.data();
            beginEpoch(&loader);
            takeBatch(&loader);
        },
        ::testing::ExitedWithCode(1), "train.txt line 7: can not read image file .*s2.png");
}
