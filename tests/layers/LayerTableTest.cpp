// The layer table: keywords, codes, fields.
#include "layers/LayerTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <set>
#include <string>

namespace {

// The expected keyword and code are written out by hand, so a change to either in the table fails
// the test until this list is changed as well.
struct KeywordCode {
    const char* mKeyword;
    int mCode;
};

// The reader's test order: the first group, then the second.
const KeywordCode kRows[] = {
    {"INPT", 0},   {"CONV", 1},     {"DECONV", 2},  {"BN", 10},      {"LN", 9},       {"ACTIVE", 8},  {"AVEPOOL", 4},
    {"AVEUS", 5},  {"MAXPOOL", 6},  {"MAXUS", 7},   {"BIAS", 3},     {"DROPOUT", 19}, {"EXPAND", 14}, {"CROP", 13},
    {"FC", 12},    {"SFMIMG", 15},  {"SFMVEC", 16}, {"L2N", 11},     {"REGRESS", 18}, {"SSD", 17},    {"YOLO3", 28},
    {"MFL", 25},   {"BTNK1", 26},   {"BTNK2", 27},  {"FBA", 22},     {"CBA", 21},     {"RESU", 23},   {"RESN", 24},
    {"GRU", 20}};

TEST(LayerTable, EveryKeywordInTestOrderWithItsOwnCode) {
    // The loop indexes both arrays with one counter, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(kLayerRowNum, static_cast<int>(std::size(kRows)));
    std::set<int> codes;
    for (int i = 0; i < kLayerRowNum; ++i) {
        SCOPED_TRACE(kRows[i].mKeyword);
        EXPECT_STREQ(kLayerRows[i].mKeyword, kRows[i].mKeyword);
        EXPECT_EQ(kLayerRows[i].mTypeCode, kRows[i].mCode);
        codes.insert(kLayerRows[i].mTypeCode);
    }
    // A set drops duplicates, so its size matches the number of rows only if no two keywords share
    // a code.
    EXPECT_EQ(codes.size(), std::size(kRows));
}

// Compares the text of the names, not their addresses, and respects case. The result points into
// the table itself; it is null when the row has no such field.
const FieldSpec* findField(const LayerRow& row, const char* name) {
    for (int f = 0; f < row.mFieldNum; ++f)
        if (std::string(row.mFields[f].mName) == name) return &row.mFields[f];
    return nullptr;
}

// Every value that sets a size, a count or a geometry has its lower bound in the table; identifiers do not.
TEST(LayerTable, SizesCountsAndGeometryHaveTheirRange) {
    // INT_MAX as the upper limit means that only the lower bound restricts the value. INT_MIN to
    // INT_MAX, as for saveLayerId, means no restriction at all.
    const struct {
        const char* mKeyword;
        const char* mField;
        int mMin;
        int mMax;
    } cases[] = {{"INPT", "channels", 1, INT_MAX},  {"INPT", "height", 1, INT_MAX},     {"INPT", "width", 1, INT_MAX},
                 {"CONV", "kerSize", 1, INT_MAX},   {"CONV", "kerNum", 1, INT_MAX},     {"DECONV", "dilate", 1, INT_MAX},
                 {"CONV", "stride", 1, INT_MAX},    {"CONV", "pad", 0, INT_MAX},        {"CONV", "standPad", 0, INT_MAX},
                 {"MAXPOOL", "kerSize", 1, INT_MAX}, {"MAXUS", "rtPad", 0, INT_MAX},    {"AVEPOOL", "crPad", 0, INT_MAX},
                 {"CROP", "TC", 0, INT_MAX},        {"FC", "outputNum", 1, INT_MAX},    {"FBA", "outputNum", 1, INT_MAX},
                 {"SSD", "classNum", 1, INT_MAX},   {"YOLO3", "keepTopMatchNum", 1, INT_MAX},
                 {"CBA", "dilate", 1, INT_MAX},     {"BTNK1", "stride", 1, INT_MAX},
                 // Counts of inner units build host objects before any pool is asked: bounded.
                 {"RESN", "resNum", 1, kMaxInnerUnits}, {"GRU", "hiddenLayNum", 0, kMaxInnerUnits},
                 {"GRU", "hiddenDim", 0, INT_MAX},  {"MAXUS", "saveLayerId", INT_MIN, INT_MAX}};
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.mKeyword) + " " + t.mField);
        // The row is dereferenced without a check, so each keyword in the cases must exist in the
        // table.
        const FieldSpec* field = findField(*findLayerRow(t.mKeyword), t.mField);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->mRange.mMin, t.mMin);
        EXPECT_EQ(field->mRange.mMax, t.mMax);
        // Only a field with the Default rule has a default to compare. It must itself respect the
        // minimum: a stride whose minimum is 1 cannot default to 0.
        if (field->mRule == FieldRule::Default) {
            EXPECT_GE(static_cast<int>(field->mDefault), t.mMin);
        }
    }
    // The maxSeq field is a separate object, not part of a row, so the loop above does not reach
    // it.
    EXPECT_EQ(kMaxSeqField.mRange.mMin, 1);
}

TEST(LayerTable, WholeKeywordMatchIgnoresCaseOnly) {
    // Comparing addresses shows that the lookup returns the table's own row and not a copy. CONV
    // is the second row, index 1.
    EXPECT_EQ(findLayerRow("conv"), &kLayerRows[1]);
    EXPECT_EQ(findLayerRow("aveus")->mTypeCode, 5);
    EXPECT_EQ(findLayerRow("yolo3")->mTypeCode, 28);
    // The texts are a keyword with an extra letter, a cut one, one with a leading space, the empty
    // string, and YOLO3 without its digit. A prefix match or trimming would accept some of them.
    for (const char* text : {"CONVX", "CON", " CONV", "", "YOLO"}) EXPECT_EQ(findLayerRow(text), nullptr) << text;
    EXPECT_EQ(findLayerRow(nullptr), nullptr);
}

// An element name appears once per keyword, so no value silently overrides another.
TEST(LayerTable, FieldNamesAreUniqueWithinARow) {
    // Starting b at a + 1 compares each pair once and no field with itself: three fields give
    // (0,1), (0,2) and (1,2).
    for (int i = 0; i < kLayerRowNum; ++i) {
        const LayerRow& row = kLayerRows[i];
        for (int a = 0; a < row.mFieldNum; ++a)
            for (int b = a + 1; b < row.mFieldNum; ++b)
                EXPECT_STRNE(row.mFields[a].mName, row.mFields[b].mName) << row.mKeyword;
    }
}

}  // namespace
