// The layer table and the factory that builds layers through it.
#include "layers/LayerTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "layers/LayerFactory.h"
#include "layers/VexFatherLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/LayerDescs.h"

namespace {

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
    ASSERT_EQ(kLayerRowNum, static_cast<int>(std::size(kRows)));
    std::set<int> codes;
    for (int i = 0; i < kLayerRowNum; ++i) {
        SCOPED_TRACE(kRows[i].mKeyword);
        EXPECT_STREQ(kLayerRows[i].mKeyword, kRows[i].mKeyword);
        EXPECT_EQ(kLayerRows[i].mTypeCode, kRows[i].mCode);
        codes.insert(kLayerRows[i].mTypeCode);
    }
    EXPECT_EQ(codes.size(), std::size(kRows));
}

TEST(LayerTable, WholeKeywordMatchIgnoresCaseOnly) {
    EXPECT_EQ(findLayerRow("conv"), &kLayerRows[1]);
    EXPECT_EQ(findLayerRow("aveus")->mTypeCode, 5);
    EXPECT_EQ(findLayerRow("yolo3")->mTypeCode, 28);
    for (const char* text : {"CONVX", "CON", " CONV", "", "YOLO"}) EXPECT_EQ(findLayerRow(text), nullptr) << text;
    EXPECT_EQ(findLayerRow(nullptr), nullptr);
}

// An element name appears once per keyword, so no value silently overrides another.
TEST(LayerTable, FieldNamesAreUniqueWithinARow) {
    for (int i = 0; i < kLayerRowNum; ++i) {
        const LayerRow& row = kLayerRows[i];
        for (int a = 0; a < row.mFieldNum; ++a)
            for (int b = a + 1; b < row.mFieldNum; ++b)
                EXPECT_STRNE(row.mFields[a].mName, row.mFields[b].mName) << row.mKeyword;
    }
}

// Every class gets its keyword's code, the description's ID, maxSeq and producers from the factory alone.
TEST(LayerFactory, EveryClassTakesItsIdentityFromTheRow) {
    for (int i = 0; i < kLayerRowNum; ++i) {
        const LayerRow& row = kLayerRows[i];
        if (row.mCreate == nullptr) continue;
        SCOPED_TRACE(row.mKeyword);
        LayerDesc desc = describeLayer(row.mKeyword, 40 + i);
        desc.mMaxSeq = 3;
        desc.mInLayerIds = {7, 5};
        desc.mInts["outputNum"] = 2;
        desc.mInts["kerNum"] = 2;
        desc.mInts["kerSize"] = 3;
        std::unique_ptr<VexFatherLayer> partner;
        std::vector<VexFatherLayer*> earlier;
        if (row.mTakes & kTakesEarlierPartner) {
            partner.reset(createLayer(describeLayer("MAXPOOL", 3), {}));
            earlier.push_back(partner.get());
            desc.mInts["saveLayerId"] = 3;
        }
        std::unique_ptr<VexFatherLayer> layer(createLayer(desc, earlier));
        EXPECT_EQ(layer->mLayerType, row.mTypeCode);
        EXPECT_EQ(layer->mLayerId, 40 + i);
        EXPECT_EQ(layer->mMaxSeq, 3);
        ASSERT_EQ(layer->mInLayerNum, 2);
        EXPECT_EQ(layer->mInLayerIds[0], 7);
        EXPECT_EQ(layer->mInLayerIds[1], 5);
    }
}

// Inner layers are built through the same rows: their own codes, the next inner identifiers, the
// composite's maxSeq, no producers.
TEST(LayerFactory, InnerLayersComeFromTheirRows) {
    resetInnerLayerIds();
    LayerDesc values = describeLayer("CBA", 8);
    values.mMaxSeq = 2;
    values.mInLayerIds = {1};
    std::unique_ptr<VexFatherLayer> conv(createInnerLayer(values, "DECONV"));
    std::unique_ptr<VexFatherLayer> norm(createInnerLayer(values, "BN"));
    EXPECT_EQ(conv->mLayerType, 2);
    EXPECT_EQ(norm->mLayerType, 10);
    EXPECT_EQ(conv->mLayerId, 1230000);
    EXPECT_EQ(norm->mLayerId, 1230001);
    EXPECT_EQ(conv->mMaxSeq, 2);
    EXPECT_EQ(conv->mInLayerNum, 0);
}

TEST(LayerFactoryDeathTest, KeywordsWithoutAClassAreNotSupported) {
    for (int i = 0; i < kLayerRowNum; ++i) {
        const LayerRow& row = kLayerRows[i];
        if (row.mCreate != nullptr) continue;
        SCOPED_TRACE(row.mKeyword);
        LayerDesc desc = describeLayer(row.mKeyword);
        desc.mPosition = 4;
        EXPECT_EXIT(
            {
                dup2(2, 1);
                createLayer(desc, {});
            },
            ::testing::ExitedWithCode(1),
            "^Layer type " + std::string(row.mKeyword) + " \\(layer 4\\) is not supported by this build\n$");
    }
}

}  // namespace
