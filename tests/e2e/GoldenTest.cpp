// The reference runs of the vector tasks: printed losses and every saved weight file against the expected
// ones, and the normaliser files byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunVorn.h"

namespace {

const std::string kGolden = VORN_SOURCE_DIR "/../shared/golden/";

struct Record {
    int32_t mId = 0;
    int32_t mType = 0;
    int64_t mCount = 0;
    std::vector<float> mValues;
};

std::vector<Record> readRecords(const std::string& path) {
    std::vector<unsigned char> bytes = readBinaryFile(path);
    std::vector<Record> records;
    size_t pos = 0;
    while (pos + 16 <= bytes.size()) {
        Record r;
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
    EXPECT_EQ(pos, bytes.size()) << path << ": bytes after the last record";
    return records;
}

// Error of the update: max |got - expected| / max(max |expected - initial|, 1e-3 max |expected|).
double updateError(const Record& got, const Record& expected, const Record* initial) {
    double diff = 0, moved = 0, scale = 0;
    for (size_t i = 0; i < expected.mValues.size(); ++i) {
        double e = expected.mValues[i];
        diff = std::max(diff, std::fabs(got.mValues[i] - e));
        if (initial != nullptr) moved = std::max(moved, std::fabs(e - initial->mValues[i]));
        scale = std::max(scale, std::fabs(e));
    }
    double denominator = std::max(moved, 1e-3 * scale);
    return denominator > 0 ? diff / denominator : diff;
}

void compareWeightFile(const std::string& gotPath, const std::string& expectedPath, const std::string& initialPath,
                       int iteration) {
    SCOPED_TRACE(gotPath);
    std::vector<Record> got = readRecords(gotPath);
    std::vector<Record> expected = readRecords(expectedPath);
    std::map<int, Record> initial;
    for (Record& r : readRecords(initialPath)) initial.emplace(r.mId, std::move(r));
    ASSERT_EQ(got.size(), expected.size());
    const double limit = iteration == 1 ? 2e-4 : 2e-3;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i << " layer ID " << expected[i].mId);
        ASSERT_EQ(got[i].mId, expected[i].mId);
        EXPECT_EQ(got[i].mType, expected[i].mType);
        ASSERT_EQ(got[i].mCount, expected[i].mCount);
        auto init = initial.find(expected[i].mId);
        EXPECT_LT(updateError(got[i], expected[i], init == initial.end() ? nullptr : &init->second), limit);
    }
}

// (iteration, loss) of every "[time] Iteration: [i]: Lost is x\n" line, in order.
std::vector<std::pair<int, double>> printedLosses(const std::string& out) {
    std::vector<std::pair<int, double>> losses;
    const std::string mark = "] Iteration: [";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
        int iteration = 0;
        double loss = 0;
        if (sscanf(out.c_str() + at + mark.size(), "%d]: Lost is %lf", &iteration, &loss) == 2)
            losses.emplace_back(iteration, loss);
    }
    return losses;
}

std::vector<std::pair<int, double>> expectedLosses(const std::string& path) {
    std::vector<std::pair<int, double>> losses;
    std::istringstream in(readTextFile(path));
    int iteration;
    double loss;
    while (in >> iteration >> loss) losses.emplace_back(iteration, loss);
    return losses;
}

struct GoldenCase {
    const char* mFolder;
    const char* mNetType;
    std::vector<const char*> mExactFiles;
};

class GoldenTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, LossesWeightFilesAndNormalisersMatchTheReference) {
    const GoldenCase& t = GetParam();
    const std::string base = kGolden + t.mFolder;
    TempDir dir;
    copyTree(base + "/run", dir.mPath);
    std::filesystem::permissions(dir.mPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    RunResult run = runVorn({"1", t.mNetType, "conf.xml"}, dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout;
    EXPECT_EQ(run.mStdout.find("re Init Weight"), std::string::npos) << run.mStdout;

    std::vector<std::pair<int, double>> want = expectedLosses(base + "/expected/losses.txt");
    std::vector<std::pair<int, double>> got = printedLosses(run.mStdout);
    ASSERT_EQ(got.size(), want.size()) << run.mStdout;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "iteration " << want[i].first);
        EXPECT_EQ(got[i].first, want[i].first);
        double tol = (want[i].first == 1 ? 1e-4 : 1e-3) * std::fabs(want[i].second) + 1.5e-6;
        EXPECT_NEAR(got[i].second, want[i].second, tol);
    }

    // Exactly the expected weight files, each compared record by record.
    std::vector<std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(dir.mPath)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("w.dat_", 0) == 0) saved.push_back(name);
    }
    std::vector<std::string> expectedNames;
    for (const auto& entry : std::filesystem::directory_iterator(base + "/expected")) {
        std::string name = entry.path().filename().string();
        if (name.rfind("w.dat_", 0) == 0) expectedNames.push_back(name);
    }
    std::sort(saved.begin(), saved.end());
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(saved, expectedNames);
    for (const std::string& name : expectedNames) {
        if (!fileExists(dir.path(name))) continue;
        int iteration = std::stoi(name.substr(6));
        compareWeightFile(dir.path(name), base + "/expected/" + name, base + "/run/w.dat", iteration);
    }
    for (const char* name : t.mExactFiles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readTextFile(dir.path(name)), readTextFile(base + "/expected/" + name));
    }
}

INSTANTIATE_TEST_SUITE_P(VectorRuns, GoldenTest,
                         testing::Values(GoldenCase{"v01_fc_softmax_k1", "5", {}},
                                         GoldenCase{"r01_fba_fba_rmse_k3", "4", {"mrNormIn.dat", "mrNormOut.dat"}}),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                             return std::string(info.param.mFolder).substr(0, 3);
                         });

}  // namespace
