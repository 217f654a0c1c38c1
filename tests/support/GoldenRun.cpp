/*
 * Runs the vorn program on a copy of a stored run folder and checks what it prints and saves.
 * checkGoldenRun hands over to runAndCompare, which compares the losses first, then the set of
 * weight file names, then each weight file record by record, and last the files that must match
 * exactly. The weight and loss readers are also usable on their own. Weight errors are measured
 * relative to how far training moved the weights, not to the weights themselves.
 */
#include "support/GoldenRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "support/RunVorn.h"

// A record is a 16-byte header (ID at 0, type at 4, count at 8) followed by its floats, all in the
// machine's own byte order; 3 values make 28 bytes. The fields are copied with memcpy because they
// need not be aligned in the byte buffer.
std::vector<WeightFileRecord> readWeightRecords(const std::string& path) {
    std::vector<unsigned char> bytes = readBinaryFile(path);
    std::vector<WeightFileRecord> records;
    size_t pos = 0;
    while (pos + 16 <= bytes.size()) {
        WeightFileRecord r;
        std::memcpy(&r.mId, &bytes[pos], 4);
        std::memcpy(&r.mType, &bytes[pos + 4], 4);
        std::memcpy(&r.mCount, &bytes[pos + 8], 8);
        pos += 16;
        // The count is checked before it sizes the vector. On damage the records read so far are
        // still returned, since the start of the next one is unknown.
        if (r.mCount < 0 || pos + 4 * static_cast<size_t>(r.mCount) > bytes.size()) {
            ADD_FAILURE() << path << ": damaged record of ID " << r.mId;
            return records;
        }
        r.mValues.resize(static_cast<size_t>(r.mCount));
        // A last record without values leaves pos at the end of the buffer, where bytes[pos] would
        // be out of range.
        if (r.mCount > 0) std::memcpy(r.mValues.data(), &bytes[pos], 4 * static_cast<size_t>(r.mCount));
        pos += 4 * static_cast<size_t>(r.mCount);
        records.push_back(std::move(r));
    }
    // Fewer than 16 bytes left cannot hold a header, so they end the loop and show up here.
    EXPECT_EQ(pos, bytes.size()) << path << ": bytes after the last record";
    return records;
}

std::vector<std::pair<int, double>> printedLosses(const std::string& out) {
    std::vector<std::pair<int, double>> losses;
    const std::string mark = "] Iteration: [";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
        int iteration = 0;
        double loss = 0;
        // Both numbers must parse; a line with the mark but another text after it is passed over.
        if (sscanf(out.c_str() + at + mark.size(), "%d]: Lost is %lf", &iteration, &loss) == 2)
            losses.emplace_back(iteration, loss);
    }
    return losses;
}

std::vector<double> printedLossValues(const std::string& out) {
    std::vector<double> values;
    for (const auto& line : printedLosses(out)) values.push_back(line.second);
    return values;
}

namespace {

std::vector<std::pair<int, double>> expectedLosses(const std::string& path) {
    std::vector<std::pair<int, double>> losses;
    std::istringstream in(readTextFile(path));
    int iteration;
    double loss;
    while (in >> iteration >> loss) losses.emplace_back(iteration, loss);
    return losses;
}

// Error of the update: max |got - expected| / max(max |expected - initial|, 1e-3 max |expected|).
double updateError(const WeightFileRecord& got, const WeightFileRecord& expected,
                   const WeightFileRecord* initial) {
    double diff = 0, moved = 0, scale = 0;
    for (size_t i = 0; i < expected.mValues.size(); ++i) {
        double e = expected.mValues[i];
        diff = std::max(diff, std::fabs(got.mValues[i] - e));
        // Without an initial record moved stays 0, and the floor from scale takes over.
        if (initial != nullptr) moved = std::max(moved, std::fabs(e - initial->mValues[i]));
        scale = std::max(scale, std::fabs(e));
    }
    // With an expected weight of 1.0 that started at 0.9, a deviation of 1e-5 counts as 1e-4. The
    // floor of a thousandth of the largest weight stops a record that hardly moved from turning
    // rounding into a large error.
    double denominator = std::max(moved, 1e-3 * scale);
    // The denominator is zero only when every expected value is zero or there are none; the plain
    // difference is used then.
    return denominator > 0 ? diff / denominator : diff;
}

void compareWeightFile(const std::string& gotPath, const std::string& expectedPath, const std::string& initialPath,
                       int iteration) {
    SCOPED_TRACE(gotPath);
    std::vector<WeightFileRecord> got = readWeightRecords(gotPath);
    std::vector<WeightFileRecord> expected = readWeightRecords(expectedPath);
    std::map<int, WeightFileRecord> initial;
    // Initial records are looked up by ID, so their order in the file does not matter; for a
    // repeated ID the first one stays.
    for (WeightFileRecord& r : readWeightRecords(initialPath)) initial.emplace(r.mId, std::move(r));
    ASSERT_EQ(got.size(), expected.size());
    const double limit = iteration == 1 ? 2e-4 : 2e-3;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i << " layer ID " << expected[i].mId);
        ASSERT_EQ(got[i].mId, expected[i].mId);
        EXPECT_EQ(got[i].mType, expected[i].mType);
        // updateError indexes got by the positions of expected, so unequal counts must stop here.
        ASSERT_EQ(got[i].mCount, expected[i].mCount);
        auto init = initial.find(expected[i].mId);
        EXPECT_LT(updateError(got[i], expected[i], init == initial.end() ? nullptr : &init->second), limit);
    }
}

void compareLosses(const std::string& out, const std::string& expectedPath, GoldenOutcome& outcome) {
    std::vector<std::pair<int, double>> want = expectedLosses(expectedPath);
    std::vector<std::pair<int, double>> got = printedLosses(out);
    // Stored before the ASSERT so that the caller gets the count even when it is wrong.
    outcome.mLossCount = got.size();
    ASSERT_EQ(got.size(), want.size()) << out;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "iteration " << want[i].first);
        EXPECT_EQ(got[i].first, want[i].first);
        // A loss of 2.5 at iteration 1 may be off by 0.00025 + 0.0000015; the fixed part leaves
        // room when the expected loss is near zero.
        double tol = (want[i].first == 1 ? 1e-4 : 1e-3) * std::fabs(want[i].second) + 1.5e-6;
        EXPECT_NEAR(got[i].second, want[i].second, tol);
    }
}

// Sorted names of the "w.dat_<k>" files in a folder.
// The weight files of a folder; the run state files saved beside them ("w.dat_<k>.state") are not weight files.
std::vector<std::string> weightFileNames(const std::string& folder) {
    std::vector<std::string> names;
    const std::string stateSuffix = ".state";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        bool state = name.size() > stateSuffix.size() &&
                     name.compare(name.size() - stateSuffix.size(), stateSuffix.size(), stateSuffix) == 0;
        // rfind from position 0 can match only at the start, which makes it a prefix test.
        if (name.rfind("w.dat_", 0) == 0 && !state) names.push_back(name);
    }
    // The order is by text, so w.dat_10 comes before w.dat_5. Sorting is needed because directory
    // iteration has no set order and the two lists are compared as wholes.
    std::sort(names.begin(), names.end());
    return names;
}

void runAndCompare(const std::string& base, const std::string& netType, const std::vector<std::string>& exactFiles,
                   GoldenOutcome& outcome) {
    TempDir dir;
    copyTree(base + "/run", dir.mPath);
    // The run creates its files in this folder, so the owner needs write access to it whatever
    // mode it has after the copy.
    std::filesystem::permissions(dir.mPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    RunResult run = runVorn({"1", netType, "conf.xml"}, dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout;
    EXPECT_EQ(run.mStdout.find("re Init Weight"), std::string::npos) << run.mStdout;
    // A failed ASSERT inside returns only from compareLosses, so the weight files are still
    // compared.
    compareLosses(run.mStdout, base + "/expected/losses.txt", outcome);

    outcome.mSavedWeightFiles = weightFileNames(dir.mPath);
    std::vector<std::string> expectedNames = weightFileNames(base + "/expected");
    EXPECT_EQ(outcome.mSavedWeightFiles, expectedNames);
    for (const std::string& name : expectedNames) {
        // A file the run did not save has already failed the name comparison above.
        if (!fileExists(dir.path(name))) continue;
        EXPECT_TRUE(fileExists(dir.path(name + ".state"))) << "every save writes its run state beside the weights";
        // Six characters are the length of "w.dat_", so w.dat_10 gives iteration 10.
        int iteration = std::stoi(name.substr(6));
        compareWeightFile(dir.path(name), base + "/expected/" + name, base + "/run/w.dat", iteration);
    }
    for (const std::string& name : exactFiles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readTextFile(dir.path(name)), readTextFile(base + "/expected/" + name));
    }
}

}  // namespace

// gtest's ASSERT macros need a void function, so the work is done in runAndCompare and the outcome
// is filled through a reference.
GoldenOutcome checkGoldenRun(const std::string& base, const std::string& netType,
                             const std::vector<std::string>& exactFiles) {
    GoldenOutcome outcome;
    runAndCompare(base, netType, exactFiles, outcome);
    return outcome;
}
