#pragma once
// The layer keywords of the configuration file as one table: per keyword its type code (`mLayerType`, also
// written into weight records), the child elements its class takes, in the order the reader tests them, and
// the class's create function. The reader (config/ConfigReader.cpp) and the factory (LayerFactory.h) are
// generic over it; adding a layer class means filling its row in LayerTable.cpp.
#include <climits>
#include <vector>

#include "layers/LayerDesc.h"

class VexFatherLayer;

// Every layer class provides one; `earlier` holds the layers created before it, in file order (a "MAXUS"
// finds its "MAXPOOL" partner there). Type, ID, maxSeq and producers are the factory's, not create's.
using LayerCreateFn = VexFatherLayer* (*)(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

// How an element's text becomes a value of LayerDesc. The named kinds are resolved by the reader into the
// enum of the layer that uses them, stored as int.
enum class FieldKind {
    Int,         // atoi, stored in mInts
    Float,       // atof narrowed to float, stored in mFloats
    Text,        // free text, may be empty ("className"); stored in mTexts
    ActiveType,  // "SIGMOD", "RELU", "LRELU", "TANH" (any case), other text RELU: ActiveType; must not be empty
    ConvKind,    // "DECONV" (any case) Deconv, other text Conv: ConvKind; must not be empty
    LossType,    // "SF" (any case) -> 0, any other text -> 1
    LostFun,     // prefix rule over "RMSE", "MSE", "MAE" (case-sensitive) -> 0, 1, 2; no match 0
    FusionMode,  // "DATA_ADD", "DATA_DOT", "DATA_CAT_N_HW_C" (any case), other text: FusionMode; no text Add
};

enum class FieldRule {
    Required,   // missing element: fatal
    Default,    // missing element: mDefault (texts: empty)
    LrBase,     // missing element: the root's lrBase
    LrBaseOnly, // the element is not read at all: always the root's lrBase (GRU)
};

// The values an Int field may take, as written in the file (before mAddend). Sizes, counts and geometry
// have one; identifiers and flags take any int.
struct IntRange {
    int mMin = INT_MIN;
    int mMax = INT_MAX;
};
constexpr IntRange kAnyInt{};
constexpr IntRange kAtLeastOne{1, INT_MAX};  // counts, sizes, strides, dilations
constexpr IntRange kAtLeastZero{0, INT_MAX}; // pads, crop and expand amounts
constexpr int kMaxInnerUnits = 1000;          // resNum (residual units), hiddenLayNum (groups per GRU gate)
constexpr int kMaxSequenceSteps = 100000;     // maxSeq

struct FieldSpec {
    const char* mName;
    FieldKind mKind;
    FieldRule mRule;
    float mDefault = 0.f;        // Int and enum fields keep integral defaults here (-1, 0, 1, 3, 10)
    IntRange mRange = kAnyInt;   // Int fields: the allowed values, checked by the builder (config/LayerValueCheck.h)
    int mAddend = 0;             // added to an Int value after reading ("classNum" of the heads stores +1)
};

// `maxSeq`, read by every layer: at least one sequence step.
extern const FieldSpec kMaxSeqField;

// What a row receives besides its fields.
enum LayerRowTakes : unsigned {
    kTakesNothing = 0,
    kTakesUpdateKeys = 1,        // the root's lrDecay (float) and lrStep (int): the weighted layers
    kTakesBatchNum = 2,          // the root's batchNum as int "batchNum" ("INPT")
    kTakesEarlierPartner = 4,    // int "saveLayerId" must be the ID of an earlier layer ("MAXUS")
};

// A value the keyword itself selects within its class ("DECONV": "conv" is ConvKind::Deconv), set by the
// factory over whatever the description holds under that name.
struct KeywordPreset {
    const char* mName = nullptr;  // null: none
    int mValue = 0;
};

struct LayerRow {
    const char* mKeyword;        // upper case; matched as the whole Type text, case ignored
    int mTypeCode;
    const FieldSpec* mFields;    // in reading order: required elements are tested in this order
    int mFieldNum;
    LayerCreateFn mCreate;       // null: this build has no class for the keyword
    unsigned mTakes = kTakesNothing;
    KeywordPreset mPreset = {};
    const char* mReadElsewhere = nullptr;  // a child element another reader takes (the colour table of "SFMIMG")
};

// The child elements a layer of this row has read: "ID", "maxSeq", "inputLayers", its fields (except those never
// read, FieldRule::LrBaseOnly) and mReadElsewhere. Everything else in a layer element is unknown to it.
std::vector<const char*> layerElementNames(const LayerRow& row);

// Stores what a missing element gives: the root's lrBase for the learning-rate rules, otherwise mDefault
// (plus mAddend) or, for texts, the empty text. A Required field gets its mDefault too: rejecting the missing
// element is the reader's part.
void storeFieldDefault(const FieldSpec& field, float lrBase, LayerDesc& desc);

// Every row, in the reader's test order (the first group of keywords, then the second).
extern const LayerRow kLayerRows[];
extern const int kLayerRowNum;

// The row whose keyword equals the whole text, case ignored ("conv" finds "CONV", "CONVX" nothing); null for
// no match or a null text.
const LayerRow* findLayerRow(const char* keyword);

// The keyword of a type code ("CONV" for 1), for messages and summaries; "?" for a code no row has.
const char* layerTypeName(int typeCode);
