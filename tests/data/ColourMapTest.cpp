#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "data/ColourMap.h"

namespace {
struct ColourCase {
    float mRed, mGreen, mBlue;
    int mClass;
};
}  // namespace

TEST(ColourMap, FirstMatchingEntryGivesTheClass) {
    // black, red 128, green, and red 128 again (never reached: the first match wins)
    const ColourEntry table[] = {{0, 0, 0, 0}, {128, 0, 0, 1}, {0, 255, 0, 2}, {128, 0, 0, 3}};
    ReadSegImg seg(table, 4);
    const ColourCase cases[] = {
        {128.f, 0.f, 0.f, 1}, {0.f, 0.f, 0.f, 0}, {0.f, 255.f, 0.f, 2},
        {128.9f, 0.5f, 0.2f, 1},  // each plane truncated to int before the comparison
        {127.f, 0.f, 0.f, 0},     // no entry: class 0
        {0.f, 0.f, 128.f, 0},     // blue 128 is not red 128: planes are blue, green, red
    };
    const int n = sizeof(cases) / sizeof(cases[0]);
    std::vector<float> image(3 * n);
    for (int p = 0; p < n; ++p) {
        image[p] = cases[p].mBlue;
        image[n + p] = cases[p].mGreen;
        image[2 * n + p] = cases[p].mRed;
    }
    float* classes = colourToClassMap(&seg, image.data(), 1, n);
    for (int p = 0; p < n; ++p) EXPECT_EQ(classes[p], (float)cases[p].mClass) << p;
    free(classes);
}

TEST(ColourMap, NoTableGivesClassZero) {
    std::vector<float> image = {128, 0, 0, 1, 2, 3};  // 1 x 2 pixels
    ReadSegImg empty(nullptr, 0);
    for (const ReadSegImg* table : {static_cast<const ReadSegImg*>(nullptr), static_cast<const ReadSegImg*>(&empty)}) {
        float* classes = colourToClassMap(table, image.data(), 1, 2);
        EXPECT_EQ(classes[0], 0.f);
        EXPECT_EQ(classes[1], 0.f);
        free(classes);
    }
}

TEST(ColourMap, TableIsCopied) {
    ColourEntry table[] = {{1, 2, 3, 0}, {4, 5, 6, 1}};
    ReadSegImg seg(table, 2);
    table[1].mRed = 99;
    ASSERT_EQ(seg.mCount, 2);
    EXPECT_EQ(seg.mTable[1].mRed, 4);
    EXPECT_NE(seg.mTable, table);
}
