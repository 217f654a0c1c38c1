// The image classification reference run: CBA - MAXPOOL - CBA - FC - SFMVEC on five 8 x 8 PNG images
// over three iterations; printed losses and every saved weight file against the expected ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunVorn.h"

namespace {

const std::string kRun = VORN_SOURCE_DIR "/../shared/golden/i01_cba_pool_cba_fc_k3";

struct WeightRec {
    int32_t mId = 0;
    int32_t mType = 0;
    int64_t mCount = 0;
    std::vector<float> mValues;
};

std::vector<WeightRec> weightRecords(const std::string& path) {
    std::vector<unsigned char> bytes = readBinaryFile(path);
    std::vector<WeightRec> records;
    size_t pos = 0;
    while (pos + 16 <= bytes.size()) {
        WeightRec r;
        std::memcpy(&r.mId, &bytes[pos], 4);
        std::memcpy(&r.mType, &bytes[pos + 4], 4);
        std::memcpy(&r.mCount, &bytes[pos + 8], 8);
        pos += 16;
        if (r.mCount < 0 || pos + 4 * static_cast<size_t>(r.mCount) > bytes.size()) {
            ADD_FAILURE() << path << ": damaged record of ID " << r.mId;
            return records;
        }
        r.mValues.resize(static_cast<size_t>(r.mCount));
        if (r.mCount > 0) std::memcpy(r.mValues.data(), &bytes[pos], 4 * static_cast<size_t>(r.mCount));
        pos += 4 * static_cast<size_t>(r.mCount);
        records.push_back(std::move(r));
    }
    EXPECT_EQ(pos, bytes.size()) << path;
    return records;
}

}  // namespace

TEST(GoldenImage, CbaPoolCbaFcMatchesTheReference) {
    TempDir dir;
    copyTree(kRun + "/run", dir.mPath);
    std::filesystem::permissions(dir.mPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    RunResult run = runVorn({"1", "1", "conf.xml"}, dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout;
    EXPECT_EQ(run.mStdout.find("re Init Weight"), std::string::npos) << run.mStdout;

    std::istringstream want(readTextFile(kRun + "/expected/losses.txt"));
    std::regex line(R"(\] Iteration: \[(\d+)\]: Lost is ([-0-9.naif]+)\n)");
    auto it = std::sregex_iterator(run.mStdout.begin(), run.mStdout.end(), line);
    int iteration = 0, lossCount = 0;
    double loss = 0;
    while (want >> iteration >> loss) {
        SCOPED_TRACE(iteration);
        ASSERT_NE(it, std::sregex_iterator()) << run.mStdout;
        EXPECT_EQ(std::stoi((*it)[1]), iteration);
        EXPECT_NEAR(std::stod((*it)[2]), loss, (iteration == 1 ? 1e-4 : 1e-3) * std::fabs(loss) + 1.5e-6);
        ++it;
        ++lossCount;
    }
    EXPECT_EQ(it, std::sregex_iterator());  // no extra iterations
    EXPECT_EQ(lossCount, 3);

    std::map<int, WeightRec> initial;
    for (WeightRec& r : weightRecords(kRun + "/run/w.dat")) initial.emplace(r.mId, std::move(r));
    std::vector<std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(dir.mPath)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("w.dat_", 0) == 0) saved.push_back(name);
    }
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"w.dat_1", "w.dat_2", "w.dat_3"}));
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        std::vector<WeightRec> got = weightRecords(dir.path("w.dat_" + std::to_string(k)));
        std::vector<WeightRec> expected = weightRecords(kRun + "/expected/w.dat_" + std::to_string(k));
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].mId);
            ASSERT_EQ(got[i].mId, expected[i].mId);
            EXPECT_EQ(got[i].mType, expected[i].mType);
            ASSERT_EQ(got[i].mCount, expected[i].mCount);
            // Error of the update, not of the value.
            auto init = initial.find(expected[i].mId);
            double diff = 0, moved = 0, scale = 0;
            for (size_t j = 0; j < expected[i].mValues.size(); ++j) {
                double e = expected[i].mValues[j];
                diff = std::max(diff, std::fabs(got[i].mValues[j] - e));
                if (init != initial.end()) moved = std::max(moved, std::fabs(e - init->second.mValues[j]));
                scale = std::max(scale, std::fabs(e));
            }
            double denominator = std::max(moved, 1e-3 * scale);
            EXPECT_LT(denominator > 0 ? diff / denominator : diff, k == 1 ? 2e-4 : 2e-3);
        }
    }
}
