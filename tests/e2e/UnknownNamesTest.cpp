// Names in a configuration that nothing reads: each is named on standard error with its layer and the nearest
// known name, standard output and the training stay as without them, and --strict makes the first one an error.
#include <gtest/gtest.h>

#include <string>

#include "support/ConfigText.h"
#include "support/GoldenRun.h"
#include "support/RunVorn.h"

namespace {

// Runs the real binaries on configurations seeded with names they do not know and checks what they
// report and what they leave behind. Tests based on the iris example get a private, shortened copy
// from irisWith, which plants text edits taken from kTypos; the others assemble a small network
// with ConfigText. Each run is judged by its exit code and by literal text on its two output
// streams, and the harmless cases also by comparison with a run of the unedited copy. The edits,
// the expected messages and the example's own conf.xml therefore have to change together.
const std::string kExamples = VORN_SOURCE_DIR "/examples/";

// The iris example for three iterations, its configuration edited by (from, to) replacements.
void irisWith(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& edits) {
    copyTree(kExamples + "iris", dir.mPath);
    // Saving at iteration 3, the last one, makes the run leave iris.dat_3, the file the tests
    // compare or look for. The wrapper is needed because a fatal failure inside a helper returns
    // from that helper alone; callers wrap irisWith for the same reason.
    ASSERT_NO_FATAL_FAILURE(setConfigKeys(dir.path("conf.xml"), {{"maxIterNum", "3"}, {"saveIterNum", "3"}}));
    std::string conf = readTextFile(dir.path("conf.xml"));
    // Edits apply in order to the same text, each at the first match only, so a later pattern is
    // searched in the result of the earlier ones.
    for (const auto& edit : edits) {
        size_t at = conf.find(edit.first);
        // If the example's wording changes, the test stops here and names the pattern, instead of
        // running a configuration without the planted name.
        ASSERT_NE(at, std::string::npos) << edit.first;
        conf.replace(at, edit.first.size(), edit.second);
    }
    writeTextFile(dir.path("conf.xml"), conf);
}

// Each replacement keeps the text it matched, so the real setting stays in force. The second
// outputNum follows the original 16, and the 3 must have no effect as only the first is read.
// Tests pick entry 1 by its index, so new entries belong at the end.
const std::vector<std::pair<std::string, std::string>> kTypos = {
    {"lrStep=\"1000\"", "lrStep=\"1000\" lrbase=\"1\""},
    {"<outputNum>16</outputNum>", "<outputNum>16</outputNum><lamda>0.5</lamda><outputNum>3</outputNum>"},
    {"<layer Type=\"SFMVEC\">", "<layer Type=\"SFMVEC\" id=\"4\">"},
    {"<LossType>SF</LossType>", "<LossType>SF</LossType><losstype>x</losstype><colour/>"},
    {"</trainerConfig>", "<batchNum>3</batchNum></trainerConfig>"},
};

// The order is that of the report, not of kTypos: root attributes, root elements, then layers by
// position. The batchNum edit comes last in kTypos but its line is second here. Positions count
// from 0 at the input layer, so layer 1 has ID 2. No known name is close to colour, so its line
// ends without a suggestion.
const std::string kWarnings =
    "conf.xml: attribute lrbase of the root is no training or memory key; did you mean lrBase?\n"
    "conf.xml: element batchNum of the root is not read: training and memory keys are attributes of the root\n"
    "conf.xml: element lamda of layer 1 (ID 2, FBA) is not read by FBA; did you mean lambda?\n"
    "conf.xml: element outputNum of layer 1 (ID 2, FBA) is given more than once; only the first is read\n"
    "conf.xml: attribute id of layer 3 (ID 4, SFMVEC) is not read, only Type is\n"
    "conf.xml: element losstype of layer 3 (ID 4, SFMVEC) is not read by SFMVEC; did you mean LossType?\n"
    "conf.xml: element colour of layer 3 (ID 4, SFMVEC) is not read by SFMVEC\n";

TEST(UnknownNames, EachIsNamedOnStandardErrorAndTheRunIsUnchanged) {
    TempDir plain, typos;
    ASSERT_NO_FATAL_FAILURE(irisWith(plain, {}));
    ASSERT_NO_FATAL_FAILURE(irisWith(typos, kTypos));
    RunResult a = runVorn({"0", "5", "conf.xml"}, plain.mPath);
    RunResult b = runVorn({"0", "5", "conf.xml"}, typos.mPath);
    ASSERT_EQ(a.mExitCode, 0) << a.mStdout;
    ASSERT_EQ(b.mExitCode, 0) << b.mStdout;
    // The unedited copy warns about nothing, so every line in the other run's standard error comes
    // from the edits.
    EXPECT_EQ(a.mStderr, "");
    EXPECT_EQ(b.mStderr, kWarnings);
    EXPECT_EQ(printedLossValues(b.mStdout), printedLossValues(a.mStdout));
    // Equal bytes in the saved weights show more than equal printed losses, which are rounded:
    // neither lrbase="1" nor the second outputNum reached the training.
    EXPECT_EQ(readBinaryFile(typos.path("iris.dat_3")), readBinaryFile(plain.path("iris.dat_3")));
}

TEST(UnknownNames, StrictMakesTheFirstAnErrorBeforeAnythingIsBuilt) {
    TempDir dir;
    // This edit plants two findings, lamda and the repeated outputNum. Only lamda appears in the
    // expected output, which shows that the run stops at the first.
    ASSERT_NO_FATAL_FAILURE(irisWith(dir, {kTypos[1]}));
    RunResult run = runVorn({"0", "5", "conf.xml", "--strict"}, dir.mPath);
    EXPECT_EQ(run.mExitCode, 1);
    // With --strict the message moves to standard output and gains a suffix. Comparing the whole
    // text also proves that nothing else was printed after the memory lines.
    EXPECT_EQ(run.mStdout,
              "API mem is cpu\r\nMain para mem is cpu\r\nBack para mem is cpu\r\n"
              "conf.xml: element lamda of layer 1 (ID 2, FBA) is not read by FBA; did you mean lambda? (--strict)\n");
    EXPECT_FALSE(fileExists(dir.path("iris.dat_3")));
    // A clean file passes --strict unchanged.
    TempDir clean;
    ASSERT_NO_FATAL_FAILURE(irisWith(clean, {}));
    RunResult ok = runVorn({"0", "5", "--strict", "conf.xml"}, clean.mPath);
    EXPECT_EQ(ok.mExitCode, 0) << ok.mStdout;
    EXPECT_EQ(printedLossValues(ok.mStdout).size(), 3u);
}

// The names come from the layer table: what a keyword reads elsewhere (the colour list of SFMIMG) is known,
// what it never reads (a GRU's learnRate, as it learns at lrBase) is not; a misspelt element is named before
// the missing one it stands for stops the run.
TEST(UnknownNames, KnownNamesFollowTheLayerTable) {
    const std::string conf =
        ConfigText::hostRun()
            .layers(inputLayerXml(1, 3, 4, 4) +
                    chainLayerXml("GRU", 2, 1, "<hiddenLayNum>1</hiddenLayNum><hiddenDim>2</hiddenDim>"
                                               "<inDim>4</inDim><learnRate>0.1</learnRate>") +
                    chainLayerXml("SFMIMG", 3, 2, "<LossType>SF</LossType><RGB_TYPE_COFF_LIST><rgbItem>0 0 0</rgbItem>"
                                                  "</RGB_TYPE_COFF_LIST>") +
                    chainLayerXml("FC", 4, 3, "<outputnum>3</outputnum>"))
            .text();
    TempDir dir;
    writeTextFile(dir.path("conf.xml"), conf);
    RunResult run = runVorn({"0", "5", "conf.xml"}, dir.mPath);
    EXPECT_EQ(run.mExitCode, 1);
    EXPECT_EQ(run.mStderr,
              "conf.xml: element learnRate of layer 1 (ID 2, GRU) is not read by GRU\n"
              "conf.xml: element outputnum of layer 3 (ID 4, FC) is not read by FC; did you mean outputNum?\n");
    EXPECT_NE(run.mStdout.find("XML filed outputNum NULL Conf\n"), std::string::npos) << run.mStdout;
}

// Two swapped letters are enough for a suggestion. The refusal goes to standard output and the
// suggestion to standard error, so each stream is checked by itself.
TEST(UnknownNames, AnUnknownTypeGetsTheNearestKeyword) {
    TempDir dir;
    writeTextFile(dir.path("conf.xml"),
                  ConfigText::hostRun().layers(inputLayerXml(1, 4, 1, 1) + chainLayerXml("SFMVCE", 2, 1)).text());
    RunResult run = runVorn({"0", "5", "conf.xml"}, dir.mPath);
    EXPECT_EQ(run.mExitCode, 1);
    EXPECT_NE(run.mStdout.find("Layer Type SFMVCE (layer 1, ID 2) matches no layer keyword\n"), std::string::npos)
        << run.mStdout;
    EXPECT_EQ(run.mStderr, "did you mean SFMVEC?\n");
}

TEST(UnknownNames, TheToolsWarnAndTakeStrictToo) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(irisWith(dir, {kTypos[1]}));
    // Without --strict the tool only warns and still succeeds; the timing tool below gets the same
    // file with the option and must fail.
    RunResult summary = runEval({"--summary", "conf.xml"}, dir.mPath);
    EXPECT_EQ(summary.mExitCode, 0) << summary.mStdout;
    EXPECT_NE(summary.mStderr.find("element lamda of layer 1 (ID 2, FBA) is not read by FBA; did you mean lambda?\n"),
              std::string::npos)
        << summary.mStderr;
    RunResult strict = runTime({"--strict", "conf.xml", "1"}, dir.mPath);
    EXPECT_EQ(strict.mExitCode, 1);
    EXPECT_NE(strict.mStdout.find("did you mean lambda? (--strict)\n"), std::string::npos) << strict.mStdout;
}

}  // namespace
