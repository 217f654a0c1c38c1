// The real program on hostile configurations, samples, images and weight files, one small fixture each (written by
// tests/fixtures/hostile/make_hostile.py). Every run ends in a clear message: exit 1 with the message as
// the last line printed, or, for a damaged weight file, a normal run whose re-initialisation lines name the
// file. No run ends by a signal, prints a sanitizer report or logs a loss that is not a number.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/RunVorn.h"

namespace {

const std::string kHostile = VORN_FIXTURE_DIR "/hostile/";

struct HostileCase {
    const char* mFolder;  // fixture folder, copied into the run's working folder
    const char* mConf;    // configuration beside the folders, copied as conf.xml; a hostile one is conf_<case>.xml
    const char* mLoad;    // ifLoadWeight
    const char* mNetType;
    int mExitCode;
    // Printed in this order; with exit code 1 the last one ends the output.
    std::vector<std::string> mLines;
};

const char* const kFcReinit = "FC.2 re Init Weight\r\n";
const char* const kSamples = "vector_samples";  // good samples for the hostile configurations
// The second update throws the weights past the float range; iteration 1 saved, iteration 2 must not.
const char* const kLossStop = "Iteration: [2]: the loss is inf, not a finite number; the first layer whose output is "
                              "not finite is layer 2 (ID 3). Training stops, the weights are not saved\n";

// One row per hostile input; a new case is one fixture folder and one line here.
const HostileCase kCases[] = {
    {"vector_value_nan", "vector5.xml", "0", "5", 1, {"train.txt line 1 field 3: \"nan\" is not a finite number\n"}},
    {"vector_value_1e999", "vector5.xml", "0", "5", 1, {"train.txt line 2 field 1: \"1e999\" is not a finite number\n"}},
    {"vector_target_inf", "vector4.xml", "0", "4", 1, {"train.txt line 2 field 5: \"inf\" is not a finite number\n"}},
    {"vector_range_past_float", "vector4.xml", "0", "4", 1,
     {"train.txt field 4: the values from -3e+38 to 3e+38 span more than the float range\n"}},
    {"vector_label_1e10", "vector5.xml", "0", "5", 1, {"train.txt line 1 field 5: class label 1e+10 is outside 1 ... 3\n"}},
    {"vector_label_nan", "vector5.xml", "0", "5", 1, {"train.txt line 1 field 5: \"nan\" is not a finite number\n"}},
    {"vector_label_minus_inf", "vector5.xml", "0", "5", 1, {"train.txt line 2 field 5: \"-inf\" is not a finite number\n"}},
    {"image_label_overflow", "image1.xml", "0", "1", 1,
     {"train.txt line 2 field 2: class label 99999999999 does not fit an int\r\n"}},
    {"image_zero_height", "image1.xml", "0", "1", 1,
     {"train.txt line 2: can not read image file z.ppm (the image decodes to 8 x 0 pixels)\r\n"}},
    {"image_fails_after_training_started", "image1.xml", "0", "1", 1,
     {"Iteration: [2]: Lost is ", "train.txt line 3: can not read image file z.ppm (the image decodes to 8 x 0 pixels)\r\n"}},
    {"image_jpeg_huffman_overflow", "image1.xml", "0", "1", 1,
     {"can not read image file h.jpg (JPEG Huffman table at byte 84 declares 4080 symbols, at most 256 fit)\r\n"}},
    {"image_jpeg_table_after_swallowed_frame", "image1.xml", "0", "1", 1,
     {"can not read image file j.jpg (JPEG Huffman table at byte 100 declares 473 symbols, at most 256 fit)\r\n"}},
    {"image_pgm_16_bit", "image1.xml", "0", "1", 1,
     {"can not read image file g.pgm (16-bit grey PNM files (maximum value 62626) are not read)\r\n"}},
    // Eight such files in one batch of eight: the four workers fail at once, each with its own reason.
    {"image_png_unknown_chunks", "image1_batch8.xml", "0", "1", 1, {"PNG chunk not known (at byte 33))\r\n"}},
    {"weights_nan", "vector5.xml", "1", "5", 0,
     {"2 LOAD FILE w.dat is damaged: float 5 of the record at byte 0 is not a finite number\n", kFcReinit}},
    {"weights_negative_count", "vector5.xml", "1", "5", 0,
     {"2 LOAD FILE w.dat is damaged: the record at byte 0 counts -3 floats, 0 bytes remain\n", kFcReinit}},
    {"weights_not_a_weight_file", "vector5.xml", "1", "5", 0,
     {"2 LOAD FILE w.dat is damaged: the record at byte 0 counts 7359009851570397281 floats, 17 bytes remain\n",
      kFcReinit}},
    {"weights_header_cut_short", "vector5.xml", "1", "5", 0,
     {"2 LOAD FILE w.dat is damaged: 5 bytes at byte 24 are too few for a record header\n", kFcReinit}},
    {kSamples, "conf_duplicate_id.xml", "0", "5", 1,
     {"layer 1 and layer 2 have the same ID 2: every layer needs its own ID\n"}},
    {kSamples, "conf_unconsumed_layer.xml", "0", "5", 1,
     {"layer ID 4 (layer 2): no later layer names it in inputLayers; only the last layer may end the network\n"}},
    {kSamples, "conf_channels_zero.xml", "0", "5", 1, {"XML filed channels is 0, must be at least 1 (layer 0, ID 1)\n"}},
    {kSamples, "conf_outputNum_minus_one.xml", "0", "5", 1,
     {"XML filed outputNum is -1, must be at least 1 (layer 1, ID 2)\n"}},
    {kSamples, "conf_outputNum_not_a_number.xml", "0", "5", 1,
     {"XML filed outputNum \"abc\" is not an integer (layer 1, ID 2)\n"}},
    {kSamples, "conf_kerNum_trailing_text.xml", "0", "5", 1, {"XML filed kerNum \"3x\" is not an integer (layer 1, ID 2)\n"}},
    {kSamples, "conf_maxSeq_zero.xml", "0", "5", 1, {"XML filed maxSeq is 0, must be at least 1 (layer 1, ID 2)\n"}},
    {kSamples, "conf_dilate_zero.xml", "0", "5", 1, {"XML filed dilate is 0, must be at least 1 (layer 1, ID 2)\n"}},
    {kSamples, "conf_pad_negative.xml", "0", "5", 1, {"XML filed pad is -1, must be at least 0 (layer 1, ID 2)\n"}},
    {kSamples, "conf_standPad_negative.xml", "0", "5", 1,
     {"XML filed standPad is -2, must be at least 0 (layer 1, ID 2)\n"}},
    {kSamples, "conf_pool_pad_negative.xml", "0", "5", 1, {"XML filed rtPad is -1, must be at least 0 (layer 1, ID 2)\n"}},
    {kSamples, "conf_producers_of_different_sizes.xml", "0", "5", 1,
     {"layer ID 3 adds its producers' outputs, but layer ID 2 gives 3 x 1 x 1 and layer ID 4 gives 2 x 1 x 1\n"}},
    {kSamples, "conf_width_int_max.xml", "0", "5", 1,
     {"layer ID 1 (layer 0): its input of 2 x 1 x 1 x 2147483647 needs 4294967294 floats, too large for the pools\n"}},
    {kSamples, "conf_input_3x30000x30000.xml", "0", "5", 1,
     {"layer ID 1 (layer 0): its input of 2 x 3 x 30000 x 30000 needs 5400000000 floats, too large for the pools\n"}},
    {kSamples, "conf_loss_not_finite.xml", "0", "5", 1,
     {"Iteration: [1]: Lost is ", "SAVE WEIGHT", kLossStop}},
    {kSamples, "conf_loss_not_finite_device_pools.xml", "0", "5", 1,
     {"Main para mem is gpu\r\n", "Iteration: [1]: Lost is ", "SAVE WEIGHT", kLossStop}},
};

// A hostile configuration names its case ("conf_dilate_zero.xml": dilate_zero), otherwise the folder does.
std::string caseName(const HostileCase& c) {
    const std::string conf = c.mConf;
    if (conf.rfind("conf_", 0) != 0) return c.mFolder;
    return conf.substr(5, conf.size() - 5 - 4);
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << caseName(c); }

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class HostileInputTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInputTest, EndsWithAClearMessage) {
    const HostileCase& t = GetParam();
    TempDir dir;
    copyTree(kHostile + t.mFolder, dir.mPath);
    copyTree(kHostile + t.mConf, dir.path("conf.xml"));
    setenv("VORN_SEED", "7", 1);
    RunResult run = runVorn({t.mLoad, t.mNetType, "conf.xml"}, dir.mPath);

    EXPECT_EQ(run.mExitCode, t.mExitCode) << run.mStdout;
    size_t at = 0;
    for (const std::string& line : t.mLines) {
        size_t found = run.mStdout.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.mStdout;
        if (found != std::string::npos) at = found + line.size();
    }
    if (t.mExitCode != 0) {
        EXPECT_TRUE(endsWith(run.mStdout, t.mLines.back())) << run.mStdout;
    } else {
        EXPECT_NE(run.mStdout.find("Iteration: [3]"), std::string::npos) << run.mStdout;
    }
    for (const char* bad : {"Lost is nan", "Lost is -nan", "Lost is inf", "Lost is -inf"})
        EXPECT_EQ(run.mStdout.find(bad), std::string::npos) << run.mStdout;
    for (const char* report : {"Sanitizer", "runtime error"})
        EXPECT_EQ(run.mStderr.find(report), std::string::npos) << run.mStderr;
    // A save prints its banner first: every weight file written has its banner, none comes after a failure.
    int saved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.mPath))
        saved += entry.path().filename().string().rfind("w.dat_", 0) == 0;
    EXPECT_EQ(saved, countOf(run.mStdout, "SAVE WEIGHT")) << run.mStdout;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileInputTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return caseName(info.param); });

}  // namespace
