#pragma once
// One `layer` element of the configuration as the reader found it: its keyword, identity, producers and
// every value of its keyword's row with the defaults applied. Layer classes are built from this by the
// factory (layers/LayerFactory.h).
#include <map>
#include <string>
#include <vector>

struct LayerDesc {
    std::string mType;          // the keyword it matched, upper case ("CONV" for conv)
    int mPosition = 0;          // index of the element among the `layer` elements
    int mLayerId = 0;           // `ID`
    int mMaxSeq = 1;            // `maxSeq`
    std::vector<int> mInLayerIds;
    // Values by element name, defaults applied; learnRate defaults to the root lrBase, and every weighted
    // layer also carries the root's "lrDecay" (float) and "lrStep" (int); "INPT" carries "batchNum".
    // Values that select behaviour are resolved by the reader and stored as ints of their enum: "activeType"
    // (ActiveType), "conv" (ConvKind), "DATA_FUSION" (FusionMode), "LossType" (0 for "SF", else 1),
    // "LostFun" (0 RMSE, 1 MSE, 2 MAE). The factory adds the value the keyword itself selects ("conv" of
    // "CONV" / "DECONV", "poolMode" of the pooling keywords). Free text stays text ("className").
    std::map<std::string, int> mInts;
    std::map<std::string, float> mFloats;
    std::map<std::string, std::string> mTexts;
    // The text of every number the file gave ("ID", "maxSeq" and the Int and Float fields present), as
    // written: the values above are read from it as atoi and atof read, the builder checks it strictly.
    std::map<std::string, std::string> mNumberTexts;

    // Lookups of values the keyword's row guarantees; an absent name is a programming error (fatal).
    int getInt(const std::string& name) const;
    float getFloat(const std::string& name) const;
    const std::string& getText(const std::string& name) const;
    // Values of elements that a group's description may lack (its inner layers then take the fallback).
    int getIntOr(const std::string& name, int fallback) const;
    float getFloatOr(const std::string& name, float fallback) const;
    template <class Enum>
    Enum getEnum(const std::string& name) const {
        return static_cast<Enum>(getInt(name));
    }
};
