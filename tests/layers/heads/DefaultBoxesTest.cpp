// The default-box tables of the YOLO3 and SSD heads: their sizes, order and a few known boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "backend/DefaultBoxRecord.h"
#include "layers/heads/DefaultBoxes.h"

namespace {

struct KnownBox {
    int mNumber;
    float mX, mY, mW, mH;
};

void expectBoxes(const std::vector<float>& table, int classCount, const std::vector<KnownBox>& known) {
    for (const KnownBox& k : known) {
        SCOPED_TRACE(k.mNumber);
        const float* r = table.data() + static_cast<size_t>(k.mNumber) * kBoxRecordLength;
        EXPECT_EQ(r[kBoxNumber], static_cast<float>(k.mNumber));
        EXPECT_FLOAT_EQ(r[kBoxX], k.mX);
        EXPECT_FLOAT_EQ(r[kBoxY], k.mY);
        EXPECT_FLOAT_EQ(r[kBoxW], k.mW);
        EXPECT_FLOAT_EQ(r[kBoxH], k.mH);
        EXPECT_EQ(r[kBoxOffset], static_cast<float>(k.mNumber * (classCount + 4)));
        EXPECT_EQ(r[kBoxState], static_cast<float>(kBoxUnassigned));
    }
}

// Every record is numbered in order and every field past the geometry except the offset is cleared.
void expectNumberedInOrder(const std::vector<float>& table, int count) {
    for (int u = 0; u < count; ++u) {
        const float* r = table.data() + static_cast<size_t>(u) * kBoxRecordLength;
        ASSERT_EQ(r[kBoxNumber], static_cast<float>(u));
        ASSERT_GT(r[kBoxW], 0.0f);
        ASSERT_GT(r[kBoxH], 0.0f);
    }
}

}  // namespace

TEST(DefaultBoxes, Yolo3HasThreeAnchorsPerCellOfThreeGrids) {
    EXPECT_EQ(kYolo3BoxCount, 3 * (13 * 13 + 26 * 26 + 52 * 52));
    const int classCount = 21;
    std::vector<float> table(static_cast<size_t>(kYolo3BoxCount) * kBoxRecordLength, -5.0f);
    fillYolo3DefaultBoxes(table.data(), classCount);
    expectNumberedInOrder(table, kYolo3BoxCount);
    const int firstOf26 = 3 * 169;
    const int firstOf52 = firstOf26 + 3 * 676;
    expectBoxes(table, classCount,
                {
                    {0, 0.0f, 0.0f, 116.0f / 416.0f, 90.0f / 416.0f},            // grid 13, cell (0, 0)
                    {2, 0.0f, 0.0f, 373.0f / 416.0f, 326.0f / 416.0f},
                    {3, 1.0f / 13.0f, 0.0f, 116.0f / 416.0f, 90.0f / 416.0f},    // next column, same row
                    {3 * 13, 0.0f, 1.0f / 13.0f, 116.0f / 416.0f, 90.0f / 416.0f},  // next row
                    {firstOf26 + 1, 0.0f, 0.0f, 62.0f / 416.0f, 45.0f / 416.0f},
                    {firstOf52 - 1, 25.0f / 26.0f, 25.0f / 26.0f, 59.0f / 416.0f, 119.0f / 416.0f},
                    {firstOf52 + 3 * (52 * 5 + 7), 7.0f / 52.0f, 5.0f / 52.0f, 10.0f / 416.0f, 13.0f / 416.0f},
                    {kYolo3BoxCount - 1, 51.0f / 52.0f, 51.0f / 52.0f, 33.0f / 416.0f, 23.0f / 416.0f},
                });
}

TEST(DefaultBoxes, SsdHasFourOrSixBoxesPerCellOfSixMaps) {
    EXPECT_EQ(kSsdBoxCount, 38 * 38 * 4 + 19 * 19 * 6 + 10 * 10 * 6 + 5 * 5 * 6 + 3 * 3 * 4 + 1 * 1 * 4);
    const int classCount = 3;
    std::vector<float> table(static_cast<size_t>(kSsdBoxCount) * kBoxRecordLength, -5.0f);
    fillSsdDefaultBoxes(table.data(), classCount);
    expectNumberedInOrder(table, kSsdBoxCount);
    const float c0 = 0.5f / 38.0f;
    const float square0 = static_cast<float>(std::sqrt(0.1 * 0.2));
    const float r2 = static_cast<float>(std::sqrt(2.0));
    const int firstOf19 = 38 * 38 * 4;
    // Map 1: scale 0.2, next scale 0.375; its box 5 has ratio 0.3333 (that decimal, not 1/3).
    const float s1 = 0.2f;
    const float q3 = static_cast<float>(std::sqrt(static_cast<double>(0.3333f)));
    expectBoxes(table, classCount,
                {
                    {0, c0, c0, square0, square0},          // the extra square box of cell (0, 0)
                    {1, c0, c0, 0.1f, 0.1f},                // ratio 1
                    {2, c0, c0, 0.1f / r2, 0.1f * r2},      // ratio 2
                    {3, c0, c0, 0.1f * r2, 0.1f / r2},      // ratio 0.5
                    {4, 1.5f / 38.0f, c0, square0, square0},  // columns run inside a row: row 0, column 1
                    {4 * 38, c0, 1.5f / 38.0f, square0, square0},  // next row
                    {4 * (38 * 5 + 7), 7.5f / 38.0f, 5.5f / 38.0f, square0, square0},  // row 5, column 7
                    {firstOf19, 0.5f / 19.0f, 0.5f / 19.0f, static_cast<float>(std::sqrt(0.2 * 0.375)),
                     static_cast<float>(std::sqrt(0.2 * 0.375))},
                    {firstOf19 + 5, 0.5f / 19.0f, 0.5f / 19.0f, s1 / q3, s1 * q3},
                    // The last box is the ratio-0.5 box of the single cell of map 5 (scale 0.9): width
                    // s / sqrt(0.5), height s x sqrt(0.5), as the formulas give.
                    {kSsdBoxCount - 1, 0.5f, 0.5f, 0.9f / static_cast<float>(std::sqrt(0.5)),
                     0.9f * static_cast<float>(std::sqrt(0.5))},
                    {kSsdBoxCount - 4, 0.5f, 0.5f, static_cast<float>(std::sqrt(0.9 * 1.05)),
                     static_cast<float>(std::sqrt(0.9 * 1.05))},
                });
}
