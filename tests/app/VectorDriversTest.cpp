// Batches of the vector drivers: rows gathered in the epoch's order.
#include <gtest/gtest.h>

#include <vector>

#include "app/VectorDrivers.h"

namespace {

TEST(VectorDriversTest, GatherTakesRowOrderPosPlusKIntoRowK) {
    // Five samples of three inputs and two targets; sample s holds 10 s + column.
    std::vector<float> inputs, targets;
    for (int s = 0; s < 5; ++s) {
        for (int c = 0; c < 3; ++c) inputs.push_back(10.f * s + c);
        for (int c = 0; c < 2; ++c) targets.push_back(100.f + 10.f * s + c);
    }
    const int order[] = {4, 2, 0, 3, 1};
    std::vector<float> in(6), out(4);
    gatherRows(in.data(), inputs.data(), order, 2, 2, 3);
    gatherRows(out.data(), targets.data(), order, 2, 2, 2);
    EXPECT_EQ(in, (std::vector<float>{0, 1, 2, 30, 31, 32}));
    EXPECT_EQ(out, (std::vector<float>{100, 101, 130, 131}));
}

}  // namespace
