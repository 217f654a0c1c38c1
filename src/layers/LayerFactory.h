#pragma once
// Creates the layer object a description asks for, through its keyword's row of the layer table: the row's
// create builds the object, then the factory sets what every layer takes from its description (type code
// from the row, ID, maxSeq, producer IDs).
#include <vector>

#include "layers/LayerDesc.h"

class VexFatherLayer;

// Fatal, naming the keyword and the layer's position, when this build has no class for the keyword.
VexFatherLayer* createLayer(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

// An inner layer of a composite, built as the layer `keyword` from the composite's values (usually its own
// description, adjusted where the inner layer differs): with the next nextInnerLayerId, the composite's
// maxSeq and no producers.
VexFatherLayer* createInnerLayer(const LayerDesc& values, const char* keyword);
