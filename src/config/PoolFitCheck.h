#pragma once
// The builder's estimate of the memory a network needs, made once shapes are passed and before any layer
// allocates: every step array (input, output and their deltas, inner layers included) is one allocation and
// must fit the larger of the main and back pools in one piece, and so must every large parameter array;
// the large parameter arrays of all layers together must fit both pools. A network that cannot fit is refused
// at once as its first failing allocation would be refused (the two pools' reports and "Can't not alloc memory
// cache, need size <n>" on standard output, exit 1), without building anything; standard error names the
// layer, the elements that set its size and the pool keys.
#include <vector>

#include "layers/LayerDesc.h"

struct Network;
struct MemoryConfig;

// descs: the layers' descriptions, in the network's order.
void checkNetworkFitsPools(Network* network, const std::vector<LayerDesc>& descs, const MemoryConfig& memory);
