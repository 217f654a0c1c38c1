#pragma once
// One `layer` element of the configuration as the reader found it: its keyword, identity, producers and
// every value of its keyword's table with the defaults applied. Layer classes are built from this.
#include <map>
#include <string>
#include <vector>

struct LayerDesc {
    std::string mType;          // the keyword it matched, upper case ("CONV" for conv)
    int mTypeCode = -1;         // mLayerType
    int mPosition = 0;          // index of the element among the `layer` elements
    int mLayerId = 0;           // `ID`
    int mMaxSeq = 1;            // `maxSeq`
    std::vector<int> mInLayerIds;
    // Values by element name, defaults applied; learnRate defaults to the root lrBase, and every weighted
    // layer also carries the root's "lrDecay" (float) and "lrStep" (int); "INPT" carries "batchNum".
    // Keywords that the reader resolves are stored as ints: "LossType" (0 for "SF", else 1), "LostFun"
    // (0 RMSE, 1 MSE, 2 MAE), "DATA_FUSION" (mode 0..3). Other keywords stay text ("activeType", "conv").
    std::map<std::string, int> mInts;
    std::map<std::string, float> mFloats;
    std::map<std::string, std::string> mTexts;

    // Lookups of values the keyword's table guarantees; an absent name is a programming error (fatal).
    int getInt(const std::string& name) const;
    float getFloat(const std::string& name) const;
    const std::string& getText(const std::string& name) const;
};
