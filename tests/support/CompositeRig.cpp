/*
 * Builds a composite layer from a keyword and integer settings, then attaches, shapes, initialises
 * and fills it, in that order. The weight file test does this twice and compares the two layers
 * after one has been saved and loaded into the other.
 */
#include "support/CompositeRig.h"

#include "layers/LayerFactory.h"
#include "layers/composite/InnerLayerId.h"
#include "support/InnerParams.h"
#include "support/LayerDescs.h"

std::unique_ptr<VexFatherLayer> createComposite(const char* keyword, const std::map<std::string, int>& ints,
                                                int id) {
    LayerDesc desc = describeLayer(keyword, id);
    // Given values replace the keyword's defaults or add to them.
    for (const auto& [name, value] : ints) desc.mInts[name] = value;
    return std::unique_ptr<VexFatherLayer>(createLayer(desc, {}));
}

CompositeRig::CompositeRig(const char* keyword, const std::map<std::string, int>& ints, int n, int c, int h, int w,
                           int id, unsigned seed)
    : mLayer(createComposite(keyword, ints, id)) {
    mRig.attach(mLayer.get());
    mLayer->setInputShape(n, c, h, w);
    mLayer->initLayer();
    fillInnerParams(mLayer.get(), seed);
    mInCount = n * c * h * w;
    // The output sizes are read from the layer, so this has to follow the shaping and initialising
    // above.
    mOutCount = n * mLayer->mOutC * mLayer->mOutH * mLayer->mOutW;
}

void CompositeWeightFileTest::expectRoundTrip(const char* keyword, const std::map<std::string, int>& ints, int n,
                                              int c, int h, int w, const std::vector<RecordHeader>& headers) {
    resetInnerLayerIds();
    CompositeRig saved(keyword, ints, n, c, h, w, 2, 401u);
    ASSERT_NO_FATAL_FAILURE(saveLayerWeights(saved.mLayer.get()));
    expectRecordHeaders(headers);

    // Restarting the identifiers gives the second composite the same ones as the first, so the
    // saved records match its inner layers.
    resetInnerLayerIds();
    // Another seed gives other starting parameters, so equality below can only come from the file.
    CompositeRig loaded(keyword, ints, n, c, h, w, 2, 501u);
    EXPECT_EQ(loadLayerWeights(loaded.mLayer.get()), "");
    std::vector<ParamRef> want = innerParams(saved.mLayer.get());
    std::vector<ParamRef> got = innerParams(loaded.mLayer.get());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(readBlock(got[i].mValue->mBlock), readBlock(want[i].mValue->mBlock)) << want[i].mName << " " << i;
}
