/*
 * Turns a keyword's row in the layer table into what a test needs: a filled description, its
 * preset value, or the type code and ID on a layer. An unknown keyword records a non-fatal gtest
 * failure and the caller goes on with an empty description, 0 or type code -1.
 */
#include "support/LayerDescs.h"

#include <gtest/gtest.h>

#include "layers/LayerTable.h"
#include "layers/VexFatherLayer.h"

LayerDesc describeLayer(const char* keyword, int id) {
    LayerDesc desc;
    const LayerRow* row = findLayerRow(keyword);
    EXPECT_NE(row, nullptr) << keyword;
    if (row == nullptr) return desc;
    desc.mType = row->mKeyword;
    desc.mLayerId = id;
    for (int f = 0; f < row->mFieldNum; ++f) storeFieldDefault(row->mFields[f], 0.1f, desc);
    // These keys are set after the row's field defaults, so the values here replace a default
    // stored under the same name.
    if (row->mTakes & kTakesUpdateKeys) {
        desc.mFloats["lrDecay"] = 1.f;
        desc.mInts["lrStep"] = 0;
    }
    if (row->mTakes & kTakesBatchNum) desc.mInts["batchNum"] = 1;
    return desc;
}

int keywordPresetValue(const char* keyword) {
    const LayerRow* row = findLayerRow(keyword);
    EXPECT_TRUE(row != nullptr && row->mPreset.mName != nullptr) << keyword;
    return row != nullptr ? row->mPreset.mValue : 0;
}

void setLayerIdentity(VexFatherLayer* layer, const char* keyword, int id) {
    const LayerRow* row = findLayerRow(keyword);
    EXPECT_NE(row, nullptr) << keyword;
    layer->mLayerType = row != nullptr ? row->mTypeCode : -1;
    layer->mLayerId = id;
}
