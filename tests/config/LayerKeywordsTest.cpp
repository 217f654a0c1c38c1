// The keyword table and the value conversions of the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/ConfigReader.h"
#include "config/LayerKeywords.h"

namespace {

// Compares the keyword table with a hand-written copy of its order and codes, then checks the
// conversions that read keywords and values. The table is two groups of entries, each with a
// keyword, a type code and a list of field names. The first test walks both groups in step with
// the expected rows and maps each code back to its keyword. The last test looks inside the entries
// for repeated field names.
struct KeywordRow {
    const char* mKeyword;
    int mCode;
};

// Order matters here as well as content: entry k of a group must equal row k of the expected list,
// so moving a keyword fails the test even if its code is unchanged.
TEST(LayerKeywords, GroupsHoldEveryKeywordInTestOrderWithItsCode) {
    const std::vector<KeywordRow> kGroup1 = {
        {"INPT", 0},    {"CONV", 1},     {"DECONV", 2},  {"BN", 10},     {"LN", 9},      {"ACTIVE", 8},  {"AVEPOOL", 4},
        {"AVEUS", 5},   {"MAXPOOL", 6},  {"MAXUS", 7},   {"BIAS", 3},    {"DROPOUT", 19}, {"EXPAND", 14}, {"CROP", 13},
        {"FC", 12},     {"SFMIMG", 15},  {"SFMVEC", 16}, {"L2N", 11},    {"REGRESS", 18}, {"SSD", 17}};
    // The first group covers codes 0 to 19 and this one 20 to 28, with no code used twice.
    const std::vector<KeywordRow> kGroup2 = {{"YOLO3", 28}, {"MFL", 25}, {"BTNK1", 26}, {"BTNK2", 27}, {"FBA", 22},
                                             {"CBA", 21},   {"RESU", 23}, {"RESN", 24}, {"GRU", 20}};
    const std::vector<KeywordRow>* expected[2] = {&kGroup1, &kGroup2};
    for (int g = 0; g < 2; ++g) {
        // The sizes must agree before the loop below, because it indexes the expected rows by the
        // table's own count.
        ASSERT_EQ(kKeywordGroups[g].mNum, static_cast<int>(expected[g]->size()));
        for (int k = 0; k < kKeywordGroups[g].mNum; ++k) {
            const KeywordSpec& entry = kKeywordGroups[g].mEntries[k];
            SCOPED_TRACE(entry.mKeyword);
            EXPECT_STREQ(entry.mKeyword, (*expected[g])[k].mKeyword);
            EXPECT_EQ(entry.mTypeCode, (*expected[g])[k].mCode);
            // The reverse lookup must return the same keyword, which ties typeCodeName to the
            // table.
            EXPECT_STREQ(typeCodeName(entry.mTypeCode), entry.mKeyword);
        }
    }
    // 29 is the first code past the highest one, 28, and -1 lies below the lowest; both give "?".
    EXPECT_STREQ(typeCodeName(29), "?");
    EXPECT_STREQ(typeCodeName(-1), "?");
}

TEST(LayerKeywords, WholeWordMatchIgnoresCaseOnly) {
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

// One text goes through four conversions per row; a column that does not concern the text holds
// that conversion's fallback, such as 3 for fusion.
TEST(LayerKeywords, ValueConversions) {
    const struct {
        const char* mText;
        int mCpu, mLoss, mLostFun, mFusion;
    } kCases[] = {
        {"CPU", 1, 1, 0, 3},     {"cpu", 1, 1, 0, 3},      {"GPU", 0, 1, 0, 3},          {"device", 0, 1, 0, 3},
        {"SF", 0, 0, 0, 3},      {"sf", 0, 0, 0, 3},       {"SFX", 0, 1, 0, 3},          {"RMSE", 0, 1, 0, 3},
        {"MSE", 0, 1, 1, 3},     {"MAE", 0, 1, 2, 3},      {"MS", 0, 1, 1, 3},           {"M", 0, 1, 1, 3},
        {"MA", 0, 1, 2, 3},      {"RM", 0, 1, 0, 3},       {"mse", 0, 1, 0, 3},          {"MSEX", 0, 1, 0, 3},
        {"DATA_ADD", 0, 1, 0, 0}, {"data_add", 0, 1, 0, 0}, {"DATA_DOT", 0, 1, 0, 1},    {"DATA_CAT_N_HW_C", 0, 1, 0, 2},
        {"data_cat_n_hw_c", 0, 1, 0, 2}, {"DATA_CAT", 0, 1, 0, 3},
    };
    for (const auto& t : kCases) {
        SCOPED_TRACE(t.mText);
        EXPECT_EQ(memoryTypeIsCpu(t.mText), t.mCpu);
        EXPECT_EQ(lossTypeCode(t.mText), t.mLoss);
        EXPECT_EQ(lostFunIndex(t.mText), t.mLostFun);
        EXPECT_EQ(fusionModeCode(t.mText), t.mFusion);
    }
    // Null gives 0, the same code as "DATA_ADD", and not the 3 of unknown text.
    EXPECT_EQ(fusionModeCode(nullptr), 0);
}

// An element name appears once per keyword, so no value silently overrides another.
TEST(LayerKeywords, FieldNamesAreUniqueWithinAnEntry) {
    for (const KeywordGroup& group : kKeywordGroups) {
        for (int k = 0; k < group.mNum; ++k) {
            const KeywordSpec& entry = group.mEntries[k];
            // Compares each pair once by starting b after a: three fields give the pairs 0-1, 0-2
            // and 1-2.
            for (int a = 0; a < entry.mFieldNum; ++a)
                for (int b = a + 1; b < entry.mFieldNum; ++b)
                    EXPECT_STRNE(entry.mFields[a].mName, entry.mFields[b].mName) << entry.mKeyword;
        }
    }
}

}  // namespace
