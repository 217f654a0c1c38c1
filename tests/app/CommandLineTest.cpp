// The command line of the real binary: argument count, the banner and the netType dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RunVorn.h"

namespace {

const std::string kFixtures = VORN_FIXTURE_DIR "/config";
const std::string kFrame = "# -------------------------------------------------------------------------------#\r\n";

// Every line of the banner but the third, whose wording is free; the program name is "vorn" here.
std::string expectedBanner(const std::string& line3) {
    return kFrame +
           "#                         vorn-1.1 (2024-08-01)                                  #\r\n" + line3 +
           "# ifLoadWeight is 1 for load Pre-training weight train. 0 is new train.          #\r\n"
           "# netType is 1 for Image classify.                                               #\r\n"
           "# netType is 2 for Image Semantic segmentation.                                  #\r\n"
           "# netType is 3 for Image OneStage object detection.                              #\r\n"
           "# netType is 4 for vector Multiple regression.                                   #\r\n"
           "# netType is 5 for vector classify.                                              #\r\n" +
           kFrame + "vorn ifLoadWeight netType confFile\r\n";
}

// The third line of what was printed (each line ends in "\r\n").
std::string thirdLine(const std::string& text) {
    size_t start = 0;
    for (int i = 0; i < 2; ++i) start = text.find("\r\n", start) + 2;
    size_t end = text.find("\r\n", start);
    return end == std::string::npos ? "" : text.substr(start, end + 2 - start);
}

RunResult runAsVorn(const std::vector<std::string>& args) { return runProgram(VORN_BINARY, args, kFixtures, "vorn"); }

TEST(CommandLine, BannerLineThreeIsFramedAndDescribesTheSystem) {
    RunResult run = runAsVorn({});
    std::string line3 = thirdLine(run.mStdout);
    ASSERT_EQ(line3.size(), 84u);
    EXPECT_EQ(line3.substr(0, 2), "# ");
    EXPECT_EQ(line3.substr(81), "#\r\n");
    EXPECT_NE(line3.find("lightweight"), std::string::npos);
    EXPECT_NE(line3.find("learning and reasoning framework"), std::string::npos);
}

struct ArgCase {
    std::vector<std::string> mArgs;
    int mExitCode;
    const char* mStderr;  // standard output is the banner alone; standard error says what is wrong
};

TEST(CommandLine, WrongCountOrUnknownNetTypePrintsTheBanner) {
    const char* kCount0 = "vorn: 0 arguments given, 3 are needed (ifLoadWeight netType confFile)\n";
    const char* kCount2 = "vorn: 2 arguments given, 3 are needed (ifLoadWeight netType confFile)\n";
    const char* kCount4 = "vorn: 4 arguments given, 3 are needed (ifLoadWeight netType confFile)\n";
    const ArgCase kCases[] = {
        {{}, 1, kCount0},
        {{"0", "5"}, 1, kCount2},
        {{"0", "5", "valid_fc_softmax.xml", "extra"}, 1, kCount4},
        {{"0", "0", "valid_fc_softmax.xml"}, 0, "vorn: netType 0 is none of the tasks 1 ... 5\n"},
        {{"0", "6", "valid_fc_softmax.xml"}, 0, "vorn: netType 6 is none of the tasks 1 ... 5\n"},
        {{"1", "-1", "valid_fc_softmax.xml"}, 0, "vorn: netType -1 is none of the tasks 1 ... 5\n"},
        {{"0", "abc", "valid_fc_softmax.xml"}, 0, "vorn: netType abc is none of the tasks 1 ... 5\n"},  // atoi: 0
        {{"0", "0", "does_not_exist.xml"}, 0, "vorn: netType 0 is none of the tasks 1 ... 5\n"},  // never opened
        // Options: an unknown -- name is never positional by accident, and is named (with the nearest option).
        {{"0", "5", "valid_fc_softmax.xml", "--lgo", "x.tsv"}, 1, "vorn: unknown option --lgo (did you mean --log?)\n"},
        {{"0", "5", "--verbose", "valid_fc_softmax.xml"}, 1, "vorn: unknown option --verbose\n"},
        {{"0", "5", "valid_fc_softmax.xml", "--log"}, 1, "vorn: --log needs a value (FILE)\n"},
        {{"0", "5", "valid_fc_softmax.xml", "--save-last=1"}, 1, "vorn: --save-last takes no value\n"},
    };
    for (const ArgCase& t : kCases) {
        SCOPED_TRACE(t.mArgs.size());
        RunResult run = runAsVorn(t.mArgs);
        EXPECT_EQ(run.mExitCode, t.mExitCode);
        EXPECT_EQ(run.mStdout, expectedBanner(thirdLine(run.mStdout)));
        EXPECT_EQ(run.mStderr, t.mStderr);
    }
}

TEST(CommandLine, BannerNamesTheProgramAsCalled) {
    RunResult run = runProgram(VORN_BINARY, {"x"}, kFixtures, "./bin/trainer");
    EXPECT_EQ(run.mExitCode, 1);
    const std::string tail = kFrame + "./bin/trainer ifLoadWeight netType confFile\r\n";
    ASSERT_GE(run.mStdout.size(), tail.size());
    EXPECT_EQ(run.mStdout.substr(run.mStdout.size() - tail.size()), tail);
}

// atoi reads leading white space, a sign and digits and ignores the rest: " 5x" selects netType 5, which
// reads the configuration (the missing file shows it was opened).
TEST(CommandLine, ArgumentsConvertLikeAtoi) {
    RunResult run = runAsVorn({"0x", " 5x", "does_not_exist.xml"});
    EXPECT_EQ(run.mExitCode, 1);
    EXPECT_EQ(run.mStdout, "can not read xml conf file\r\n");
}

}  // namespace
