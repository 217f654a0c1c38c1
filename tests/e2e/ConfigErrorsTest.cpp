// The real binary on broken configuration files: what it prints (byte for byte) and how it exits.
#include <gtest/gtest.h>

#include <string>

#include "support/RunVorn.h"

namespace {

const std::string kFixtures = VORN_FIXTURE_DIR "/config";
// The builder creates the three pools, one line each, before it reads the layers.
const std::string kCpuPools = "API mem is cpu\r\nMain para mem is cpu\r\nBack para mem is cpu\r\n";

struct ErrorCase {
    const char* mFile;
    std::string mStdout;
};

const ErrorCase kCases[] = {
    {"does_not_exist.xml", "can not read xml conf file\r\n"},
    {"malformed.xml", "can not read xml conf file\r\n"},
    // Memory keys are read before any pool exists, the training keys after.
    {"root_missing_mainParaType.xml", "XML filed mainParaType NULL Conf\n"},
    {"root_missing_lrStep.xml", kCpuPools + "XML filed lrStep NULL Conf\n"},
    {"gpu_pools_conv_no_kerSize.xml",
     "API para mem is gpu\r\nMain para mem is cpu\r\nBack para mem is gpu\r\nXML filed kerSize NULL Conf\n"},
    // Required numbers, tested in table order within the layer.
    {"conv_no_kerSize_kerNum.xml", kCpuPools + "XML filed kerSize NULL Conf\n"},
    {"conv_no_kerNum.xml", kCpuPools + "XML filed kerNum NULL Conf\n"},
    {"input_no_dims.xml", kCpuPools + "XML filed channels NULL Conf\n"},
    {"input_no_height_width.xml", kCpuPools + "XML filed height NULL Conf\n"},
    {"input_no_width.xml", kCpuPools + "XML filed width NULL Conf\n"},
    {"fba_no_outputNum_activeType.xml", kCpuPools + "XML filed outputNum NULL Conf\n"},
    {"ssd_no_classNum_LossType.xml", kCpuPools + "XML filed classNum NULL Conf\n"},
    // Keywords in any case.
    {"lower_conv_no_kerNum.xml", kCpuPools + "XML filed kerNum NULL Conf\n"},
    {"mixed_deconv_no_kerNum.xml", kCpuPools + "XML filed kerNum NULL Conf\n"},
    {"mixed_fc_no_outputNum.xml", kCpuPools + "XML filed outputNum NULL Conf\n"},
    {"lower_yolo3_no_classNum.xml", kCpuPools + "XML filed classNum NULL Conf\n"},
    // Required keywords name the layer by position and ID.
    {"cba_no_conv_activeType.xml", kCpuPools + "XML filed conv NULL Conf (layer 1, ID 2)\n"},
    {"cba_no_activeType.xml", kCpuPools + "XML filed activeType NULL Conf (layer 1, ID 2)\n"},
    {"active_no_activeType.xml", kCpuPools + "XML filed activeType NULL Conf (layer 1, ID 2)\n"},
    {"sfmvec_no_LossType.xml", kCpuPools + "XML filed LossType NULL Conf (layer 1, ID 2)\n"},
    {"regress_no_LostFun.xml", kCpuPools + "XML filed LostFun NULL Conf (layer 1, ID 2)\n"},
    {"layer_no_ID.xml", kCpuPools + "XML filed ID NULL Conf (layer 1)\n"},
    {"layer_no_Type.xml", kCpuPools + "XML filed Type NULL Conf (layer 1)\n"},
    // Present without text.
    {"empty_kerSize.xml", kCpuPools + "XML filed kerSize NULL Conf (layer 1, ID 2)\n"},
    {"empty_pad.xml", kCpuPools + "XML filed pad NULL Conf (layer 1, ID 2)\n"},
    {"empty_inputLayer.xml", kCpuPools + "XML filed inputLayer NULL Conf (layer 1, ID 2)\n"},
    // Rejected files.
    {"unknown_type_convx.xml", kCpuPools + "Layer Type CONVX (layer 1, ID 2) matches no layer keyword\n"},
    {"no_layers.xml", kCpuPools + "XML conf file has no layer element\n"},
    {"maxus_partner_later.xml", kCpuPools + "Max encode layers is after decode layer\r\n"},
    {"maxus_partner_missing.xml", kCpuPools + "Max encode layers is after decode layer\r\n"},
};

TEST(ConfigErrors, PrintTheMessageAndExitWithOne) {
    for (const ErrorCase& t : kCases) {
        SCOPED_TRACE(t.mFile);
        RunResult run = runVorn({"0", "5", t.mFile}, kFixtures);
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_EQ(run.mStdout, t.mStdout);
    }
}

TEST(ConfigErrors, LoadFlagDoesNotChangeTheReading) {
    RunResult run = runVorn({"1", "4", "conv_no_kerNum.xml"}, kFixtures);
    EXPECT_EQ(run.mExitCode, 1);
    EXPECT_EQ(run.mStdout, kCpuPools + "XML filed kerNum NULL Conf\n");
}

// Keywords, memory types and LossType in any case: the whole network is built (one LayerID line per layer)
// and the run stops only at the missing sample file of the empty working folder.
TEST(ConfigErrors, KeywordsInAnyCaseBuildTheNetwork) {
    TempDir dir;
    RunResult run = runVorn({"0", "5", kFixtures + "/lower_case_keywords.xml"}, dir.path());
    std::string layerLines;
    for (int id = 1; id <= 4; ++id) layerLines += "--------------------------> LayerID:" + std::to_string(id) + "\n";
    EXPECT_EQ(run.mExitCode, 1);
    EXPECT_EQ(run.mStdout, kCpuPools + layerLines + "file can not access\r\n");
}

}  // namespace
