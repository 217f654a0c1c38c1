#pragma once
// Pieces of the configuration reader that other readers and the tests use; the readers themselves are
// declared in NetConfig.h.
#include <tinyxml2.h>

#include "layers/LayerDesc.h"
#include "layers/basic/MultiFusion.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/ConvLayer.h"

// The whole text equals the keyword, case ignored: "conv" matches "CONV", "CONVX" and " CONV" do not.
bool keywordEquals(const char* text, const char* keyword);
// 1 exactly when the memory type text is "CPU" in any case.
int memoryTypeIsCpu(const char* text);
// "SF" in any case gives loss kind 0, any other text 1.
int lossTypeCode(const char* text);
// Index of the first of "RMSE", "MSE", "MAE" whose beginning equals the whole text (case-sensitive); 0 when
// none does, so "MS" gives 1 and "mse" gives 0.
int lostFunIndex(const char* text);
// "DATA_ADD" 0, "DATA_DOT" 1, "DATA_CAT_N_HW_C" 2 (any case), any other text 3; null (no text) 0.
FusionMode fusionModeOf(const char* text);
// "SIGMOD", "RELU", "LRELU", "TANH" (any case); any other text RELU.
ActiveType activeTypeOf(const char* text);
// "DECONV" (any case) a deconvolution; any other text ("CONV") a convolution.
ConvKind convKindOf(const char* text);

// Producer IDs of a layer element: in the first `inputLayers` child, the first `inputLayer` and every child
// element after it, whatever its name, in document order. No list or no `inputLayer` leaves no producer.
// An entry without text is fatal, naming the element and the layer.
void readInputLayerIds(const tinyxml2::XMLElement* layer, LayerDesc& desc);
