#pragma once
// The builder's check of one layer's values against its keyword's row (layers/LayerTable.h): every number
// the file gave is wholly a number (an integer that fits an int for Int fields, "ID" and "maxSeq"; a finite
// float for Float fields), and every Int value, given or default, lies in its field's range. The first
// failure ends the process with a message naming the element, the layer's position and its ID, exit 1.
#include "layers/LayerDesc.h"

void checkLayerValues(const LayerDesc& desc);
