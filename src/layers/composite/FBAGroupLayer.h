#pragma once
// "FBA": fully connected layer, bias and activation as one layer of the network. The three inner layers
// carry identifiers from nextInnerLayerId and write their own weight records; the group writes none.
#include <string>
#include <vector>

#include "layers/VexFatherLayer.h"
#include "layers/basic/ParamUpdate.h"
#include "layers/composite/LayerChain.h"

class ActiveLayer;
class BiasLayer;
class FCLayer;
struct LayerDesc;

class FBAGroupLayer : public VexFatherLayer {
public:
    // Creates FCLayer, BiasLayer and ActiveLayer in that order, each with the next inner identifier; the
    // update values go to the first two.
    FBAGroupLayer(int layerId, int maxSeq, int outputNum, const UpdateParams& params, const std::string& activeType);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ~FBAGroupLayer() override;  // the chain deletes the inner layers
    void forward() override;
    void backward() override;
    void updateWeight() override;
    void freeForwardBuf() override;
    void freeBackwardBuf() override;
    void initLayer() override;
    void saveWeight(int iteration) override;
    void loadWeight() override;
    void setInputShape(int n, int c, int h, int w) override;  // output (outputNum, 1, 1)

    FCLayer* mFC = nullptr;
    BiasLayer* mBiasLayer = nullptr;
    ActiveLayer* mAct = nullptr;
    LayerChain mChain;  // owns mFC, mBiasLayer, mAct
};
