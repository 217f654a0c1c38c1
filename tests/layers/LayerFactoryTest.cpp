// The factory: layers built through the table's rows.
#include "layers/LayerFactory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "layers/LayerTable.h"
#include "layers/VexFatherLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/LayerDescs.h"

namespace {

// Every class gets its keyword's code, the description's ID, maxSeq and producers from the factory alone.
TEST(LayerFactory, EveryClassTakesItsIdentityFromTheRow) {
    for (int i = 0; i < kLayerRowNum; ++i) {
        const LayerRow& row = kLayerRows[i];
        // Rows with a null mCreate are left to the death test below, so the two tests together
        // cover the whole table.
        if (row.mCreate == nullptr) continue;
        SCOPED_TRACE(row.mKeyword);
        LayerDesc desc = describeLayer(row.mKeyword, 40 + i);
        desc.mMaxSeq = 3;
        desc.mInLayerIds = {7, 5};
        // Each description gets the same three values whatever its keyword, so the loop needs no
        // cases per class.
        desc.mInts["outputNum"] = 2;
        desc.mInts["kerNum"] = 2;
        desc.mInts["kerSize"] = 3;
        // Declared before the layer under test, so it is destroyed after it: a layer that refers
        // to its partner never outlives it.
        std::unique_ptr<VexFatherLayer> partner;
        std::vector<VexFatherLayer*> earlier;
        // A row with this bit needs a layer that was built earlier. The MAXPOOL gets ID 3, and
        // saveLayerId 3 names it.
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
    // Inner identifiers come from a shared counter. The reset makes the first one 1230000 whatever
    // ran before, and the second creation then gets 1230001.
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
        // The statement runs in a child process, so its exit does not end the loop. The matcher
        // reads stderr only, hence dup2 sends stdout there. The position 4 set above is the number
        // the message must show.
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
