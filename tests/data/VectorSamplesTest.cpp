// "train.txt" of the vector tasks: fields, blank lines, line ends, long lines, short lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data/VectorSamples.h"
#include "support/RunVorn.h"

namespace {

// Runs each test inside a fresh folder, since the reader takes "train.txt" from the current folder.
class VectorSamplesTest : public testing::Test {
protected:
    void SetUp() override {
        // Given a null buffer, getcwd allocates the string itself, so it is copied and then freed.
        char* cwd = getcwd(nullptr, 0);
        mOldDir = cwd;
        free(cwd);
        // A fatal failure in SetUp keeps the test body from running, so no train.txt is written
        // into the original folder.
        ASSERT_EQ(chdir(mDir.mPath.c_str()), 0);
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time mDir goes.
    void TearDown() override { EXPECT_EQ(chdir(mOldDir.c_str()), 0); }
    TempDir mDir;
    std::string mOldDir;
};

// The expected arrays are flat, one sample after another. mLines holds the line number of each
// sample from 1, and its length is the expected sample count.
struct ReadCase {
    const char* mName;
    std::string mText;
    int mIn, mOut;
    std::vector<float> mInputs, mOutputs;
    std::vector<int> mLines;
};

TEST_F(VectorSamplesTest, ReadsFieldsAsAtofDoesWithOnlyTheSpaceSeparating) {
    // A field converts as far as it reads as a number: "7abc" gives 7, "x" gives 0 and "3,5" gives
    // 3. An empty field counts and reads as 0, so "0.5  1" has the inputs 0.5 and 0 and the output
    // 1.
    const ReadCase cases[] = {
        {"plain rows, last without line end", "1 2 3\n4 5 6", 2, 1, {1, 2, 4, 5}, {3, 6}, {1, 2}},
        {"blank lines are neither counted nor read", "\n1 2 3\n\n\r\n4 5 6\n\n", 2, 1, {1, 2, 4, 5}, {3, 6}, {2, 5}},
        {"two spaces delimit an empty field", "0.5  1\n", 2, 1, {0.5f, 0}, {1}, {1}},
        {"CR LF reads as LF", "1.5e-3 7abc 2\r\n-4 x 9\r\n", 2, 1, {0.0015f, 7, -4, 0}, {2, 9}, {1, 2}},
        {"tab and comma belong to the field", "\t2 3,5 1\n", 2, 1, {2, 3}, {1}, {1}},
        {"fields after the needed ones are ignored", "1 2 3 4 5\n", 1, 2, {1}, {2, 3}, {1}},
        {"text after a CR is dropped", "1 2\r9 9\n", 1, 1, {1}, {2}, {1}},
    };
    for (const ReadCase& t : cases) {
        SCOPED_TRACE(t.mName);
        writeTextFile("train.txt", t.mText);
        float* inputs = nullptr;
        float* outputs = nullptr;
        std::vector<int> lines;
        int n = readVectorSamples(t.mIn, t.mOut, &inputs, &outputs, &lines);
        // Stops the test on a wrong count, since n sets how far the arrays are read below.
        ASSERT_EQ(n, static_cast<int>(t.mLines.size()));
        EXPECT_EQ(countListLines("train.txt"), n);
        EXPECT_EQ(std::vector<float>(inputs, inputs + n * t.mIn), t.mInputs);
        EXPECT_EQ(std::vector<float>(outputs, outputs + n * t.mOut), t.mOutputs);
        EXPECT_EQ(lines, t.mLines);
        free(inputs);
        free(outputs);
    }
}

TEST_F(VectorSamplesTest, ALineLongerThanAnyBufferIsReadWhole) {
    // 30000 inputs of "0.123456789 " are about 360,000 characters on one line, between two short lines.
    const int inCount = 30000;
    std::string longLine;
    for (int i = 0; i < inCount; ++i) longLine += (i == inCount - 1 ? "5.123456789" : "0.123456789 ");
    // These 29999 spaces and the one before the 7 make 30000 separators, so 7 is field 30001, the
    // output.
    std::string shortLine = std::string("1") + std::string(inCount - 1, ' ');  // 1, then empty fields
    writeTextFile("train.txt", shortLine + " 7\n" + longLine + " 8\n" + shortLine + " 9\n");
    EXPECT_EQ(countListLines("train.txt"), 3);
    float* inputs = nullptr;
    float* outputs = nullptr;
    ASSERT_EQ(readVectorSamples(inCount, 1, &inputs, &outputs), 3);
    EXPECT_EQ(std::vector<float>(outputs, outputs + 3), (std::vector<float>{7, 8, 9}));
    // Sample 1 fills inputs 30000 to 59999, so these are its first and last values.
    EXPECT_FLOAT_EQ(inputs[inCount], 0.123456789f);
    EXPECT_FLOAT_EQ(inputs[2 * inCount - 1], 5.123456789f);
    EXPECT_EQ(inputs[2 * inCount], 1.f);
    // An empty field after the long line must read as 0, not as a value left over from that line.
    EXPECT_EQ(inputs[2 * inCount + 1], 0.f);
    free(inputs);
    free(outputs);
}

// Runs in the death-test child; the reader prints its message to stdout, the death test matches stderr.
void readTwoInputsOneOutput() {
    dup2(2, 1);
    float* inputs;
    float* outputs;
    readVectorSamples(2, 1, &inputs, &outputs);
}

TEST_F(VectorSamplesTest, CountIsZeroWithoutAFileAndTheReaderEndsTheProcess) {
    EXPECT_EQ(countListLines("nothing.txt"), 0);
    // The anchors demand that these two lines are all the child prints.
    EXPECT_EXIT(readTwoInputsOneOutput(), testing::ExitedWithCode(1),
                "^file can not access\r\nthe sample file train.txt can not be opened: No such file or directory\n$");
}

TEST_F(VectorSamplesTest, ALineWithTooFewFieldsIsRejectedNamingIt) {
    writeTextFile("train.txt", "1 2 3\n\n4 5\n");
    EXPECT_EXIT(readTwoInputsOneOutput(), testing::ExitedWithCode(1), "train.txt line 3 has 2 fields, 3 are needed");
}

}  // namespace
