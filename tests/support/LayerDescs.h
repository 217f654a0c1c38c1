#pragma once
// Descriptions of single layers for tests that build layers through the factory, without a configuration
// file: every field of the keyword's row at its default (required ones at 0, learnRate 0.1), for the test to
// adjust before createLayer.
#include "layers/LayerDesc.h"

LayerDesc describeLayer(const char* keyword, int id = 2);

// The value a keyword's row selects within its class (PoolMode of "AVEUS", ConvKind of "DECONV").
int keywordPresetValue(const char* keyword);
template <class Enum>
Enum keywordPresetOf(const char* keyword) {
    return static_cast<Enum>(keywordPresetValue(keyword));
}

class VexFatherLayer;
// What the factory sets on a layer built from a `keyword` element with this ID, for layers a test constructs
// itself: the row's type code and the ID.
void setLayerIdentity(VexFatherLayer* layer, const char* keyword, int id);
