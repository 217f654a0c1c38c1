// The image tasks through the real program: the bundled examples train, and faulty lists, images and
// configurations stop before (or during) training with a message that names the culprit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GoldenRun.h"
#include "support/RunVorn.h"

namespace {

const std::string kExamples = VORN_SOURCE_DIR "/examples/";

double mean(const std::vector<double>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += v[i];
    return s / static_cast<double>(to - from);
}

// A copy of an example folder, with text replacements in its conf.xml and train.txt.
struct ExampleCopy {
    explicit ExampleCopy(const std::string& name) { copyTree(kExamples + name, mDir.mPath); }
    void edit(const std::string& file, const std::string& from, const std::string& to) {
        std::string text = readTextFile(mDir.path(file));
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        writeTextFile(mDir.path(file), text.replace(at, from.size(), to));
    }
    TempDir mDir;
};

}  // namespace

TEST(ImageTasks, DigitClassificationStopsByItsStopError) {
    ExampleCopy ex("digits-images");
    RunResult run = runVorn({"0", "1", "conf.xml"}, ex.mDir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout.substr(run.mStdout.size() > 2000 ? run.mStdout.size() - 2000 : 0);
    std::vector<double> got = printedLossValues(run.mStdout);
    ASSERT_FALSE(got.empty());
    // 300 samples, batchNum 10: 30 steps per epoch. Stopping by the stop error ends on an epoch boundary
    // before maxIterNum (3000); the last epoch's mean is below 0.1. With the test seed the run repeats and
    // stops within 20 epochs, its last epoch below a tenth of the first.
    EXPECT_LT(got.size(), 600u);
    ASSERT_EQ(got.size() % 30, 0u);
    double first = mean(got, 0, 30), last = mean(got, got.size() - 30, got.size());
    EXPECT_LT(last, 0.1);
    EXPECT_GT(first, 0.5);
    EXPECT_LT(last, 0.1 * first);
}

TEST(ImageTasks, SegmentationLossFallsClearly) {
    ExampleCopy ex("segmentation");
    RunResult run = runVorn({"0", "2", "conf.xml"}, ex.mDir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout;
    std::vector<double> got = printedLossValues(run.mStdout);
    ASSERT_EQ(got.size(), 200u);
    double first = mean(got, 0, 10), last = mean(got, 190, 200);
    EXPECT_GT(first, 0.5);
    // Starting weights drawn from the clock mostly end near 0.03 of the first loss, a few on a plateau near
    // 0.2 of it; the test seed starts from weights of the first kind.
    EXPECT_LT(last, 0.06 * first);
}

namespace {
struct FaultCase {
    const char* mName;
    const char* mExample;
    const char* mNetType;
    const char* mFile;   // file to edit ("" for none)
    const char* mFrom;
    const char* mTo;
    const char* mWrite;  // file overwritten with junk ("" for none)
    const char* mMessage;
    bool mTrains;        // the message comes during training, after some iterations
};
}  // namespace

TEST(ImageTasks, FaultsStopTheRunNamingTheCulprit) {
    const FaultCase cases[] = {
        {"missing image", "digits-images", "1", "train.txt", "img/d005.png 6", "img/nothere.png 6", "",
         "train.txt line 6: can not open image file img/nothere.png\r\n", false},
        {"label without field", "digits-images", "1", "train.txt", "img/d003.png 4", "img/d003.png", "",
         "train.txt line 4 has no class label\r\n", false},
        {"label above classes", "digits-images", "1", "train.txt", "img/d002.png 3", "img/d002.png 11", "",
         "train.txt line 3: class label 11 outside 1 ... 10\r\n", false},
        {"label zero", "digits-images", "1", "train.txt", "img/d002.png 3", "img/d002.png 0", "",
         "train.txt line 3: class label 0 outside 1 ... 10\r\n", false},
        {"undecodable image", "digits-images", "1", "", "", "", "img/d007.png",
         "train.txt line 8: can not read image file img/d007.png", true},
        {"undecodable label image", "segmentation", "2", "", "", "", "label/s05.png",
         "train.txt line 6: can not read image file label/s05.png", true},
        {"label image missing", "segmentation", "2", "train.txt", "img/s01.png label/s01.png", "img/s01.png", "",
         "train.txt line 2 has no field 2\r\n", false},
        {"too few classes", "segmentation", "2", "conf.xml", "<kerNum>3</kerNum>", "<kerNum>2</kerNum>", "",
         "The colour list has 3 colours (classes 0 ... 2) but the network has 2 classes\r\n", false},
        {"input not three channels", "segmentation", "2", "conf.xml", "<channels>3</channels>",
         "<channels>1</channels>", "", "netType 2 reads images as 3 x size x size", false},
    };
    for (const FaultCase& t : cases) {
        SCOPED_TRACE(t.mName);
        ExampleCopy ex(t.mExample);
        if (*t.mFile) ex.edit(t.mFile, t.mFrom, t.mTo);
        if (*t.mWrite) writeTextFile(ex.mDir.path(t.mWrite), "this is no image");
        RunResult run = runVorn({"0", t.mNetType, "conf.xml"}, ex.mDir.mPath);
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_NE(run.mStdout.find(t.mMessage), std::string::npos) << run.mStdout.substr(0, 3000);
        if (!t.mTrains) {
            EXPECT_EQ(run.mStdout.find("Iteration"), std::string::npos);
        }
    }
}

TEST(ImageTasks, OverlongPathIsRejectedNamingTheLine) {
    ExampleCopy ex("segmentation");
    std::string longPath = "img/" + std::string(260, 'q') + ".png";
    ex.edit("train.txt", "img/s02.png label/s02.png", longPath + " label/s02.png");
    RunResult run = runVorn({"0", "2", "conf.xml"}, ex.mDir.mPath);
    EXPECT_EQ(run.mExitCode, 1);
    EXPECT_NE(run.mStdout.find("train.txt line 3: path longer than 255 characters\r\n"), std::string::npos)
        << run.mStdout;
}
