#pragma once
// Fixture for tests that save or load weight files: the weight file name points into a folder of the test's
// own, so tests of one run (or of runs side by side) never read each other's records, and the name the
// program starts with is back when the test ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/RunVorn.h"

class VexFatherLayer;

// What a record says about itself; the values that follow are left to each test.
struct RecordHeader {
    int32_t mId;
    int32_t mType;
    int64_t mCount;
};

class WeightFileFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Saves the layer's records in a save session of iteration 1 and moves the file to mName, where
    // loadWeight reads. Fatal failures stop only this call: wrap it in ASSERT_NO_FATAL_FAILURE.
    void saveLayerWeights(VexFatherLayer* layer);
    // loadWeight of the layer from mName; returns what it printed (a re-initialisation line, or nothing).
    std::string loadLayerWeights(VexFatherLayer* layer);
    // The file mName holds exactly these records, in this order, and nothing after them.
    void expectRecordHeaders(const std::vector<RecordHeader>& expected) const;

    TempDir mDir;       // removed with everything a test saved into it (mName_1, .part files, ...)
    std::string mName;  // the weight file name while the test runs
};
