/*
 * Builds a layer in two stages: the keyword's table row creates the object, then the common fields
 * are copied onto it from the description. Inner layers take the same path with an adjusted copy
 * of the composite's values.
 */
#include "layers/LayerFactory.h"

#include <cstring>

#include "base/Fatal.h"
#include "layers/LayerTable.h"
#include "layers/VexFatherLayer.h"
#include "layers/composite/InnerLayerId.h"

namespace {

void applyCommonDesc(VexFatherLayer* layer, const LayerRow& row, const LayerDesc& desc) {
    layer->mLayerType = row.mTypeCode;
    layer->mLayerId = desc.mLayerId;
    layer->mMaxSeq = desc.mMaxSeq;
    layer->mInLayerNum = static_cast<int>(desc.mInLayerIds.size());
    // The layer gets its own copy of the IDs, so it does not depend on the description's lifetime.
    delete[] layer->mInLayerIds;
    layer->mInLayerIds = nullptr;
    if (layer->mInLayerNum > 0) {
        layer->mInLayerIds = new int[layer->mInLayerNum];
        std::memcpy(layer->mInLayerIds, desc.mInLayerIds.data(), sizeof(int) * layer->mInLayerNum);
    }
}

}  // namespace

VexFatherLayer* createLayer(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier) {
    const LayerRow* row = findLayerRow(desc.mType.c_str());
    if (row == nullptr || row->mCreate == nullptr)
        fatalError("Layer type %s (layer %d) is not supported by this build\n", desc.mType.c_str(), desc.mPosition);
    VexFatherLayer* layer = nullptr;
    if (row->mPreset.mName != nullptr) {
        // The preset goes into a copy because desc is const; it replaces any value already stored
        // under that name.
        LayerDesc preset = desc;
        preset.mInts[row->mPreset.mName] = row->mPreset.mValue;
        layer = row->mCreate(preset, earlier);
    } else {
        layer = row->mCreate(desc, earlier);
    }
    applyCommonDesc(layer, *row, desc);
    return layer;
}

VexFatherLayer* createInnerLayer(const LayerDesc& values, const char* keyword) {
    LayerDesc inner = values;
    inner.mType = keyword;
    inner.mLayerId = nextInnerLayerId();
    // With no IDs, mInLayerNum starts at 0, the index at which LayerGraph::connect appends the
    // first producer.
    inner.mInLayerIds.clear();
    return createLayer(inner, {});
}
