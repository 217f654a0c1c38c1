#include "config/LayerFactory.h"

#include "base/Fatal.h"
#include "config/LayerKeywords.h"

// Layer classes (one include per class, in type-code order).
#include "layers/basic/InputLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/AvePoolLayer.h"
#include "layers/basic/MaxPoolLayer.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/heads/SoftMaxImgLayer.h"
#include "layers/heads/SoftMaxVecLayer.h"
#include "layers/heads/SSDLayer.h"
#include "layers/heads/MultiRegressLayer.h"
#include "layers/composite/CBAGroupLayer.h"
#include "layers/composite/FBAGroupLayer.h"
#include "layers/heads/YOLO3Layer.h"

namespace {

struct FactoryRow {
    int mTypeCode;
    LayerCreateFn mCreate;  // null: this build has no class for the type
};

// One row per type code; a layer class fills its row with its static create function.
const FactoryRow kFactory[] = {
    {0, InputLayer::create},  // INPT
    {1, ConvLayer::create},   // CONV
    {2, ConvLayer::create},   // DECONV
    {3, BiasLayer::create},   // BIAS
    {4, AvePoolLayer::create},   // AVEPOOL
    {5, AvePoolLayer::create},   // AVEUS
    {6, MaxPoolLayer::create},   // MAXPOOL
    {7, MaxPoolLayer::create},   // MAXUS
    {8, ActiveLayer::create},   // ACTIVE
    {9, nullptr},   // LN
    {10, BatchNormLayer::create},  // BN
    {11, nullptr},  // L2N
    {12, FCLayer::create},  // FC
    {13, nullptr},  // CROP
    {14, nullptr},  // EXPAND
    {15, SoftMaxImgLayer::create},  // SFMIMG
    {16, SoftMaxVecLayer::create},  // SFMVEC
    {17, SSDLayer::create},  // SSD
    {18, MultiRegressLayer::create},  // REGRESS
    {19, nullptr},  // DROPOUT
    {20, nullptr},  // GRU
    {21, CBAGroupLayer::create},  // CBA
    {22, FBAGroupLayer::create},  // FBA
    {23, nullptr},  // RESU
    {24, nullptr},  // RESN
    {25, nullptr},  // MFL
    {26, nullptr},  // BTNK1
    {27, nullptr},  // BTNK2
    {28, YOLO3Layer::create},  // YOLO3
};

}  // namespace

VexFatherLayer* createLayer(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier) {
    for (const FactoryRow& row : kFactory) {
        if (row.mTypeCode != desc.mTypeCode) continue;
        if (row.mCreate == nullptr) break;
        return row.mCreate(desc, earlier);
    }
    fatalError("Layer type %s (layer %d) is not supported by this build\n", desc.mType.c_str(), desc.mPosition);
}
