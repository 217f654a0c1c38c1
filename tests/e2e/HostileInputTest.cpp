// The real program on hostile configurations, samples, images and weight files, one small fixture each (written by
// tests/fixtures/hostile/make_hostile.py). Every run ends in a clear message: exit 1 with the message as
// the last line printed, or, for a damaged weight file, a normal run whose re-initialisation lines name the
// file. No run ends by a signal, prints a sanitizer report or logs a loss that is not a number.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/ConfigText.h"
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
    // The run state beside a weight file ("w.dat_<k>.state") is no weight file.
    int saved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.mPath)) {
        const std::string name = entry.path().filename().string();
        saved += name.rfind("w.dat_", 0) == 0 && !endsWith(name, ".state");
    }
    EXPECT_EQ(saved, countOf(run.mStdout, "SAVE WEIGHT")) << run.mStdout;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileInputTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return caseName(info.param); });

// Hostile files that no fixture folder can hold (FIFOs, devices, links) or that an earlier run writes (state
// files with a field changed), and folders in which saving fails. Every run ends with exit 1 and its last
// line saying what is wrong; what was saved before is left as it was.

std::string writeInt32(std::string bytes, size_t at, int32_t value) {
    if (bytes.size() >= at + 4) memcpy(&bytes[at], &value, 4);
    return bytes;
}

// The state file of iteration 3 of the small vector run (4 samples, batches of 2: epoch 2, next batch at
// order position 2), written by a first run in the folder; the case then spoils it.
const char* const kState = "w.dat_3.state";
// Where the state file keeps its loop values: after the 11-byte magic, int32 each.
enum StateField : size_t { kIteration = 11, kEpoch = 15, kNextPos = 19, kSteps = 23, kOrder = 39 };

int32_t readInt32(const std::string& bytes, size_t at) {
    int32_t value = 0;
    if (bytes.size() >= at + 4) memcpy(&value, &bytes[at], 4);
    return value;
}

// Byte offsets of the first layer counter and of the first float of a layer tensor in a state file: past the
// loop values, the order and the weight file's name, through the layers' headers (ID, type, counter count,
// tensor count), counters and tensors (an int64 count, then the floats).
struct LayerValueOffsets {
    size_t mCounter = 0;
    size_t mFloat = 0;
};
LayerValueOffsets layerValueOffsets(const std::string& bytes) {
    LayerValueOffsets found;
    size_t at = kOrder + 4 * static_cast<size_t>(readInt32(bytes, kOrder - 4));
    at += 4 + static_cast<size_t>(readInt32(bytes, at));
    const int layers = readInt32(bytes, at);
    at += 4;
    for (int l = 0; l < layers && at < bytes.size(); ++l) {
        const int counters = readInt32(bytes, at + 8), tensors = readInt32(bytes, at + 12);
        at += 16;
        if (found.mCounter == 0 && counters > 0) found.mCounter = at;
        at += 4 * static_cast<size_t>(counters);
        for (int t = 0; t < tensors; ++t) {
            int64_t count = 0;
            memcpy(&count, &bytes[at], 8);
            if (found.mFloat == 0 && count > 0) found.mFloat = at + 8;
            at += 8 + 4 * static_cast<size_t>(count);
        }
    }
    return found;
}

void runToTheSaveAtThree(const TempDir& dir) {
    setConfigKeys(dir.path("conf.xml"), {{"saveIterNum", "3"}});
    RunResult first = runVorn({"0", "5", "conf.xml"}, dir.mPath);
    ASSERT_EQ(first.mExitCode, 0) << first.mStdout;
    ASSERT_TRUE(fileExists(dir.path(kState)));
    setConfigKeys(dir.path("conf.xml"), {{"maxIterNum", "5"}});
}

template <StateField field, int32_t value>
void stateWith(const TempDir& dir) {
    runToTheSaveAtThree(dir);
    writeTextFile(dir.path(kState), writeInt32(readTextFile(dir.path(kState)), field, value));
}

void plantFifo(const TempDir& dir, const char* name) {
    std::remove(dir.path(name).c_str());
    ASSERT_EQ(mkfifo(dir.path(name).c_str(), 0600), 0);
}

void plantLink(const TempDir& dir, const char* name, const char* target) {
    std::remove(dir.path(name).c_str());
    ASSERT_EQ(symlink(target, dir.path(name).c_str()), 0);
}

// An older weight file of the iteration a run will save, which a failed save must leave as it is.
const char* const kOlder = "older weights";
void plantOlderSave(const TempDir& dir) { writeTextFile(dir.path("w.dat_1"), kOlder); }
void olderSaveKept(const TempDir& dir) {
    EXPECT_EQ(readTextFile(dir.path("w.dat_1")), kOlder);
    EXPECT_FALSE(fileExists(dir.path("w.dat_1.part")));
}

struct PreparedCase {
    const char* mName;
    const char* mFolder;  // fixture folder, copied into the run's working folder, with the netType's
                          // configuration: image1.xml, vector4.xml or vector5.xml
    std::vector<std::string> mArgs;
    void (*mPrepare)(const TempDir& dir);
    std::string mLast;    // the end of standard output
    std::string mStderr = "";  // part of standard error, when not empty
    void (*mCheck)(const TempDir& dir) = nullptr;
    bool mFilesCapped = false;  // run with files capped at 0 bytes (a full disk), writes failing with EFBIG
};

const std::string kStateFit = "state file w.dat_3.state does not fit this run: ";
const std::vector<std::string> kResume = {"0", "5", "conf.xml", "--resume", kState};
const std::string kSaveStops = ". Training stops; the files of earlier saves are kept as they were\n";

const PreparedCase kPreparedCases[] = {
    // Inputs that are no regular files.
    {"image_list_entry_dev_zero", "image_zero_height", {"0", "1", "conf.xml"},
     [](const TempDir& d) { plantLink(d, "z.ppm", "/dev/zero"); },
     "train.txt line 2: image file z.ppm is a character device, not a regular file\r\n"},
    {"image_list_entry_fifo", "image_zero_height", {"0", "1", "conf.xml"}, [](const TempDir& d) { plantFifo(d, "z.ppm"); },
     "train.txt line 2: image file z.ppm is a FIFO, not a regular file\r\n"},
    {"sample_file_fifo", kSamples, {"0", "5", "conf.xml"}, [](const TempDir& d) { plantFifo(d, "train.txt"); },
     "file can not access\r\n", "the sample file train.txt is a FIFO, not a regular file"},
    {"sample_file_dev_zero", kSamples, {"0", "5", "conf.xml"},
     [](const TempDir& d) { plantLink(d, "train.txt", "/dev/zero"); }, "file can not access\r\n",
     "the sample file train.txt is a character device, not a regular file"},
    {"configuration_fifo", kSamples, {"0", "5", "conf.xml"}, [](const TempDir& d) { plantFifo(d, "conf.xml"); },
     "can not read xml conf file\r\n", "the configuration file conf.xml is a FIFO, not a regular file"},
    {"weight_file_fifo", kSamples, {"1", "5", "conf.xml"}, [](const TempDir& d) { plantFifo(d, "w.dat"); },
     "2 LOAD FILE w.dat is a FIFO, not a regular file\n"},
    {"resume_dev_zero", kSamples, {"0", "5", "conf.xml", "--resume", "/dev/zero"}, [](const TempDir&) {},
     "state file /dev/zero is a character device, not a regular file\n"},
    {"resume_fifo", kSamples, kResume, [](const TempDir& d) { plantFifo(d, kState); },
     "state file w.dat_3.state is a FIFO, not a regular file\n"},
    {"log_fifo", kSamples, {"0", "5", "conf.xml", "--log", "run.log"}, [](const TempDir& d) { plantFifo(d, "run.log"); },
     "can not open the log file run.log: run.log is a FIFO, not a regular file\n"},
    {"log_symlink", kSamples, {"0", "5", "conf.xml", "--log", "run.log"},
     [](const TempDir& d) {
         writeTextFile(d.path("victim"), "precious");
         plantLink(d, "run.log", "victim");
     },
     "can not open the log file run.log: run.log is a symbolic link, not a regular file\n",
     "", [](const TempDir& d) { EXPECT_EQ(readTextFile(d.path("victim")), "precious"); }},
    // Run-state files with one field changed.
    {"state_order_entry_100000000", kSamples, kResume, stateWith<kOrder, 100000000>,
     kStateFit + "its sample order is no order of the 4 samples: position 0 holds 100000000, outside 0 ... n - 1\n"},
    {"state_order_entry_twice", kSamples, kResume,
     [](const TempDir& d) {
         runToTheSaveAtThree(d);
         std::string bytes = readTextFile(d.path(kState));
         int32_t first = 0;
         memcpy(&first, &bytes[kOrder], 4);
         writeTextFile(d.path(kState), writeInt32(bytes, kOrder + 4, first));
     },
     kStateFit + "its sample order is no order of the 4 samples: position 1 holds 3, a second time\n"},
    {"state_position_minus_one", kSamples, kResume, stateWith<kNextPos, -1>,
     kStateFit + "its next batch starts at order position -1, which is no whole number of batches of 2 inside the "
                 "4 samples\n"},
    {"state_position_past_the_samples", kSamples, kResume, stateWith<kNextPos, 6>,
     kStateFit + "its next batch starts at order position 6, which is no whole number of batches of 2 inside the "
                 "4 samples\n"},
    {"state_steps_not_the_position", kSamples, kResume, stateWith<kSteps, 2>,
     kStateFit + "it counts 2 steps in its epoch, but its next batch starts at order position 2 (batches of 2)\n"},
    {"state_iteration_int_min", kSamples, kResume, stateWith<kIteration, INT32_MIN>,
     kStateFit + "its iteration -2147483648 does not follow from its epoch 2 of 2 steps (batches of 2) and the 1 "
                 "steps into it\n"},
    {"state_epoch_huge", kSamples, kResume, stateWith<kEpoch, 2000000000>,
     kStateFit + "its iteration 3 does not follow from its epoch 2000000000 of 2 steps (batches of 2) and the 1 "
                 "steps into it\n"},
    {"state_other_batch", kSamples, kResume,
     [](const TempDir& d) {
         runToTheSaveAtThree(d);
         setConfigKeys(d.path("conf.xml"), {{"batchNum", "4"}});
     },
     kStateFit + "its next batch starts at order position 2, which is no whole number of batches of 4 inside the "
                 "4 samples\n"},
    {"state_shorter_than_its_header", kSamples, kResume,
     [](const TempDir& d) {
         runToTheSaveAtThree(d);
         writeTextFile(d.path(kState), readTextFile(d.path(kState)).substr(0, 14));
     },
     "state file w.dat_3.state is damaged\n"},
    {"state_momentum_nan", kSamples, kResume,
     [](const TempDir& d) {
         runToTheSaveAtThree(d);
         std::string bytes = readTextFile(d.path(kState));
         const float nan = std::nanf("");
         const size_t at = layerValueOffsets(bytes).mFloat;
         ASSERT_GT(at, 0u);
         memcpy(&bytes[at], &nan, 4);
         writeTextFile(d.path(kState), bytes);
     },
     "state file w.dat_3.state is damaged: float 0 of layer ID 2 is not a finite number\n"},
    {"state_update_count_negative", kSamples, kResume,
     [](const TempDir& d) {
         runToTheSaveAtThree(d);
         std::string bytes = readTextFile(d.path(kState));
         const size_t at = layerValueOffsets(bytes).mCounter;
         ASSERT_GT(at, 0u);
         writeTextFile(d.path(kState), writeInt32(bytes, at, -5));
     },
     "state file w.dat_3.state is damaged: layer ID 1 counts -5 steps\n"},
    {"state_weights_without_the_records", kSamples, kResume,
     [](const TempDir& d) {
         runToTheSaveAtThree(d);
         writeTextFile(d.path("w.dat_3"), "");
     },
     "the weight file w.dat_3 that the state file w.dat_3.state names does not hold the records of 1 of the "
     "network's layers, so the run can not continue from it\n"},
    {"state_names_a_fifo_as_its_weights", kSamples, kResume,
     [](const TempDir& d) {
         runToTheSaveAtThree(d);
         plantFifo(d, "w.dat_3");
     },
     "the weight file w.dat_3 that the state file w.dat_3.state names is a FIFO, not a regular file\n"},
    {"state_longer_than_this_network_can_have", kSamples, kResume,
     [](const TempDir& d) {
         runToTheSaveAtThree(d);
         writeTextFile(d.path(kState), readTextFile(d.path(kState)) + std::string(8192, 'x'));
     },
     "bytes such a file can have\n"},
    // Saves that fail: the run stops at the first, exit 1, and the older file of that name stays.
    {"save_target_is_a_directory", kSamples, {"0", "5", "conf.xml"},
     [](const TempDir& d) {
         setConfigKeys(d.path("conf.xml"), {{"saveIterNum", "1"}});
         ASSERT_EQ(mkdir(d.path("w.dat_1").c_str(), 0755), 0);
     },
     "Iteration: [1]: the weights can not be saved (w.dat_1 is a directory, not a regular file)" + kSaveStops},
    {"save_disk_full", kSamples, {"0", "5", "conf.xml"},
     [](const TempDir& d) {
         setConfigKeys(d.path("conf.xml"), {{"saveIterNum", "1"}});
         plantOlderSave(d);
     },
     "Iteration: [1]: the weights can not be saved (w.dat_1.part can not be written: File too large)" + kSaveStops,
     "", olderSaveKept, true},
    {"normaliser_file_is_a_directory", kSamples, {"0", "4", "conf.xml"},
     [](const TempDir& d) { ASSERT_EQ(mkdir(d.path("mrNormIn.dat").c_str(), 0755), 0); },
     "can not write the normaliser file mrNormIn.dat: mrNormIn.dat is a directory, not a regular file\n"},
    {"loss_curve_is_a_directory", kSamples, {"0", "5", "conf.xml", "--log", "run.log"},
     [](const TempDir& d) { ASSERT_EQ(mkdir(d.path("run.log.svg").c_str(), 0755), 0); },
     "the loss curve can not be written (run.log.svg is a directory, not a regular file), so the run ends with exit "
     "1 (its weights and states are saved as usual)\n",
     "can not write the loss curve run.log.svg: run.log.svg is a directory, not a regular file",
     [](const TempDir& d) { EXPECT_NE(readTextFile(d.path("run.log")).find("\n3\t"), std::string::npos); }},
    {"log_disk_full", kSamples, {"0", "5", "conf.xml", "--log", "run.log"}, [](const TempDir&) {},
     "the log file run.log can not be written: File too large, so the run ends with exit 1 (its weights and "
     "states are saved as usual)\n",
     "the log file run.log can not be written: File too large; it is not written from here on", nullptr, true},
};

class PreparedHostileTest : public testing::TestWithParam<PreparedCase> {};

TEST_P(PreparedHostileTest, EndsWithExitOneNamingTheFile) {
    const PreparedCase& t = GetParam();
    TempDir dir;
    copyTree(kHostile + t.mFolder, dir.mPath);
    const std::string netType = t.mArgs.size() > 1 ? t.mArgs[1] : "";
    copyTree(kHostile + (netType == "1" ? "image1.xml" : netType == "4" ? "vector4.xml" : "vector5.xml"),
             dir.path("conf.xml"));
    t.mPrepare(dir);
    if (testing::Test::HasFatalFailure()) return;
    RunResult run;
    if (t.mFilesCapped) {
        // A file size limit of 0 makes every write into a regular file fail, as on a full disk.
        std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", VORN_BINARY};
        args.insert(args.end(), t.mArgs.begin(), t.mArgs.end());
        run = runProgram("/bin/sh", args, dir.mPath, "", {std::string("VORN_SEED=") + kTestSeed});
    } else {
        run = runVorn(t.mArgs, dir.mPath);
    }
    EXPECT_EQ(run.mExitCode, 1) << run.mStdout << run.mStderr;
    EXPECT_TRUE(endsWith(run.mStdout, t.mLast)) << run.mStdout;
    if (!t.mStderr.empty()) {
        EXPECT_NE(run.mStderr.find(t.mStderr), std::string::npos) << run.mStderr;
    }
    for (const char* report : {"Sanitizer", "runtime error"})
        EXPECT_EQ(run.mStderr.find(report), std::string::npos) << run.mStderr;
    if (t.mCheck != nullptr) t.mCheck(dir);
}

INSTANTIATE_TEST_SUITE_P(Rows, PreparedHostileTest, testing::ValuesIn(kPreparedCases),
                         [](const testing::TestParamInfo<PreparedCase>& info) { return info.param.mName; });

// A symbolic link planted at the temporary's name of a save is removed, never written through: the save
// succeeds and the file the link named is unharmed.
TEST(PreparedHostile, ALinkPlantedAtTheTemporaryIsNeverWrittenThrough) {
    TempDir dir;
    copyTree(kHostile + kSamples, dir.mPath);
    copyTree(kHostile + "vector5.xml", dir.path("conf.xml"));
    setConfigKeys(dir.path("conf.xml"), {{"saveIterNum", "1"}, {"maxIterNum", "1"}});
    writeTextFile(dir.path("victim"), "precious");
    for (const char* planted : {"w.dat_1.part", "w.dat_1.state.part"})
        ASSERT_EQ(symlink(dir.path("victim").c_str(), dir.path(planted).c_str()), 0);
    RunResult run = runVorn({"0", "5", "conf.xml"}, dir.mPath);
    EXPECT_EQ(run.mExitCode, 0) << run.mStdout;
    EXPECT_EQ(readTextFile(dir.path("victim")), "precious");
    EXPECT_GT(readTextFile(dir.path("w.dat_1")).size(), 16u);
    EXPECT_TRUE(fileExists(dir.path("w.dat_1.state")));
    for (const char* planted : {"w.dat_1.part", "w.dat_1.state.part"}) EXPECT_FALSE(fileExists(dir.path(planted)));
}

// vorn-model's input: a model file that is a FIFO or a device is refused at once, and nothing is written.
TEST(PreparedHostile, ModelImportRefusesAModelThatIsNoRegularFile) {
    TempDir dir;
    plantFifo(dir, "fifo.safetensors");
    for (const char* model : {"fifo.safetensors", "/dev/zero"}) {
        SCOPED_TRACE(model);
        RunResult run = runModel({"import", model, "out.xml"}, dir.mPath);
        EXPECT_EQ(run.mExitCode, 1) << run.mStdout << run.mStderr;
        const std::string kind = std::string(model) == "/dev/zero" ? "a character device" : "a FIFO";
        EXPECT_NE((run.mStdout + run.mStderr).find(std::string(model) + " is " + kind + ", not a regular file"),
                  std::string::npos)
            << run.mStdout << run.mStderr;
        EXPECT_FALSE(fileExists(dir.path("out.xml")));
    }
}

// vorn-eval's outputs: a predictions file that is a FIFO or a directory is refused, and neither is replaced.
TEST(PreparedHostile, EvalRefusesPredictionsThatAreNoRegularFile) {
    TempDir dir;
    copyTree(kHostile + kSamples, dir.mPath);
    copyTree(kHostile + "vector5.xml", dir.path("conf.xml"));
    setConfigKeys(dir.path("conf.xml"), {{"saveIterNum", "3"}});
    ASSERT_EQ(runVorn({"0", "5", "conf.xml"}, dir.mPath).mExitCode, 0);
    plantFifo(dir, "fifo.csv");
    ASSERT_EQ(mkdir(dir.path("folder.csv").c_str(), 0755), 0);
    for (const char* kind : {"fifo", "folder"}) {
        SCOPED_TRACE(kind);
        const std::string name = std::string(kind) + ".csv";
        RunResult run = runEval({"--weights", "w.dat_3", "--data", "train.txt", "--predictions", name, "5", "conf.xml"},
                                dir.mPath);
        EXPECT_EQ(run.mExitCode, 1) << run.mStdout << run.mStderr;
        const std::string what = std::string(kind) == "fifo" ? "a FIFO" : "a directory";
        EXPECT_NE((run.mStdout + run.mStderr).find("can not write the predictions file " + name + ": " + name + " is " +
                                                   what + ", not a regular file"),
                  std::string::npos)
            << run.mStdout << run.mStderr;
        struct stat seen;
        ASSERT_EQ(lstat(dir.path(name).c_str(), &seen), 0);
        EXPECT_EQ(std::string(kind) == "fifo" ? S_ISFIFO(seen.st_mode) : S_ISDIR(seen.st_mode), true);
    }
}

}  // namespace
