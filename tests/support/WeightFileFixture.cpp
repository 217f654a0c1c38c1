/*
 * Gives each test its own weight file and runs one layer's save and load through it. SetUp must
 * come first, since it sets the name that the helpers use.
 */
#include "support/WeightFileFixture.h"

#include <cstdio>

#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"
#include "support/GoldenRun.h"

void WeightFileFixture::SetUp() {
    ASSERT_FALSE(mDir.mPath.empty()) << "no temporary folder for the weight file";
    mName = mDir.path("weights.dat");
    setWeightFileName(mName.c_str());
}

void WeightFileFixture::TearDown() { setWeightFileName("vornWeight.dat"); }

void WeightFileFixture::saveLayerWeights(VexFatherLayer* layer) {
    // A file left by an earlier save of the same test must not pass for this one.
    std::remove(mName.c_str());
    // The layer's records must be written between begin and commit.
    ASSERT_TRUE(beginWeightSave(1));
    layer->saveWeight(1);
    commitWeightSave(1);
    // rename gives 0 only when the source existed, so this also checks that the commit left a
    // file.
    ASSERT_EQ(std::rename((mName + "_1").c_str(), mName.c_str()), 0);
}

std::string WeightFileFixture::loadLayerWeights(VexFatherLayer* layer) {
    // GoogleTest allows one stdout capture at a time, so callers must not have one open.
    testing::internal::CaptureStdout();
    layer->loadWeight();
    return testing::internal::GetCapturedStdout();
}

void WeightFileFixture::expectRecordHeaders(const std::vector<RecordHeader>& expected) const {
    std::vector<WeightFileRecord> records = readWeightRecords(mName);
    // Fatal, because the loop indexes expected by the number of records read.
    ASSERT_EQ(records.size(), expected.size()) << mName;
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i);
        EXPECT_EQ(records[i].mId, expected[i].mId);
        EXPECT_EQ(records[i].mType, expected[i].mType);
        EXPECT_EQ(records[i].mCount, expected[i].mCount);
    }
}
