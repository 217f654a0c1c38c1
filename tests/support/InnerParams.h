#pragma once
// The learned parameters of a layer and of every inner layer of a composite, for tests that set, read or
// check them all: walked in each graph's node order (the creation order of the inner layers).
#include <vector>

class VexFatherLayer;
struct Tensor;

struct ParamRef {
    const char* mName;   // "conv weight", "BN gamma", ...
    Tensor* mValue;
    Tensor* mGrad;
    bool mBatchMean;     // the layer's gradient is the batch mean of the per-sample derivatives (1/n scale)
};

// Convolution weights, batch-norm gamma and beta, fully connected weights and biases, composites recursively.
std::vector<ParamRef> innerParams(VexFatherLayer* layer);

// Every inner layer of a composite, recursively (groups and the layers inside them), in node order; the GRU's
// gates count as groups.
std::vector<const VexFatherLayer*> innerLayers(const VexFatherLayer* layer);

// Fills every parameter with reproducible values (weights of magnitude 0.3 to 1.0, gamma in [0.5, 1.5], biases
// and beta in [-0.5, 0.5]) so that checks do not depend on the process's random state.
void fillInnerParams(VexFatherLayer* layer, unsigned seed);

// Numeric gradient checks through a composite as a whole: its input delta and every inner parameter
// (within each parameter, the first maxProbes values at most). Returns the number of mismatches.
int checkCompositeGradients(const char* label, VexFatherLayer* layer, const std::vector<float>& x, int maxProbes,
                            float step = 1e-3f, float tol = 2e-3f);
