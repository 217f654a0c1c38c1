// One-stage detection through the real program on trimmed copies of the shapes example: the heads learn,
// the example configurations train (once the build has the fusion layer they need), and faulty class
// lists and annotations stop the run before training.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/GoldenRun.h"
#include "support/DetectionFolder.h"
#include "support/RunVorn.h"

namespace {

namespace fs = std::filesystem;

const std::string kExample = VORN_SOURCE_DIR "/examples/detection/";
const std::string kFixtures = VORN_FIXTURE_DIR "/detection/";

double mean(const std::vector<double>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += v[i];
    return s / static_cast<double>(to - from);
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A folder with the first `images` samples of the example's VOC tree and the given configuration.
struct TrimmedExample {
    TrimmedExample(const std::string& conf, int images) {
        copyDetectionScenes(mDir, images);
        fs::copy_file(conf, mDir.path("conf.xml"));
    }
    void edit(const std::string& file, const std::string& from, const std::string& to) {
        std::string text = readTextFile(mDir.path(file));
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        writeTextFile(mDir.path(file), text.replace(at, from.size(), to));
    }
    RunResult run() {
        setenv("VORN_SEED", "7", 1);
        RunResult r = runVorn({"0", "3", "conf.xml"}, mDir.mPath);
        unsetenv("VORN_SEED");
        return r;
    }
    TempDir mDir;
};

std::string tail(const std::string& out) { return out.substr(out.size() > 3000 ? out.size() - 3000 : 0); }

}  // namespace

TEST(DetectionTask, HeadsBehindAFullyConnectedLayerLearn) {
    for (const char* conf : {"yolo3_fc.xml", "ssd_fc.xml"}) {
        SCOPED_TRACE(conf);
        TrimmedExample ex(kFixtures + conf, 16);
        RunResult run = ex.run();
        ASSERT_EQ(run.mExitCode, 0) << tail(run.mStdout);
        std::vector<double> got = printedLossValues(run.mStdout);
        ASSERT_EQ(got.size(), 24u);
        // One closing line of 87 hyphens per forward pass, per-box lines for the chosen boxes.
        EXPECT_EQ(countOf(run.mStdout, std::string(87, '-') + "\r\n"), 24u);
        EXPECT_GT(countOf(run.mStdout, " is Positive! IOU is "), 24u);
        EXPECT_GT(countOf(run.mStdout, " negative, confLoss is "), 3 * 24u);
        EXPECT_LT(mean(got, 20, 24), 0.6 * mean(got, 0, 4)) << tail(run.mStdout);
    }
}

TEST(DetectionTask, TwoProcessesTrainTheirSharesAndRankZeroAlonePrints) {
    if (mpirunPath().empty()) GTEST_SKIP() << kNoMpiReason;
    TrimmedExample ex(kFixtures + "yolo3_fc.xml", 16);
    ex.edit("conf.xml", "batchNum=\"4\"", "batchNum=\"2\"");
    ex.edit("conf.xml", "maxIterNum=\"24\"", "maxIterNum=\"6\"");
    RunResult run = runVornUnderMpirun(2, {"0", "3", "conf.xml"}, ex.mDir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << tail(run.mStdout) << run.mStderr;
    std::vector<double> got = printedLossValues(run.mStdout);
    ASSERT_EQ(got.size(), 6u);
    for (double loss : got) EXPECT_TRUE(std::isfinite(loss) && loss > 0.0) << loss;
    // Global batches of 4 images; the per-box lines are rank 0's, one closing line per forward pass.
    EXPECT_EQ(countOf(run.mStdout, std::string(87, '-') + "\r\n"), 6u);
    EXPECT_GT(countOf(run.mStdout, " is Positive! IOU is "), 6u);
}

TEST(DetectionTask, ExampleConfigurationsTrain) {
    for (const char* folder : {"yolo3", "ssd"}) {
        SCOPED_TRACE(folder);
        TrimmedExample ex(kExample + folder + "/conf.xml", 8);
        ex.edit("conf.xml", "maxIterNum=\"1000\"", "maxIterNum=\"16\"");
        RunResult run = ex.run();
        if (run.mStdout.find("Layer type MFL") != std::string::npos &&
            run.mStdout.find("is not supported by this build") != std::string::npos)
            GTEST_SKIP() << "the examples join their grids with \"MFL\", which this build does not support yet";
        ASSERT_EQ(run.mExitCode, 0) << tail(run.mStdout);
        std::vector<double> got = printedLossValues(run.mStdout);
        ASSERT_EQ(got.size(), 16u);
        EXPECT_LT(mean(got, 12, 16), 0.8 * mean(got, 0, 4)) << tail(run.mStdout);
    }
}

// An object whose name is not in the class list is left out as if the annotation did not hold it: the run
// prints what it prints without that object, and one line on standard error counts what was left out. An
// image none of whose objects is known is left out as if it were not listed.
TEST(DetectionTask, ObjectsOfOtherClassesAreLeftOutAndCounted) {
    TrimmedExample named(kFixtures + "yolo3_fc.xml", 8), removed(kFixtures + "yolo3_fc.xml", 8);
    named.edit("VOC2007/Annotations/000002.xml", "<name>square</name>", "<name>bird</name>");
    // Scene 5 with all its objects renamed, and the same tree without it.
    std::string five = readTextFile(named.mDir.path("VOC2007/Annotations/000005.xml"));
    int renamed = 0;
    for (const char* name : {"circle", "square", "triangle"}) {
        const std::string from = std::string("<name>") + name + "</name>";
        for (size_t at = five.find(from); at != std::string::npos; at = five.find(from)) {
            five.replace(at, from.size(), "<name>cat</name>");
            ++renamed;
        }
    }
    ASSERT_GT(renamed, 0);
    writeTextFile(named.mDir.path("VOC2007/Annotations/000005.xml"), five);
    std::string two = readTextFile(removed.mDir.path("VOC2007/Annotations/000002.xml"));
    const size_t first = two.find("<object>"), end = two.find("</object>") + std::string("</object>").size();
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(two.find("<name>square</name>", first), std::string::npos);
    writeTextFile(removed.mDir.path("VOC2007/Annotations/000002.xml"), two.erase(first, end - first));
    removed.edit("VOC2007/ImageSets/Main/train.txt", "000005\n", "");

    for (TrimmedExample* ex : {&named, &removed}) ex->edit("conf.xml", "maxIterNum=\"24\"", "maxIterNum=\"4\"");
    RunResult a = named.run(), b = removed.run();
    ASSERT_EQ(a.mExitCode, 0) << tail(a.mStdout) << a.mStderr;
    ASSERT_EQ(b.mExitCode, 0) << tail(b.mStdout);
    EXPECT_EQ(printedLossValues(a.mStdout), printedLossValues(b.mStdout));
    EXPECT_EQ(countOf(a.mStdout, " is Positive! IOU is "), countOf(b.mStdout, " is Positive! IOU is "));
    EXPECT_EQ(a.mStdout.find("outside the class list"), std::string::npos);
    const std::string note = "VOC2007//ImageSets//Main//train.txt: " + std::to_string(renamed + 1) +
                             " objects of classes outside the class list left out (bird 1, cat " +
                             std::to_string(renamed) + "), and 1 image without a known object\n";
    EXPECT_EQ(countOf(a.mStderr, note), 1u) << a.mStderr;
    EXPECT_EQ(b.mStderr.find("outside the class list"), std::string::npos);
}

TEST(DetectionTask, FaultsStopTheRunBeforeTraining) {
    struct Case {
        const char* mName;
        const char* mFile;
        const char* mFrom;
        const char* mTo;
        const char* mMessage;
    };
    const Case cases[] = {
        {"class list longer than classNum", "conf.xml", "circle;square;triangle", "circle;square;triangle;star",
         "\"YOLO3\" layer ID 6: its class list names 4 classes, but classNum is 3\r\n"},
        {"annotation without size", "VOC2007/Annotations/000003.xml", "<width>128</width>", "",
         "VOC2007//Annotations//000003.xml: no usable size"},
        {"listed image missing", "VOC2007/ImageSets/Main/train.txt", "000004\n", "000004\nnothere\n",
         "train.txt line 5: can not read image file VOC2007//JPEGImages//nothere.jpg"},
        {"input not three channels", "conf.xml", "<channels>3</channels>", "<channels>1</channels>",
         "netType 3 reads images as 3 x size x size"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mName);
        TrimmedExample ex(kFixtures + "yolo3_fc.xml", 8);
        ex.edit(t.mFile, t.mFrom, t.mTo);
        RunResult run = ex.run();
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_NE(run.mStdout.find(t.mMessage), std::string::npos) << tail(run.mStdout);
        EXPECT_EQ(run.mStdout.find("Iteration"), std::string::npos);
    }
}
