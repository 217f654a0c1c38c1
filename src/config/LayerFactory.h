#pragma once
// Creates the layer object a description asks for. Each layer class provides
//   static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);
// and has one row in the table of LayerFactory.cpp; `earlier` holds the layers created before it, in file
// order (a "MAXUS" finds its "MAXPOOL" partner there).
#include <vector>

#include "layers/LayerDesc.h"

class VexFatherLayer;

using LayerCreateFn = VexFatherLayer* (*)(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

// Fatal, naming the keyword and the layer's position, when this build has no class for the keyword.
VexFatherLayer* createLayer(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);
