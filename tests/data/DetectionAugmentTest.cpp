// Detection augmentation: every image operation moves the image and its boxes together; each image draws
// its own case and noise from its seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "backend/Random.h"
#include "data/DetectionAugment.h"

namespace {

const int kSide = 16;
const int kChannels = 3;

// A planar image of zeros with the pixel rectangle [x0, x1) x [y0, y1) set to 1 + channel in every plane.
std::vector<float> imageWithBox(int x0, int y0, int x1, int y1) {
    std::vector<float> image(kChannels * kSide * kSide, 0.0f);
    for (int ch = 0; ch < kChannels; ++ch)
        for (int r = y0; r < y1; ++r)
            for (int c = x0; c < x1; ++c) image[(ch * kSide + r) * kSide + c] = 1.0f + ch;
    return image;
}

// The relative box (centre x, centre y, width, height) of the filled pixels of plane ch.
std::vector<float> filledBox(const std::vector<float>& image, int ch) {
    int x0 = kSide, y0 = kSide, x1 = -1, y1 = -1;
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            if (image[(ch * kSide + r) * kSide + c] != 1.0f + ch) continue;
            x0 = std::min(x0, c);
            y0 = std::min(y0, r);
            x1 = std::max(x1, c + 1);
            y1 = std::max(y1, r + 1);
        }
    const float s = static_cast<float>(kSide);
    return {(x0 + x1) * 0.5f / s, (y0 + y1) * 0.5f / s, (x1 - x0) / s, (y1 - y0) / s};
}

}  // namespace

TEST(DetectionAugment, EveryOperationMovesImageAndBoxesTogether) {
    struct Case {
        int mCase;
        const char* mName;
    };
    const Case cases[] = {{10, "mirror left-right"}, {11, "mirror up-down"}, {12, "rotation by 180"},
                          {13, "anti-diagonal"},     {14, "main diagonal"},   {3, "unchanged"}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mName);
        std::vector<float> image = imageWithBox(2, 5, 7, 14);  // a tall box off every axis
        std::vector<float> boxes = filledBox(image, 0);
        const std::vector<float> before = boxes;
        int classes[1] = {2};
        DetectionSample sample{boxes.data(), classes, 1};
        augmentSample(&sample, image.data(), kChannels, kSide, t.mCase);
        for (int ch = 0; ch < kChannels; ++ch) {
            std::vector<float> found = filledBox(image, ch);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(found[k], boxes[k], 1e-6f) << ch << " " << k;
        }
        if (t.mCase >= 10) {
            EXPECT_NE(boxes, before);
        }
        EXPECT_EQ(classes[0], 2);
        double sum = 0.0;
        for (float v : image) sum += v;
        EXPECT_EQ(sum, 45.0 * (1 + 2 + 3));  // pixels move, none is lost
    }
}

TEST(DetectionAugment, TransformsOfBoxes) {
    float box[4] = {0.25f, 0.5f, 0.5f, 1.0f};
    transformBoxes(box, 1, 1);
    EXPECT_FLOAT_EQ(box[0], 0.75f);
    EXPECT_FLOAT_EQ(box[1], 0.5f);
    EXPECT_FLOAT_EQ(box[2], 0.5f);
    EXPECT_FLOAT_EQ(box[3], 1.0f);
    struct Case {
        int mTransform;
        float mExpected[4];
    };
    // (0.2, 0.3, 0.1, 0.4): centre moves as the table says, width and height swap on the diagonals.
    const Case cases[] = {{1, {0.8f, 0.3f, 0.1f, 0.4f}}, {2, {0.2f, 0.7f, 0.1f, 0.4f}}, {3, {0.8f, 0.7f, 0.1f, 0.4f}},
                          {4, {0.7f, 0.8f, 0.4f, 0.1f}}, {5, {0.3f, 0.2f, 0.4f, 0.1f}}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mTransform);
        float b[8] = {0.2f, 0.3f, 0.1f, 0.4f, 0.2f, 0.3f, 0.1f, 0.4f};
        transformBoxes(b, 2, t.mTransform);
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(b[k], t.mExpected[k % 4], 1e-6f) << k;
        // The mirrors and the diagonals undo themselves.
        transformBoxes(b, 2, t.mTransform);
        const float original[4] = {0.2f, 0.3f, 0.1f, 0.4f};
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(b[k], original[k % 4], 1e-6f) << k;
    }
}

// Every image draws its own case: over many positions each of the 15 cases comes with probability 1/15
// (expected 2000 of 30000, standard deviation about 43), neighbouring positions and epochs differ, and the
// same seed, epoch and position always give the same case.
TEST(DetectionAugment, EachImageDrawsItsOwnCaseWithEqualChances) {
    for (unsigned int runSeed : {0u, 1u, 14u, 1735689600u}) {
        SCOPED_TRACE(runSeed);
        std::vector<int> counts(kAugmentCaseCount, 0);
        for (int position = 0; position < 30000; ++position) {
            const int k = augmentCase(augmentSeed(runSeed, 1, position));
            ASSERT_GE(k, 0);
            ASSERT_LT(k, kAugmentCaseCount);
            ++counts[static_cast<size_t>(k)];
        }
        for (int k = 0; k < kAugmentCaseCount; ++k) {
            EXPECT_GT(counts[static_cast<size_t>(k)], 1800) << k;
            EXPECT_LT(counts[static_cast<size_t>(k)], 2200) << k;
        }
        std::vector<int> firstEpoch, secondEpoch, again;
        for (int position = 0; position < 8; ++position) {
            firstEpoch.push_back(augmentCase(augmentSeed(runSeed, 1, position)));
            secondEpoch.push_back(augmentCase(augmentSeed(runSeed, 2, position)));
            again.push_back(augmentCase(augmentSeed(runSeed, 1, position)));
        }
        EXPECT_EQ(firstEpoch, again);
        EXPECT_NE(firstEpoch, secondEpoch);
        EXPECT_GT(std::set<int>(firstEpoch.begin(), firstEpoch.end()).size(), 2u);
    }
    EXPECT_NE(augmentSeed(1, 1, 0), augmentSeed(2, 1, 0));
}

// The first seed from `from` on whose image gets case k.
unsigned int seedOfCase(int k, unsigned int from = 0) {
    unsigned int seed = from;
    while (augmentCase(seed) != k) ++seed;
    return seed;
}

TEST(DetectionAugment, BatchAugmentsEveryImageByItsOwnSeed) {
    // Image 0 keeps its case (unchanged), image 1 gets the main diagonal.
    const unsigned int seeds[2] = {seedOfCase(4), seedOfCase(14)};
    std::vector<float> images = imageWithBox(1, 2, 4, 9);
    std::vector<float> second = imageWithBox(1, 2, 4, 9);
    images.insert(images.end(), second.begin(), second.end());
    std::vector<float> boxes = filledBox(second, 0);
    boxes.insert(boxes.end(), boxes.begin(), boxes.end());
    int classes[2] = {1, 1};
    DetectionSample samples[2] = {{boxes.data(), classes, 1}, {boxes.data() + 4, classes + 1, 1}};
    augmentDetectionBatch(samples, images.data(), 2, kChannels, kSide, seeds);
    EXPECT_EQ(std::vector<float>(images.begin(), images.begin() + kChannels * kSide * kSide), second);
    EXPECT_NEAR(boxes[4], boxes[1], 1e-6f);  // x and y exchanged
    EXPECT_NEAR(boxes[5], boxes[0], 1e-6f);
    const std::vector<float> moved(images.begin() + kChannels * kSide * kSide, images.end());
    EXPECT_EQ(filledBox(moved, 0), std::vector<float>(boxes.begin() + 4, boxes.end()));
}

// The noise of an image comes from its seed: the same seed gives the same values on any thread, another
// seed other values.
TEST(DetectionAugment, NoiseFollowsTheImageSeedOnAnyThread) {
    const unsigned int noisy = seedOfCase(9), otherNoisy = seedOfCase(9, noisy + 1);
    const std::vector<float> plain(kChannels * kSide * kSide, 0.5f);
    auto noised = [&plain](unsigned int seed) {
        std::vector<float> image = plain;
        DetectionSample none{};
        augmentImage(&none, image.data(), kChannels, kSide, seed);
        return image;
    };
    const std::vector<float> here = noised(noisy);
    EXPECT_NE(here, plain);
    std::vector<float> there;
    std::thread worker([&] {
        vornSrand(12345);  // whatever the thread drew before
        there = noised(noisy);
    });
    worker.join();
    EXPECT_EQ(here, there);
    EXPECT_NE(noised(otherNoisy), here);
}

TEST(DetectionAugment, NoiseStaysInsideZeroToOne) {
    std::vector<float> image(kChannels * kSide * kSide);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i % 3) * 0.5f;  // 0, 0.5, 1
    const std::vector<float> before = image;
    DetectionSample none{};
    vornSrand(99);
    augmentSample(&none, image.data(), kChannels, kSide, 9);
    int changed = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        EXPECT_GE(image[i], 0.0f);
        EXPECT_LE(image[i], 1.0f);
        changed += image[i] != before[i];
    }
    EXPECT_GT(changed, static_cast<int>(image.size()) / 2);
}

TEST(DetectionAugment, GaussRandomHasTheGivenMeanAndDeviation) {
    vornSrand(5);
    const int n = 20000;
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < n; ++i) {
        double v = gaussRandom(2.0f, 0.5f);
        sum += v;
        squares += v * v;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 2.0, 0.02);
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 0.5, 0.02);
    // The first draw follows the formula from the generator's first two numbers.
    vornSrand(5);
    const int r1 = vornRand();
    const int r2 = vornRand();
    const int u = (r1 + r2) % 2 ? r2 : r1;
    const int v = (r1 + r2) % 2 ? r1 : r2;
    const float s = -2.0f * logf((u + 1.0f) / 32768.0f) / logf(2.71828f);
    vornSrand(5);
    EXPECT_FLOAT_EQ(gaussRandom(0.0f, 1.0f), sqrtf(s) * cosf((v + 1.0f) / 32768.0f * 6.28318f));
}
