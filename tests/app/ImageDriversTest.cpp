// The segmentation driver's hand-over of label maps at the head's size.
#include "app/ImageDrivers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/GradCheck.h"

namespace {

TEST(ImageDriversTest, LabelMapsAreBroughtToTheHeadSize) {
    // Two 2 x 2 maps; resized to 4 x 4 with the image resize (x = 0, 0.5, 1, 1.5).
    const std::vector<float> maps = {0, 2, 0, 2, 1, 1, 1, 1};
    float* resized = nullptr;
    const float* got = labelMapsAtHeadSize(maps.data(), 2, 2, 4, 4, &resized);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(got, resized);
    const float row0[4] = {0, 1, 2, 2};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(got[y * 4 + x], row0[x]);
            EXPECT_EQ(got[16 + y * 4 + x], 1.f);
        }
    free(resized);

    // Maps of the head's size are handed over as they are.
    std::vector<float> same = randomVector(32, 3u, 0.f, 2.9f);
    EXPECT_EQ(labelMapsAtHeadSize(same.data(), 2, 4, 4, 4, &resized), same.data());
    EXPECT_EQ(resized, nullptr);
}

}  // namespace
