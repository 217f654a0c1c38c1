// --resume through the real binary: a run of 2N iterations and a run of N continued to 2N from the state
// file of its save at N print the same loss lines and write the same weight and state files, for every
// task with a bundled example (batch normalisation, loaders and regression included) and detection with its
// augmentation; bad state files stop the run naming the file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/ConfigText.h"
#include "support/DetectionFolder.h"
#include "support/RunVorn.h"

namespace {

const std::string kExamples = VORN_SOURCE_DIR "/examples/";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The iteration lines without their times.
std::vector<std::string> iterationLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.find("] Iteration: [") != std::string::npos) lines.push_back(line.substr(21));
    return lines;
}

struct ResumeCase {
    const char* mExample;
    const char* mNetType;
    int mSaveEvery;
    int mHalf;                    // N: a multiple of mSaveEvery inside an epoch
    const char* mBeside = "";     // an example whose files this one's sample list names (../<name>/...)
};

const ResumeCase kCases[] = {
        {"iris", "5", 4, 20},          // 12 steps an epoch
        {"diabetes", "4", 5, 30},      // 22
        {"digits-images", "1", 6, 24}, // 18, CBA with batch normalisation, images from the loader
        {"segmentation", "2", 7, 14},  // 10, two loaders
        {"segmentation-unet", "2", 3, 12, "segmentation"},  // dropout draws, layer normalisation's momenta
        {"sequence", "5", 10, 20},     // 100, the GRU's gates inside it
};

class ResumeTest : public testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeTest, TwoNIterationsEqualNContinuedToTwoN) {
    const ResumeCase& t = GetParam();
    const int n = t.mHalf;
    TempDir wholeRoot, halvesRoot;
    const std::string wholeDir = wholeRoot.path(t.mExample), halvesDir = halvesRoot.path(t.mExample);
    for (const TempDir* root : {&wholeRoot, &halvesRoot}) {
        copyTree(kExamples + t.mExample, root->path(t.mExample));
        if (*t.mBeside != '\0') copyTree(kExamples + t.mBeside, root->path(t.mBeside));
        setConfigKeys(root->path(t.mExample) + "/conf.xml", {{"maxIterNum", std::to_string(2 * n)},
                                                       {"saveIterNum", std::to_string(t.mSaveEvery)},
                                                       {"minStopError", "0"}});
    }
    const std::string halvesConf = halvesDir + "/conf.xml";
    RunResult a = runVorn({"0", t.mNetType, "conf.xml"}, wholeDir);
    ASSERT_EQ(a.mExitCode, 0) << a.mStdout.substr(0, 2000);
    setConfigKeys(halvesConf, {{"maxIterNum", std::to_string(n)}});
    RunResult first = runVorn({"0", t.mNetType, "conf.xml"}, halvesDir);
    ASSERT_EQ(first.mExitCode, 0) << first.mStdout.substr(0, 2000);
    setConfigKeys(halvesConf, {{"maxIterNum", std::to_string(2 * n)}});
    // The name of the weight file the save at N wrote, from the configuration.
    const std::string weights = configKey(halvesConf, "weightFile");
    ASSERT_FALSE(weights.empty());
    const std::string state = weights + "_" + std::to_string(n) + ".state";
    ASSERT_TRUE(fileExists(halvesDir + "/" + state));
    RunResult rest = runVorn({"0", t.mNetType, "conf.xml", "--resume", state}, halvesDir);
    ASSERT_EQ(rest.mExitCode, 0) << rest.mStdout.substr(0, 2000);

    std::vector<std::string> all = iterationLines(a.mStdout), later = iterationLines(rest.mStdout);
    ASSERT_EQ(all.size(), static_cast<size_t>(2 * n));
    EXPECT_EQ(later, std::vector<std::string>(all.begin() + n, all.end()));
    for (int i = t.mSaveEvery; i <= 2 * n; i += t.mSaveEvery) {
        SCOPED_TRACE(i);
        std::string name = "/" + weights + "_" + std::to_string(i);
        ASSERT_TRUE(fileExists(wholeDir + name));
        EXPECT_EQ(readBinaryFile(wholeDir + name), readBinaryFile(halvesDir + name));
        EXPECT_EQ(readBinaryFile(wholeDir + name + ".state"), readBinaryFile(halvesDir + name + ".state"));
        EXPECT_FALSE(fileExists(halvesDir + name + ".state.part"));
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ResumeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ResumeCase>& info) {
                             return replaceAll(info.param.mExample, "-", "");
                         });

// Detection with its augmentation on: every image draws its case from the run's seed, its epoch and its
// place, so a continued run augments what the whole run did (byte-exact weights and states). Continued from
// the same state file under another seed, only the augmentation differs (the weights and the order come
// from the state): its losses differ, so the augmentation is on and follows the seed.
TEST(ResumeTest, DetectionContinuesItsAugmentationExactly) {
    const int n = 6;  // 4 steps an epoch: the save at 6 lies inside the second epoch
    DetectionFolder whole(8, 2, 2 * n, 3), halves(8, 2, n, 3);
    RunResult a = runVorn({"0", "3", "conf.xml"}, whole.mDir.mPath);
    ASSERT_EQ(a.mExitCode, 0) << a.mStdout.substr(0, 2000);
    RunResult first = runVorn({"0", "3", "conf.xml"}, halves.mDir.mPath);
    ASSERT_EQ(first.mExitCode, 0) << first.mStdout.substr(0, 2000);
    setConfigKeys(halves.mDir.path("conf.xml"), {{"maxIterNum", std::to_string(2 * n)}});
    const std::string state = "w.dat_" + std::to_string(n) + ".state";
    RunResult rest = runVorn({"0", "3", "conf.xml", "--resume", state}, halves.mDir.mPath);
    ASSERT_EQ(rest.mExitCode, 0) << rest.mStdout.substr(0, 2000);
    std::vector<std::string> all = iterationLines(a.mStdout), later = iterationLines(rest.mStdout);
    ASSERT_EQ(all.size(), static_cast<size_t>(2 * n));
    EXPECT_EQ(later, std::vector<std::string>(all.begin() + n, all.end()));
    for (int i = 3; i <= 2 * n; i += 3) {
        SCOPED_TRACE(i);
        const std::string name = "w.dat_" + std::to_string(i);
        EXPECT_EQ(readBinaryFile(whole.mDir.path(name)), readBinaryFile(halves.mDir.path(name)));
        EXPECT_EQ(readBinaryFile(whole.mDir.path(name + ".state")), readBinaryFile(halves.mDir.path(name + ".state")));
    }
    RunResult otherSeed = runVorn({"0", "3", "conf.xml", "--resume", state}, halves.mDir.mPath, "977");
    ASSERT_EQ(otherSeed.mExitCode, 0) << otherSeed.mStdout.substr(0, 2000);
    EXPECT_NE(iterationLines(otherSeed.mStdout), later);
}

struct BadStateCase {
    const char* mName;
    void (*mSpoil)(const TempDir& dir);
    const char* mMessage;
};

const BadStateCase kBadStates[] = {
        {"missing", [](const TempDir& d) { std::remove(d.path("iris.dat_4.state").c_str()); },
         "can not open the state file iris.dat_4.state"},
        {"cut short",
         [](const TempDir& d) {
             std::string bytes = readTextFile(d.path("iris.dat_4.state"));
             writeTextFile(d.path("iris.dat_4.state"), bytes.substr(0, bytes.size() - 9));
         },
         "state file iris.dat_4.state is damaged"},
        {"no state file", [](const TempDir& d) { writeTextFile(d.path("iris.dat_4.state"), "hello\n"); },
         "iris.dat_4.state is no vorn state file"},
        {"other samples",
         [](const TempDir& d) {
             std::string text = readTextFile(d.path("train.txt"));
             writeTextFile(d.path("train.txt"), text.substr(0, text.rfind('\n', text.size() - 2) + 1));
         },
         "state file iris.dat_4.state was saved with 120 samples, the sample file has 119"},
        {"other network",
         [](const TempDir& d) {
             writeTextFile(d.path("conf.xml"), replaceAll(readTextFile(d.path("conf.xml")), "\"FBA\"", "\"FC\""));
         },
         "state file iris.dat_4.state holds 10 layers, the network has 4"},
        {"weights gone", [](const TempDir& d) { std::remove(d.path("iris.dat_4").c_str()); },
         "can not open the weight file iris.dat_4 that the state file iris.dat_4.state names"},
};

TEST(ResumeTest, BadStateFilesStopTheRunNamingTheFile) {
    for (const BadStateCase& t : kBadStates) {
        SCOPED_TRACE(t.mName);
        TempDir dir;
        copyTree(kExamples + "iris", dir.mPath);
        setConfigKeys(dir.path("conf.xml"), {{"maxIterNum", "4"}, {"saveIterNum", "4"}, {"minStopError", "0"}});
        ASSERT_EQ(runVorn({"0", "5", "conf.xml"}, dir.mPath).mExitCode, 0);
        t.mSpoil(dir);
        setConfigKeys(dir.path("conf.xml"), {{"maxIterNum", "8"}});
        RunResult run = runVorn({"0", "5", "conf.xml", "--resume", "iris.dat_4.state"}, dir.mPath);
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_NE(run.mStdout.find(t.mMessage), std::string::npos) << run.mStdout;
        EXPECT_EQ(run.mStdout.find("] Iteration: ["), std::string::npos);
    }
}

}  // namespace
