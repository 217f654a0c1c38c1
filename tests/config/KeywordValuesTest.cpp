// The value conversions of the reader.
#include <gtest/gtest.h>

#include "config/ConfigReader.h"

namespace {

// Runs the reader's text conversions over tables of inputs and expected results. Whole-word
// matching comes first, then the conversions that turn a value's text into a code, an index or an
// enum. Each row is traced by its own text, so a failure names the input that caused it. Unknown
// text is expected to yield a fixed fallback, not an error.
TEST(KeywordValues, WholeWordMatchIgnoresCaseOnly) {
    const struct {
        const char* mText;
        const char* mKeyword;
        bool mMatch;
    } kCases[] = {{"CONV", "CONV", true},  {"conv", "CONV", true},   {"cOnV", "CONV", true},  {"CONVX", "CONV", false},
                  {"CON", "CONV", false},  {" CONV", "CONV", false}, {"DECONV", "CONV", false}, {"", "CONV", false},
                  {"yolo3", "YOLO3", true}, {nullptr, "CONV", false}};
    for (const auto& t : kCases) {
        SCOPED_TRACE(t.mText ? t.mText : "(null)");
        EXPECT_EQ(keywordEquals(t.mText, t.mKeyword), t.mMatch);
    }
}

// Each row gives one text to four conversions, so a word meant for one also shows the fallback of
// the other three. "CPU" gives 1 as memory type, but 1, 0 and 3 as loss, lost function and fusion.
TEST(KeywordValues, ValueConversions) {
    const struct {
        const char* mText;
        int mCpu, mLoss, mLostFun, mFusion;
    } kCases[] = {
        {"CPU", 1, 1, 0, 3},     {"cpu", 1, 1, 0, 3},      {"GPU", 0, 1, 0, 3},          {"device", 0, 1, 0, 3},
        {"SF", 0, 0, 0, 3},      {"sf", 0, 0, 0, 3},       {"SFX", 0, 1, 0, 3},          {"RMSE", 0, 1, 0, 3},
        {"MSE", 0, 1, 1, 3},     {"MAE", 0, 1, 2, 3},      {"MS", 0, 1, 1, 3},           {"M", 0, 1, 1, 3},
        {"MA", 0, 1, 2, 3},      {"RM", 0, 1, 0, 3},       {"R", 0, 1, 0, 3},            {"abc", 0, 1, 0, 3},
        {"mse", 0, 1, 0, 3},     {"MSEX", 0, 1, 0, 3},
        {"DATA_ADD", 0, 1, 0, 0}, {"data_add", 0, 1, 0, 0}, {"DATA_DOT", 0, 1, 0, 1},    {"DATA_CAT_N_HW_C", 0, 1, 0, 2},
        {"data_cat_n_hw_c", 0, 1, 0, 2}, {"DATA_CAT", 0, 1, 0, 3},
    };
    for (const auto& t : kCases) {
        SCOPED_TRACE(t.mText);
        EXPECT_EQ(memoryTypeIsCpu(t.mText), t.mCpu);
        // Only "SF", in either case, gives 0; "SFX" already gives 1.
        EXPECT_EQ(lossTypeCode(t.mText), t.mLoss);
        // This lookup is case-sensitive and accepts shortened names: "MS" and "M" give 1 like
        // "MSE", while "mse" and "MSEX" give 0.
        EXPECT_EQ(lostFunIndex(t.mText), t.mLostFun);
        EXPECT_EQ(static_cast<int>(fusionModeOf(t.mText)), t.mFusion);
    }
    // Null text means Add, whereas unknown text such as "DATA_CAT" gives 3.
    EXPECT_EQ(fusionModeOf(nullptr), FusionMode::Add);
}

// Unknown activations become Relu and unknown kinds become Conv. The accepted spelling is
// "SIGMOD", so "SIGMOID" ends up as Relu.
TEST(KeywordValues, ActivationsAndConvolutionKinds) {
    const struct {
        const char* mText;
        ActiveType mType;
    } kActives[] = {
        {"SIGMOD", ActiveType::Sigmoid}, {"sigmod", ActiveType::Sigmoid}, {"SigMod", ActiveType::Sigmoid},
        {"SIGMOID", ActiveType::Relu},   {"sigmoid", ActiveType::Relu},   {"RELU", ActiveType::Relu},
        {"relu", ActiveType::Relu},      {"LRELU", ActiveType::LeakyRelu}, {"lRelu", ActiveType::LeakyRelu},
        {"TANH", ActiveType::Tanh},      {"tanh", ActiveType::Tanh},      {"", ActiveType::Relu},
        {"swish", ActiveType::Relu},
    };
    for (const auto& t : kActives) {
        SCOPED_TRACE(t.mText);
        EXPECT_EQ(activeTypeOf(t.mText), t.mType);
    }
    const struct {
        const char* mText;
        ConvKind mKind;
    } kConvs[] = {{"CONV", ConvKind::Conv},     {"conv", ConvKind::Conv},    {"DECONV", ConvKind::Deconv},
                  {"deconv", ConvKind::Deconv}, {"DECONVX", ConvKind::Conv}, {"other", ConvKind::Conv}};
    for (const auto& t : kConvs) {
        SCOPED_TRACE(t.mText);
        EXPECT_EQ(convKindOf(t.mText), t.mKind);
    }
}

}  // namespace
