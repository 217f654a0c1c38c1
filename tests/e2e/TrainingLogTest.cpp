// The trainer's --log option through the real binary: the log's columns and values, the loss curve beside it
// at every save, and a standard output that is the same with the option as without it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/ConfigText.h"
#include "support/GoldenRun.h"
#include "support/RunVorn.h"

namespace {

const std::string kIris = VORN_SOURCE_DIR "/examples/iris";

// The iris example with a short run: 12 iterations, saves at 5 and 10, the rate halved every 4 updates.
void shortIrisRun(const TempDir& dir) {
    copyTree(kIris, dir.mPath);
    setConfigKeys(dir.path("conf.xml"), {{"maxIterNum", "12"}, {"saveIterNum", "5"}, {"minStopError", "0"},
                                         {"lrDecay", "0.5"}, {"lrStep", "4"}});
}

// Standard output without the times between the brackets.
std::string withoutTimes(const std::string& out) {
    std::string text;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 21 && line[0] == '[' && line[20] == ']') line = line.substr(21);
        text += line + "\n";
    }
    return text;
}

}  // namespace

TEST(TrainingLogTest, ColumnsValuesAndTheCurveBesideIt) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(shortIrisRun(dir));
    RunResult run = runVorn({"0", "5", "conf.xml", "--log", "run.tsv"}, dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout;
    std::vector<double> printed = printedLossValues(run.mStdout);
    ASSERT_EQ(printed.size(), 12u);

    std::istringstream log(readTextFile(dir.path("run.tsv")));
    std::string header;
    std::getline(log, header);
    EXPECT_EQ(header, "iteration\tloss\tlearning_rate\tseconds\tsamples_per_second");
    double lastSeconds = 0.0;
    int rows = 0;
    for (std::string line; std::getline(log, line); ++rows) {
        int iteration = 0;
        char loss[32];
        double rate = 0, seconds = 0, perSecond = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%d\t%31s\t%lf\t%lf\t%lf", &iteration, loss, &rate, &seconds, &perSecond), 5)
                << line;
        EXPECT_EQ(iteration, rows + 1);
        // The loss as the iteration line printed it.
        char shown[32];
        snprintf(shown, sizeof(shown), "%f", printed[static_cast<size_t>(rows)]);
        EXPECT_STREQ(loss, shown);
        // The rate of this iteration's update: lrBase 0.05 halved after every 4 updates.
        EXPECT_FLOAT_EQ(static_cast<float>(rate), 0.05f * std::pow(0.5f, static_cast<float>(rows / 4)));
        EXPECT_GE(seconds, lastSeconds);
        EXPECT_GT(perSecond, 0.0);
        lastSeconds = seconds;
    }
    EXPECT_EQ(rows, 12);
    std::string svg = readTextFile(dir.path("run.tsv.svg"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_NE(svg.find("class=\"average\""), std::string::npos);
    EXPECT_FALSE(fileExists(dir.path("run.tsv.svg.part")));
}

TEST(TrainingLogTest, StandardOutputIsTheSameWithTheLogAsWithout) {
    TempDir plain, logged;
    ASSERT_NO_FATAL_FAILURE(shortIrisRun(plain));
    ASSERT_NO_FATAL_FAILURE(shortIrisRun(logged));
    RunResult a = runVorn({"0", "5", "conf.xml"}, plain.mPath);
    // Options may stand anywhere among the positional arguments.
    RunResult b = runVorn({"0", "--log", "run.tsv", "5", "conf.xml"}, logged.mPath);
    ASSERT_EQ(a.mExitCode, 0);
    ASSERT_EQ(b.mExitCode, 0);
    EXPECT_EQ(withoutTimes(a.mStdout), withoutTimes(b.mStdout));
    EXPECT_EQ(readBinaryFile(plain.path("iris.dat_10")), readBinaryFile(logged.path("iris.dat_10")));
    // Standard error is no terminal here: no progress display.
    EXPECT_EQ(b.mStderr, "");
}

TEST(TrainingLogTest, HelpListsTheOptionsAndAMissingValueIsAWrongCommandLine) {
    RunResult help = runVorn({"--help"}, "");
    EXPECT_EQ(help.mExitCode, 0);
    for (const char* text : {"ifLoadWeight netType confFile", "--log FILE", "--resume STATE", "--help"})
        EXPECT_NE(help.mStdout.find(text), std::string::npos) << text;
    RunResult missing = runVorn({"0", "5", "conf.xml", "--log"}, "");
    EXPECT_EQ(missing.mExitCode, 1);
    EXPECT_NE(missing.mStdout.find("ifLoadWeight netType confFile"), std::string::npos);
}
