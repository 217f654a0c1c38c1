// Min/max scaling of the regression samples and the text format of its statistics files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/DataNormilize.h"
#include "support/RunVorn.h"

namespace {

// The rows are rewritten in place as (value - min) / (max - min) per column. In column 0 the range
// is 6 - 2 = 4, so 4 becomes (4 - 2) / 4 = 0.5. A range below 1e-5 would make the quotient
// meaningless, so such a column becomes 1 throughout.
TEST(DataNormilizeTest, ScalesEveryColumnByItsRangeAndAConstantColumnToOne) {
    // Columns: 2, 4, 6 | all 7 | -1, 3, 1 | 0.5, 0.5, 0.500001 (range below 1e-5)
    std::vector<float> rows = {2, 7, -1, 0.5f, 4, 7, 3, 0.5f, 6, 7, 1, 0.500001f};
    DataNormilize norm;
    norm.fitAndNormalize(rows.data(), 3, 4);
    EXPECT_EQ(norm.mMethod, 1);
    EXPECT_EQ(norm.mDim, 4);
    EXPECT_EQ(std::vector<float>(norm.mMax, norm.mMax + 4), (std::vector<float>{6, 7, 3, 0.500001f}));
    EXPECT_EQ(std::vector<float>(norm.mMin, norm.mMin + 4), (std::vector<float>{2, 7, -1, 0.5f}));
    EXPECT_EQ(rows, (std::vector<float>{0, 1, 0, 1, 0.5f, 1, 1, 1, 1, 1, 0.5f, 1}));

    // The stored statistics apply to further rows.
    std::vector<float> more = {8, 0, -3, 9};
    // Values outside the fitted range are not clamped: 8 gives (8 - 2) / 4 = 1.5 and -3 gives (-3
    // + 1) / 4 = -0.5. A constant column yields 1 whatever the new value.
    norm.normalizeRows(more.data(), 1);
    EXPECT_EQ(more, (std::vector<float>{1.5f, 1, -0.5f, 1}));
}

TEST(DataNormilizeTest, StatisticsFileHoldsMethodDimAndMaxMinPerColumn) {
    TempDir dir;
    std::vector<float> rows = {2, 7, 4, 7, 6.25f, 7};
    DataNormilize norm;
    norm.fitAndNormalize(rows.data(), 3, 2);
    std::string path = dir.path("mrNormIn.dat");
    // The longer old content would leave a tail behind if saving did not truncate the file.
    writeTextFile(path, "an older file that is longer than the new one\n\n\n\n");
    norm.saveStats(path.c_str());
    EXPECT_EQ(readTextFile(path), "1 2\n6.250000 2.000000\n7.000000 7.000000\n");
}

}  // namespace
