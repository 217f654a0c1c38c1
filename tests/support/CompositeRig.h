#pragma once
// A composite layer built through the factory from its keyword's defaults (learnRate 0.1) and the given
// values, shaped, initialised on a rig of its own and with reproducible parameters (fillInnerParams).
#include <map>
#include <memory>
#include <string>

#include "layers/VexFatherLayer.h"
#include "support/LayerRig.h"

struct CompositeRig {
    CompositeRig(const char* keyword, const std::map<std::string, int>& ints, int n, int c, int h, int w,
                 int id = 2, unsigned seed = 301u);

    // The layer as its class (the test knows the keyword's class).
    template <class Layer>
    Layer& as() const {
        return *static_cast<Layer*>(mLayer.get());
    }

    LayerRig mRig{1 << 22};
    std::unique_ptr<VexFatherLayer> mLayer;
    int mInCount = 0;
    int mOutCount = 0;
};

// Only builds the layer (no shape, no pools): for the identifier tests.
std::unique_ptr<VexFatherLayer> createComposite(const char* keyword, const std::map<std::string, int>& ints,
                                                int id = 2);

#include <vector>

#include "support/WeightFileFixture.h"

class CompositeWeightFileTest : public WeightFileFixture {
protected:
    // Builds the composite with inner identifiers counted from 1230000, saves it and expects exactly these
    // record headers; then loads the file into a second one built the same way but with other parameters:
    // every parameter comes back and nothing is re-initialised.
    void expectRoundTrip(const char* keyword, const std::map<std::string, int>& ints, int n, int c, int h, int w,
                         const std::vector<RecordHeader>& headers);
};
