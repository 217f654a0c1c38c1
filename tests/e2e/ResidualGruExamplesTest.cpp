// The residual-network and GRU examples through the real binary with a fixed seed: the Fashion-MNIST images
// ("RESN" and "BTNK2" stages, a trimmed list and few iterations) and the marked-pair sequences ("GRU").
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "support/GoldenRun.h"
#include "support/RunVorn.h"

namespace {

const std::string kExamples = VORN_SOURCE_DIR "/examples/";

double meanOf(const std::vector<double>& v, size_t from, size_t to) {
    return std::accumulate(v.begin() + from, v.begin() + to, 0.0) / static_cast<double>(to - from);
}

// Sets an environment variable for the programs a test starts, and removes it again.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : mName(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(mName); }
    const char* mName;
};

std::string firstLines(const std::string& text, int count) {
    std::istringstream in(text);
    std::string line, out;
    for (int i = 0; i < count && std::getline(in, line); ++i) out += line + "\n";
    return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

// 400 of the 3000 images (every class is among them), 80 iterations of 20: the loss falls to well under half.
// One thread: on a busy machine, threads that wait for each other make such small steps many times slower.
TEST(ResidualGruExamples, FashionResidualNetworkLossFallsClearly) {
    ScopedEnv seed("VORN_SEED", "11");
    ScopedEnv oneThread("OMP_NUM_THREADS", "1");
    TempDir dir;
    const std::string example = kExamples + "fashion/";
    ASSERT_EQ(symlink((example + "img").c_str(), dir.path("img").c_str()), 0);
    writeTextFile(dir.path("train.txt"), firstLines(readTextFile(example + "train.txt"), 400));
    writeTextFile(dir.path("conf.xml"),
                  replaced(readTextFile(example + "conf.xml"), "maxIterNum=\"600\"", "maxIterNum=\"80\""));
    RunResult run = runVorn({"0", "1", "conf.xml"}, dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout.substr(0, 2000);
    std::vector<double> losses = printedLossValues(run.mStdout);
    ASSERT_EQ(losses.size(), 80u);
    double first = meanOf(losses, 0, 10), last = meanOf(losses, 60, 80);
    EXPECT_GT(first, 1.5);
    EXPECT_LT(last, 0.5 * first);
}

// The GRU carries the first mark's reading to the second: the run stops by its stop error (0.1), far below
// the ln 2 = 0.693 of a constant guess, on an epoch boundary (2000 samples, batchNum 20).
TEST(ResidualGruExamples, SequenceGruBeatsAConstantGuess) {
    ScopedEnv seed("VORN_SEED", "5");
    TempDir dir;
    copyTree(kExamples + "sequence", dir.mPath);
    RunResult run = runVorn({"0", "5", "conf.xml"}, dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout.substr(0, 2000);
    std::vector<double> losses = printedLossValues(run.mStdout);
    ASSERT_GE(losses.size(), 200u);
    EXPECT_LT(losses.size(), 3000u);
    EXPECT_EQ(losses.size() % 100, 0u);
    EXPECT_GT(meanOf(losses, 0, 100), 0.6);
    EXPECT_LT(meanOf(losses, losses.size() - 100, losses.size()), 0.1 + 1e-5);
}
